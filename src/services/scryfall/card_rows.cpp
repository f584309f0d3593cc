#include "services/scryfall/card_rows.h"

namespace cv::scryfall {

namespace {

constexpr const char* kCardUpsert =
    "INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line, oracle_text, colors, color_identity, keywords, "
    "legalities, layout, reserved, edhrec_rank, power, toughness, loyalty, all_parts, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
    "ON CONFLICT(oracle_id) DO UPDATE SET name = excluded.name, mana_cost = excluded.mana_cost, cmc = excluded.cmc, "
    "type_line = excluded.type_line, oracle_text = excluded.oracle_text, colors = excluded.colors, "
    "color_identity = excluded.color_identity, keywords = excluded.keywords, legalities = excluded.legalities, "
    "layout = excluded.layout, reserved = excluded.reserved, edhrec_rank = excluded.edhrec_rank, "
    "power = excluded.power, toughness = excluded.toughness, loyalty = excluded.loyalty, "
    "all_parts = excluded.all_parts, updated_at = excluded.updated_at";

constexpr const char* kPrintingUpsert =
    "INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, rarity, lang, "
    "image_small, image_normal, image_art_crop, released_at, finishes, promo, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
    "ON CONFLICT(scryfall_id) DO UPDATE SET oracle_id = excluded.oracle_id, name = excluded.name, "
    "set_code = excluded.set_code, set_name = excluded.set_name, collector_number = excluded.collector_number, "
    "rarity = excluded.rarity, lang = excluded.lang, image_small = excluded.image_small, "
    "image_normal = excluded.image_normal, image_art_crop = excluded.image_art_crop, "
    "released_at = excluded.released_at, finishes = excluded.finishes, promo = excluded.promo, "
    "updated_at = excluded.updated_at";

constexpr const char* kSetUpsert =
    "INSERT INTO sets (code, name, set_type, released_at, card_count, icon_svg_uri) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(code) DO UPDATE SET name = excluded.name, set_type = excluded.set_type, "
    "released_at = excluded.released_at";

constexpr const char* kPriceUpsert =
    "INSERT INTO prices (scryfall_id, usd, usd_foil, usd_etched, eur, eur_foil, tix, captured_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(scryfall_id) DO UPDATE SET usd = excluded.usd, usd_foil = excluded.usd_foil, "
    "usd_etched = excluded.usd_etched, eur = excluded.eur, eur_foil = excluded.eur_foil, tix = excluded.tix, "
    "captured_at = excluded.captured_at";

constexpr const char* kHistoryInsert =
    "INSERT INTO price_history (scryfall_id, usd, usd_foil, eur, tix, captured_at, source) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'scryfall')";

template <class T>
const std::optional<T>& first_of(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

template <class T>
const std::optional<T>& first_of(const std::optional<T>& a, const std::optional<T>& b, const std::optional<T>& c) {
  return a ? a : (b ? b : c);
}

const CardFace kNoFace;

}  // namespace

CardStatements CardStatements::prepare(db::Connection& conn) {
  return {conn.prepare(kCardUpsert), conn.prepare(kPrintingUpsert), conn.prepare(kSetUpsert),
          conn.prepare(kPriceUpsert), conn.prepare(kHistoryInsert)};
}

bool scryfall_card_rows(CardStatements& st, const CardObject& c, std::string_view stamp,
                        sync::CatalogSyncResult& counts) {
  if (!c.id) return false;
  if (c.lang && *c.lang != "en") return false;
  const std::string& id = *c.id;

  const CardFace* first = !c.faces.empty() && c.faces.front().is_object ? &c.faces.front() : nullptr;
  // A card without its own oracle id (a reversible card shows one card on
  // both sides) is that card: the first face carrying an oracle id gives the
  // identity and describes the card, so that this printing joins the card's
  // other printings instead of standing alone, and writes the card's own name
  // and cost rather than the two-sided ones.
  const CardFace* identity = nullptr;
  if (!c.oracle_id) {
    for (const CardFace& f : c.faces) {
      if (f.is_object && f.oracle_id) {
        identity = &f;
        break;
      }
    }
  }
  const CardFace& face = first ? *first : kNoFace;
  const CardFace& own = identity ? *identity : kNoFace;

  const std::string oracle_id = c.oracle_id ? *c.oracle_id : identity ? *identity->oracle_id : "card:" + id;
  const std::string name = own.name ? *own.name : c.name ? *c.name : std::string();

  st.card.reset();
  st.card.bind(1, oracle_id)
      .bind(2, name)
      .bind(3, first_of(own.mana_cost, c.mana_cost, face.mana_cost))
      .bind(4, first_of(own.cmc, c.cmc).value_or(0.0))
      .bind(5, first_of(own.type_line, c.type_line, face.type_line))
      .bind(6, first_of(own.oracle_text, c.oracle_text, face.oracle_text))
      .bind(7, first_of(own.colors, c.colors))
      .bind(8, c.color_identity)
      .bind(9, c.keywords)
      .bind(10, c.legalities)
      .bind(11, c.layout)
      .bind(12, c.reserved)
      .bind(13, c.edhrec_rank)
      .bind(14, first_of(own.power, c.power, face.power))
      .bind(15, first_of(own.toughness, c.toughness, face.toughness))
      .bind(16, first_of(own.loyalty, c.loyalty, face.loyalty))
      .bind(17, c.all_parts)
      .bind(18, stamp);
  st.card.run();
  ++counts.cards_upserted;

  // The card's own picture links when it has the member at all, else its first face's.
  const ImageLinks& images = c.has_image_uris ? c.images : face.images;
  st.printing.reset();
  st.printing.bind(1, id)
      .bind(2, oracle_id)
      .bind(3, identity && c.name ? std::string_view(*c.name) : std::string_view(name))
      .bind(4, c.set)
      .bind(5, c.set_name)
      .bind(6, c.collector_number)
      .bind(7, c.rarity)
      .bind(8, "en")
      .bind(9, images.small)
      .bind(10, images.normal)
      .bind(11, images.art_crop)
      .bind(12, c.released_at)
      .bind(13, c.finishes)
      .bind(14, c.promo)
      .bind(15, stamp);
  st.printing.run();
  ++counts.printings_upserted;

  if (c.set && c.set_name) {
    st.set.reset();
    st.set.bind(1, *c.set)
        .bind(2, *c.set_name)
        .bind(3, nullptr)
        .bind(4, c.released_at)
        .bind(5, nullptr)
        .bind(6, nullptr);
    st.set.run();
    ++counts.sets_upserted;
  }

  const PriceSet& p = c.prices;
  st.price.reset();
  st.price.bind(1, id)
      .bind(2, p.usd)
      .bind(3, p.usd_foil)
      .bind(4, p.usd_etched)
      .bind(5, p.eur)
      .bind(6, p.eur_foil)
      .bind(7, p.tix)
      .bind(8, stamp);
  st.price.run();

  if (p.usd || p.usd_foil || p.eur || p.tix) {
    st.history.reset();
    st.history.bind(1, id).bind(2, p.usd).bind(3, p.usd_foil).bind(4, p.eur).bind(5, p.tix).bind(6, stamp);
    st.history.run();
    ++counts.prices_recorded;
  }
  return true;
}

}  // namespace cv::scryfall
