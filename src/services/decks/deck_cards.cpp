/*
 * Loads, sorts and edits the rows of a deck in `deck_cards`, and turns stored tag texts into tag
 * lists. Rows are addressed by the triple (deck, printing, board), which may hold several rows;
 * merges land in the oldest. Most edit commands open an EditScope, change rows, then call
 * `refresh_deck_after_edit` and commit. The refresh reloads the deck, recomputes its statistics
 * and stores its colour identity and update time in the same unit. The custom-category and tag
 * setters skip both scope and refresh. `PrintingSwapper` reads all rows once and keeps its copy in
 * step with each statement it runs, so later swaps on it see earlier ones.
 */
#include "services/decks/deck_cards.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/app_error.h"
#include "base/saturating.h"
#include "base/text/case.h"
#include "json/writer.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"
#include "services/collection/card_list_text.h"
#include "services/collection/quantity.h"
#include "services/deck_validation/deck_stats.h"
#include "services/decks/deck_store.h"
#include "services/decks/printing_cache.h"
#include "services/games/games.h"
#include "services/pricing/price_fallback.h"

namespace cv::decks {

namespace {

// One edit and its refresh as one unit: a transaction of its own, or a
// savepoint inside a caller's transaction.
class EditScope {
 public:
  // Inside a caller's transaction a second BEGIN is not possible, so a savepoint named deck_edit
  // is used. Otherwise an IMMEDIATE transaction takes SQLite's write lock at the start instead of
  // at the first write.
  explicit EditScope(db::Connection& conn) {
    if (conn.in_transaction()) {
      savepoint_.emplace(conn, "deck_edit");
    } else {
      transaction_.emplace(conn, db::Transaction::Mode::Immediate);
    }
  }
  void commit() {
    if (savepoint_) savepoint_->release();
    if (transaction_) transaction_->commit();
  }

 private:
  std::optional<db::Transaction> transaction_;
  std::optional<db::Savepoint> savepoint_;
};

// Parameters ?1 to ?3 are deck, printing and board. Any further value binds as ?4.
constexpr const char* kTripleWhere = " WHERE deck_id = ?1 AND scryfall_id = ?2 AND category = ?3";

// The counts of the rows of a triple, oldest row first. A count that is not
// an integer fails: taking it for 0 would add a second row for the card.
struct TripleRows {
  // The row ids in ascending order, so the front is the oldest row.
  std::vector<int64_t> ids;
  int64_t total = 0;
  bool empty() const { return ids.empty(); }
};

TripleRows triple_rows(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                       std::string_view category) {
  auto stmt = conn.prepare(std::string("SELECT id, quantity FROM deck_cards") + kTripleWhere + " ORDER BY id");
  stmt.bind_all(deck_id, scryfall_id, category);
  TripleRows rows;
  while (stmt.step()) {
    rows.ids.push_back(cards::read_integer(stmt, 0));
    // `read_integer` rejects a non-integer count. The total saturates instead of overflowing.
    rows.total = saturating_add(rows.total, cards::read_integer(stmt, 1));
  }
  return rows;
}

// Every copy lands in the target's first row, which keeps its own custom
// category and tags; the target's further rows go.
void merge_into_first(db::Connection& conn, const TripleRows& to, int64_t added) {
  auto merge = conn.prepare("UPDATE deck_cards SET quantity = ?2 WHERE id = ?1");
  // The target must have at least one row. For example, moving 3 copies onto rows holding 2 writes
  // `stack_quantity(5)` into the oldest row.
  merge.bind_all(to.ids.front(), collection::stack_quantity(saturating_add(added, to.total)));
  merge.run();
  auto drop = conn.prepare("DELETE FROM deck_cards WHERE id = ?1");
  // Index 0 is kept. Resetting after each run lets the prepared statement be bound again.
  for (size_t i = 1; i < to.ids.size(); ++i) {
    drop.bind(1, to.ids[i]);
    drop.run();
    drop.reset();
  }
}

void run_on_triple(db::Connection& conn, const std::string& head, int64_t deck_id, std::string_view scryfall_id,
                   std::string_view category) {
  // `head` is the statement up to its WHERE clause.
  auto stmt = conn.prepare(head + kTripleWhere);
  stmt.bind_all(deck_id, scryfall_id, category);
  stmt.run();
}

void insert_row(db::Statement& insert, int64_t deck_id, std::string_view scryfall_id, std::string_view category,
                int64_t quantity) {
  insert.bind_all(deck_id, scryfall_id, category, quantity);
  insert.run();
  insert.reset();
}

double round_cents(double v) { return std::round(v * 100.0) / 100.0; }

// Text that is only white space counts as none.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = collection::trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// Example: "Ramp, draw, ramp," splits into "Ramp", "draw", "ramp" and "", and the empty piece is
// dropped. The stable sort by lower-case key gives draw, Ramp, ramp. Deduplication keeps ["draw",
// "Ramp"], since among equal keys the earliest in the text comes first.
std::vector<std::string> parse_tag_list(std::string_view text) {
  struct Piece {
    std::string tag;
    std::string key;
  };
  std::vector<Piece> pieces;
  size_t pos = 0;
  // Using `<=` reads the piece after the last comma. The step past the end stops the loop, and
  // empty text yields one empty piece, which is dropped.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = collection::trim_white_space(text.substr(pos, comma - pos));
    if (!piece.empty()) pieces.push_back({std::string(piece), text::unicode_lower(piece)});
    pos = comma + 1;
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.key < b.key; });
  std::vector<std::string> out;
  // The pointer refers into `pieces`, which is not changed while it is in use.
  const std::string* last_key = nullptr;
  for (const Piece& p : pieces) {
    if (last_key && *last_key == p.key) continue;
    out.push_back(p.tag);
    last_key = &p.key;
  }
  return out;
}

std::vector<std::string> parse_tag_list(const std::optional<std::string>& text) {
  return text ? parse_tag_list(std::string_view(*text)) : std::vector<std::string>{};
}

// Example: ["b, a", "A"] joins to "b, a,A". That parses to keys b, a, a and sorts to "a", "A",
// "b", so deduplication leaves "a" and "b". The stored text is "a, b".
std::optional<std::string> stored_tag_text(const std::vector<std::string>& tags) {
  std::string joined;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) joined += ',';
    joined += tags[i];
  }
  const std::vector<std::string> list = parse_tag_list(std::string_view(joined));
  if (list.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += list[i];
  }
  return out;
}

void sort_deck_rows(std::vector<DeckCard>& rows) {
  // By board and then card name, byte for byte as SQL's ORDER BY would, but
  // without the database copying every wide row through a sorter. The rows
  // are put in order where they stand, following the cycles of the order:
  // a second list of these wide records would be fresh memory on every call.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // `std::string` compares bytes like memcmp, which matches SQLite's default BINARY ordering.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (const int c = rows[a].category.compare(rows[b].category); c != 0) return c < 0;
    return rows[a].card.name < rows[b].card.name;
  });
  // `order[i]` names the old index of the row that belongs at i. With order [2, 0, 1], the cycle
  // moves old 2 to slot 0, old 1 to slot 2 and the held old 0 to slot 1. Each placed slot is
  // marked with its own index, so later starts skip it.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    DeckCard held = std::move(rows[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      rows[at] = std::move(rows[from]);
      order[at] = at;
      at = from;
    }
    rows[at] = std::move(held);
    order[at] = at;
  }
}

std::string deck_card_columns(std::string_view currency) {
  // Prices come in the chosen currency, plus the plain euro price as a third column, all read from
  // the alias pp.
  const pricing::PriceColumns prices = pricing::price_columns(currency, "pp");
  return cards::card_columns_with(prices.plain, prices.foil, pricing::price_columns("eur", "pp").plain);
}

std::string deck_rows_sql(std::string_view currency, std::string_view more_columns) {
  // The card columns come first, so the deck columns start at `kCardColumnCount` as
  // `read_deck_row_columns` expects. Extra columns follow at that index plus 5.
  return "SELECT " + deck_card_columns(currency) + ", dc.id, dc.category, dc.quantity, dc.custom_category, dc.tags" +
         std::string(more_columns) +
         " FROM deck_cards dc JOIN card_printings p ON p.scryfall_id = dc.scryfall_id "
         "JOIN cards c ON c.oracle_id = p.oracle_id" +
         std::string(pricing::kPricesWithFallback) + " WHERE dc.deck_id = ?1";
}

const std::vector<std::string>& TagMemo::parse(std::string_view text) {
  if (auto it = lists_.find(text); it != lists_.end()) return it->second;
  // The same clear-when-full bound as the JSON memos applies, so a returned list lives only until
  // a later parse clears the memo.
  if (lists_.size() >= 4096) lists_.clear();
  return lists_.emplace(std::string(text), parse_tag_list(text)).first->second;
}

void read_deck_row_columns(const db::Statement& stmt, DeckCard& row, TagMemo* tags) {
  constexpr int k = cards::kCardColumnCount;
  row.id = cards::read_integer(stmt, k);
  row.category = cards::read_required_text(stmt, k + 1);
  row.quantity = cards::read_integer(stmt, k + 2);
  row.custom_category = cards::read_optional_text(stmt, k + 3);
  // Without a memo every row is parsed. With one, a NULL tags column leaves `row.tags` as it was.
  if (!tags) {
    row.tags = parse_tag_list(cards::read_optional_text(stmt, k + 4));
  } else if (const auto text = cards::read_optional_text_view(stmt, k + 4)) {
    row.tags = tags->parse(*text);
  }
}

std::vector<DeckCard> load_deck_cards(db::Connection& conn, int64_t deck_id) {
  // Opening a deck is the request users wait on most, so its prices are
  // read straight from their tables (the view's values, fewer look-ups).
  auto stmt = conn.prepare(deck_rows_sql(pricing::read_currency(conn)));
  stmt.bind(1, deck_id);
  std::vector<DeckCard> loaded;
  while (stmt.step()) {
    DeckCard& row = loaded.emplace_back();
    row.card = cards::map_card_row(stmt);
    read_deck_row_columns(stmt, row);
  }
  // Rows are ordered in memory instead of by SQL ORDER BY.
  sort_deck_rows(loaded);
  return loaded;
}

DeckDetail get_deck(db::Connection& conn, int64_t deck_id) {
  auto deck = find_deck(conn, deck_id);
  // An unknown deck throws not_found before any rows are read.
  if (!deck) throw AppError::not_found("deck " + std::to_string(deck_id));
  DeckDetail detail;
  detail.entries = deck_printing_cache().load(conn, deck_id);
  detail.stats = deck_validation::validate_deck(detail.entries, deck->format, deck->game);
  // The rule source is the game's last sync time.
  detail.stats.legality.rule_source = games::read_last_sync_at(conn, deck->game);
  // The deck is moved only after its format and game have been used.
  detail.deck = std::move(*deck);
  return detail;
}

// Example: a row with 1000 bytes of text adds 600 + 1000 + 200 = 1800 bytes to the hint.
size_t json_size_hint(const DeckDetail& detail) {
  const auto text = [](const std::optional<std::string>& t) { return t ? t->size() : 0; };
  size_t bytes = 4096;  // the deck and the statistics
  for (const DeckCard& row : detail.entries) {
    const cards::Card& c = row.card;
    size_t texts = c.scryfall_id.size() + c.oracle_id.size() + c.name.size() + row.category.size() +
                   text(row.custom_category);
    for (const auto* t : {&c.mana_cost, &c.type_line, &c.oracle_text, &c.colors, &c.color_identity, &c.keywords,
                          &c.legalities, &c.rarity, &c.set_code, &c.set_name, &c.collector_number, &c.image_small,
                          &c.image_normal, &c.finishes, &c.power, &c.toughness, &c.loyalty, &c.game, &c.attributes})
      texts += text(*t);
    // The extra 3 bytes per tag cover its quotes and separator.
    for (const std::string& tag : row.tags) texts += tag.size() + 3;
    // Member names, numbers and nulls take about 450 bytes a row, the
    // escapes of the stored JSON texts about a tenth of the text; too little
    // would cost a copy into a buffer twice the size.
    bytes += 600 + texts + texts / 5;
  }
  return bytes;
}

// Of the recomputed statistics only the colour identity is stored, along with the update time.
void refresh_deck_after_edit(db::Connection& conn, int64_t deck_id) {
  const std::string now = cards::rfc3339_now();
  const std::vector<DeckCard> rows = load_deck_cards(conn, deck_id);
  const auto [format, game] = query_deck_format_game(conn, deck_id);
  const deck_validation::DeckStats stats = deck_validation::validate_deck(rows, format, game);
  auto update = conn.prepare("UPDATE decks SET color_identity = ?2, updated_at = ?3 WHERE id = ?1");
  update.bind_all(deck_id, json::to_json(stats.color_identity), now);
  update.run();
}

// Rows with no printing match add 0. Tokens are left out, as in `validate_deck`. An empty deck
// sums to NULL and becomes 0.
double deck_value_usd(db::Connection& conn, int64_t deck_id) {
  // The view's dollar price, without its look-ups per column.
  auto stmt = conn.prepare("SELECT COALESCE(SUM(dc.quantity * COALESCE(" +
                           std::string(pricing::price_columns("usd", "pp").plain) +
                           ", 0)), 0) FROM deck_cards dc LEFT JOIN card_printings p ON p.scryfall_id = dc.scryfall_id" +
                           std::string(pricing::kPricesWithFallback) +
                           " WHERE dc.deck_id = ?1 AND dc.category <> 'token'");
  stmt.bind(1, deck_id);
  // An aggregate query returns one row, so one step suffices.
  stmt.step();
  return round_cents(cards::read_real(stmt, 0));
}

void set_deck_card(db::Connection& conn, const UpdateDeckCard& e) {
  collection::require_short_text("category", e.category);
  EditScope scope(conn);
  // A quantity below 1 deletes every row of the triple.
  if (e.quantity < 1) {
    run_on_triple(conn, "DELETE FROM deck_cards", e.deck_id, e.scryfall_id, e.category);
  } else {
    const int64_t quantity = collection::stack_quantity(e.quantity);
    // The UPDATE writes the quantity into every row of the triple. An insert happens only when no
    // row matched.
    auto update = conn.prepare(std::string("UPDATE deck_cards SET quantity = ?4") + kTripleWhere);
    update.bind_all(e.deck_id, e.scryfall_id, e.category, quantity);
    if (update.run() == 0) {
      auto insert =
          conn.prepare("INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (?1, ?2, ?3, ?4)");
      insert_row(insert, e.deck_id, e.scryfall_id, e.category, quantity);
    }
  }
  // The refresh runs before the commit, so the deck's identity changes in the same unit as the
  // rows.
  refresh_deck_after_edit(conn, e.deck_id);
  scope.commit();
}

int64_t increment_deck_card(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                            std::string_view category, int64_t delta) {
  collection::require_short_text("category", category);
  EditScope scope(conn);
  // The first row of the triple carries the count the editor shows.
  auto read = conn.prepare(std::string("SELECT quantity FROM deck_cards") + kTripleWhere + " ORDER BY id LIMIT 1");
  read.bind_all(deck_id, scryfall_id, category);
  const bool present = read.step();
  const int64_t current = present ? cards::read_integer(read, 0) : 0;
  read.reset();

  const int64_t sum = saturating_add(current, delta);
  // Only positive sums go through `stack_quantity`. For example, 2 with a delta of −3 gives −1,
  // which deletes the triple and returns 0.
  const int64_t next = sum < 1 ? sum : collection::stack_quantity(sum);
  if (next < 1) {
    run_on_triple(conn, "DELETE FROM deck_cards", deck_id, scryfall_id, category);
  } else if (present) {
    auto update = conn.prepare(std::string("UPDATE deck_cards SET quantity = ?4") + kTripleWhere);
    update.bind_all(deck_id, scryfall_id, category, next);
    // As in `set_deck_card`, every row of the triple receives the new count.
    update.run();
  } else {
    auto insert =
        conn.prepare("INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity) VALUES (?1, ?2, ?3, ?4)");
    insert_row(insert, deck_id, scryfall_id, category, next);
  }
  refresh_deck_after_edit(conn, deck_id);
  scope.commit();
  return next < 1 ? 0 : next;
}

void move_deck_card(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                    std::string_view from_category, std::string_view to_category) {
  collection::require_short_text("category", to_category);
  EditScope scope(conn);
  // Moving to the same board changes no rows, but the refresh below still runs and updates the
  // time.
  const TripleRows from =
      from_category == to_category ? TripleRows{} : triple_rows(conn, deck_id, scryfall_id, from_category);
  if (!from.empty()) {
    const TripleRows to = triple_rows(conn, deck_id, scryfall_id, to_category);
    if (to.empty()) {
      // A plain relabel keeps each row's id, custom category and tags.
      auto relabel = conn.prepare(std::string("UPDATE deck_cards SET category = ?4") + kTripleWhere);
      relabel.bind_all(deck_id, scryfall_id, from_category, to_category);
      relabel.run();
    } else {
      // The target absorbs the source total first, then the source rows go, taking their custom
      // categories and tags with them.
      merge_into_first(conn, to, from.total);
      run_on_triple(conn, "DELETE FROM deck_cards", deck_id, scryfall_id, from_category);
    }
  }
  refresh_deck_after_edit(conn, deck_id);
  scope.commit();
}

PrintingSwapper::PrintingSwapper(db::Connection& conn, int64_t deck_id)
    : move_(conn.prepare("UPDATE deck_cards SET scryfall_id = ?2 WHERE id = ?1")),
      set_quantity_(conn.prepare("UPDATE deck_cards SET quantity = ?2 WHERE id = ?1")),
      drop_row_(conn.prepare("DELETE FROM deck_cards WHERE id = ?1")) {
  // The three statements are prepared once for all swaps. Rows are read oldest first, so each
  // triple's first index is its oldest row.
  auto read = conn.prepare("SELECT id, scryfall_id, category, quantity FROM deck_cards WHERE deck_id = ?1 ORDER BY id");
  read.bind(1, deck_id);
  auto text_of = [&](int col) -> std::optional<std::string> {
    // A printing or board that is not text becomes none, which never equals the text passed to
    // `rows_of`.
    if (read.column_type(col) != SQLITE_TEXT) return std::nullopt;
    return cards::read_required_text(read, col);
  };
  while (read.step()) {
    Row& row = rows_.emplace_back();
    row.id = cards::read_integer(read, 0);
    row.printing = text_of(1);
    row.category = text_of(2);
    // An unreadable count is kept, not thrown. Only a swap that touches that row fails, when
    // `rows_of` rethrows.
    try {
      row.quantity = cards::read_integer(read, 3);
    } catch (const AppError&) {
      row.unreadable = std::current_exception();
    }
  }
}

// The rows of a (printing, board), oldest first, and their summed count. A
// count that is not an integer fails: taking it for 0 would add a second row
// for the card.
struct PrintingSwapper::Triple {
  std::vector<size_t> at;  // indexes into rows_
  int64_t total = 0;
};

PrintingSwapper::Triple PrintingSwapper::rows_of(std::string_view printing, std::string_view category) const {
  Triple t;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    if (row.printing != printing || row.category != category) continue;
    if (row.unreadable) std::rethrow_exception(row.unreadable);
    t.at.push_back(i);
    // Dereferencing is sound here because unreadable rows have already rethrown.
    t.total = saturating_add(t.total, *row.quantity);
  }
  return t;
}

void PrintingSwapper::swap(std::string_view category, std::string_view from_scryfall_id,
                           std::string_view to_scryfall_id) {
  if (from_scryfall_id == to_scryfall_id) return;
  // The statement is reset before binding as well as after, so it starts clean whatever the
  // previous run left.
  auto run = [](db::Statement& st, auto... values) {
    st.reset();
    st.bind_all(values...);
    st.run();
    st.reset();
  };
  const Triple from = rows_of(from_scryfall_id, category);
  if (from.at.empty()) return;
  const Triple to = rows_of(to_scryfall_id, category);
  // With no target rows, each source row is repointed in place, keeping its id, custom category
  // and tags. The cached printing is updated to match.
  if (to.at.empty()) {
    for (size_t i : from.at) {
      run(move_, rows_[i].id, to_scryfall_id);
      rows_[i].printing = std::string(to_scryfall_id);
    }
    return;
  }
  // Every copy lands in the target's first row, which keeps its own custom
  // category and tags; the target's further rows and the source rows go.
  Row& first = rows_[to.at.front()];
  // For example, a source of 2 and a target of 3 write 5 into the target's oldest row.
  first.quantity = collection::stack_quantity(saturating_add(from.total, to.total));
  run(set_quantity_, first.id, *first.quantity);
  std::vector<size_t> dropped(to.at.begin() + 1, to.at.end());
  dropped.insert(dropped.end(), from.at.begin(), from.at.end());
  for (size_t i : dropped) run(drop_row_, rows_[i].id);
  // Erasing from the highest index down keeps the indexes not yet erased valid.
  std::sort(dropped.begin(), dropped.end(), std::greater<>());
  for (size_t i : dropped) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
}

void change_deck_card_printing(db::Connection& conn, int64_t deck_id, std::string_view category,
                               std::string_view from_scryfall_id, std::string_view to_scryfall_id) {
  // Opens no scope and runs no refresh; `set_deck_card_printing` adds both.
  PrintingSwapper(conn, deck_id).swap(category, from_scryfall_id, to_scryfall_id);
}

void set_deck_card_printing(db::Connection& conn, int64_t deck_id, std::string_view category,
                            std::string_view from_scryfall_id, std::string_view to_scryfall_id) {
  EditScope scope(conn);
  change_deck_card_printing(conn, deck_id, category, from_scryfall_id, to_scryfall_id);
  refresh_deck_after_edit(conn, deck_id);
  scope.commit();
}

void replace_deck_cards(db::Connection& conn, int64_t deck_id, const std::vector<DeckCardInput>& cards) {
  std::vector<std::optional<std::string>> tag_texts;
  tag_texts.reserve(cards.size());
  // Every input is checked before the scope opens, so one bad entry leaves the deck unchanged.
  for (const DeckCardInput& c : cards) {
    collection::require_short_text("category", c.category);
    collection::require_short_text("custom_category", trimmed_or_none(c.custom_category));
    // Tags are stored in normalised form: split, trimmed, sorted and deduplicated.
    tag_texts.push_back(c.tags ? stored_tag_text(*c.tags) : std::nullopt);
    collection::require_short_text("tags", tag_texts.back());
  }
  EditScope scope(conn);
  auto clear = conn.prepare("DELETE FROM deck_cards WHERE deck_id = ?1");
  clear.bind(1, deck_id);
  clear.run();
  auto insert = conn.prepare(
      "INSERT INTO deck_cards (deck_id, scryfall_id, category, quantity, custom_category, tags) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (size_t i = 0; i < cards.size(); ++i) {
    const DeckCardInput& c = cards[i];
    // Entries with a quantity below 1 are dropped, not stored.
    if (c.quantity < 1) continue;
    insert.bind_all(deck_id, c.scryfall_id, c.category, collection::stack_quantity(c.quantity),
                    trimmed_or_none(c.custom_category), tag_texts[i]);
    insert.run();
    insert.reset();
  }
  refresh_deck_after_edit(conn, deck_id);
  scope.commit();
}

void set_deck_card_category(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                            std::string_view category, const std::optional<std::string>& custom_category) {
  const std::optional<std::string> custom = trimmed_or_none(custom_category);
  collection::require_short_text("custom_category", custom);
  // Every row of the triple gets the custom category. No scope and no refresh are used, so the
  // deck's update time stays as it was.
  auto stmt = conn.prepare(std::string("UPDATE deck_cards SET custom_category = ?4") + kTripleWhere);
  stmt.bind_all(deck_id, scryfall_id, category, custom);
  stmt.run();
}

void set_deck_card_tags(db::Connection& conn, int64_t deck_id, std::string_view scryfall_id,
                        std::string_view category, const std::vector<std::string>& tags) {
  const std::optional<std::string> text = stored_tag_text(tags);
  collection::require_short_text("tags", text);
  // As with the custom category, every row of the triple gets the tag text, and no refresh runs.
  auto stmt = conn.prepare(std::string("UPDATE deck_cards SET tags = ?4") + kTripleWhere);
  stmt.bind_all(deck_id, scryfall_id, category, text);
  stmt.run();
}

std::vector<std::string> list_deck_tags(db::Connection& conn, int64_t deck_id) {
  auto stmt = conn.prepare("SELECT tags FROM deck_cards WHERE deck_id = ?1 AND tags IS NOT NULL AND tags <> ''");
  stmt.bind(1, deck_id);
  struct Tag {
    std::string text;
    std::string ascii_key;
    std::string order_key;
  };
  std::vector<Tag> tags;
  while (stmt.step()) {
    for (std::string& tag : parse_tag_list(cards::read_optional_text(stmt, 0))) {
      std::string ascii = tag;
      // Only ASCII letters are lowered for the duplicate test, so "Éclat" and "éclat" are both
      // kept while "Ramp" and "ramp" are not. The first text seen wins.
      for (char& ch : ascii)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (std::any_of(tags.begin(), tags.end(), [&](const Tag& t) { return t.ascii_key == ascii; })) continue;
      std::string order = text::unicode_lower(tag);
      tags.push_back({std::move(tag), std::move(ascii), std::move(order)});
    }
  }
  // The order uses the full Unicode lower case, while deduplication uses the ASCII key.
  std::stable_sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.order_key < b.order_key; });
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (Tag& t : tags) out.push_back(std::move(t.text));
  return out;
}

std::vector<std::string> list_deck_categories(db::Connection& conn, int64_t deck_id) {
  // DISTINCT matches exact text, so custom categories that differ only in case are listed
  // separately.
  auto stmt = conn.prepare(
      "SELECT DISTINCT custom_category FROM deck_cards WHERE deck_id = ?1 AND custom_category IS NOT NULL "
      "AND custom_category <> '' ORDER BY custom_category");
  stmt.bind(1, deck_id);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(cards::read_required_text(stmt, 0));
  return out;
}

}  // namespace cv::decks
