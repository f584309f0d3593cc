// Writes a full-size Scryfall bulk file for the import benchmark: gzip JSON
// Lines of card objects shaped like the real default_cards file. The shares
// of languages, layouts and faces, prices and legalities come from drawing
// on the real samples; names are new words put together the way real names
// are, oracle texts new lines chained from the real lines' words; and each
// card is printed a number of times drawn from a long-tailed law (most cards
// once, a few hundreds of times, about three on average), its printings
// spread over the sets through the file as reprints are. A fixed seed: the
// same COUNT always gives the same file.
//
//   gen_bulk OUTPUT [COUNT]      (COUNT defaults to 110000)

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

std::vector<json> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<json> out;
  for (auto& card : json::parse(ss.str())) out.push_back(std::move(card));
  return out;
}

// A UUID-shaped id that differs for every (kind, n).
std::string fresh_id(unsigned kind, unsigned long n) {
  char buf[40];
  unsigned long long x = (static_cast<unsigned long long>(kind) << 40) ^ (n * 0x9E3779B97F4A7C15ull);
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(x >> 32),
                static_cast<unsigned>((x >> 16) & 0xFFFF), static_cast<unsigned>(n & 0xFFF),
                static_cast<unsigned>(kind & 0xFFF), static_cast<unsigned long long>(n) * 7919ull + kind);
  return buf;
}

std::string text(const json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    out.push_back(s.substr(at, next - at));
    if (next == std::string::npos) return out;
    at = next + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

using Rng = std::mt19937_64;

template <class T>
const T& pick(const std::vector<T>& v, Rng& rng) {
  return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
}

// What the samples teach: words of names, the shapes names take, rules
// lines, and the legalities and prices seen for each layout.
struct Corpus {
  std::vector<std::string> name_words;          // capitalised words seen in names and type lines
  std::vector<std::vector<std::string>> shapes; // real single names split into words
  std::vector<std::string> lines;               // rules lines, the card's own name as "~"
  // Which words follow each pair of words in the rules lines, so that new
  // lines read like real ones without repeating them.
  std::unordered_map<std::string, std::vector<std::string>> next_word;
  std::map<std::string, std::vector<json>> legalities_by_layout;
  std::vector<json> prices;

  void learn_name(const std::string& full) {
    for (const std::string& name : split(full, " // ")) {
      if (name.empty()) continue;
      std::vector<std::string> words = split(name, " ");
      shapes.push_back(words);
      for (const std::string& w : words)
        if (!w.empty() && is_upper(w[0])) name_words.push_back(w);
    }
  }
  void learn_lines(const std::string& oracle, const std::string& own_name) {
    if (oracle.empty()) return;
    for (std::string line : split(oracle, "\n")) {
      replace_all(line, own_name, "~");
      // Legends are called by the first part of their name ("Jace" for
      // "Jace, the Mind Sculptor").
      if (size_t comma = own_name.find(','); comma != std::string::npos) replace_all(line, own_name.substr(0, comma), "~,");
      lines.push_back(line);
      std::string a = "^", b = "^";
      for (const std::string& w : split(line, " ")) {
        next_word[a + ' ' + b].push_back(w);
        a = b;
        b = w;
      }
      next_word[a + ' ' + b].push_back("$");
    }
  }
  void learn(const json& card) {
    if (auto f = card.find("card_faces"); f != card.end() && f->is_array()) {
      for (const json& face : *f) {
        learn_name(text(face, "name"));
        learn_lines(text(face, "oracle_text"), text(face, "name"));
      }
    } else {
      learn_name(text(card, "name"));
      learn_lines(text(card, "oracle_text"), text(card, "name"));
    }
    // Subtypes make names too ("Elf", "Warrior"); card types seldom do.
    for (const std::string& side : split(text(card, "type_line"), " // ")) {
      const size_t dash = side.find("\u2014");
      if (dash == std::string::npos) continue;
      for (const std::string& part : split(side.substr(dash), " "))
        if (!part.empty() && is_upper(part[0])) name_words.push_back(part);
    }
    if (card.contains("legalities")) legalities_by_layout[text(card, "layout")].push_back(card["legalities"]);
    if (card.contains("prices")) prices.push_back(card["prices"]);
  }
};

// A name of the shape of a real one, its capitalised words drawn afresh.
std::string make_name(const Corpus& corpus, Rng& rng) {
  std::vector<std::string> words = pick(corpus.shapes, rng);
  for (std::string& w : words) {
    if (w.empty() || !is_upper(w[0])) continue;
    // Keep the punctuation that ends a word ("Jace," "Ajani's").
    std::string tail;
    while (!w.empty() && (w.back() == ',' || w.back() == ':')) {
      tail.insert(tail.begin(), w.back());
      w.pop_back();
    }
    std::string fresh = pick(corpus.name_words, rng);
    while (!fresh.empty() && (fresh.back() == ',' || fresh.back() == ':')) fresh.pop_back();
    w = fresh + tail;
  }
  return join(words, " ");
}

std::string unique_name(const Corpus& corpus, Rng& rng, std::unordered_set<std::string>& taken) {
  for (int tries = 0;; ++tries) {
    std::string name = make_name(corpus, rng);
    if (tries > 20) name += " " + pick(corpus.name_words, rng);
    if (taken.insert(name).second) return name;
  }
}

// As many rules lines as the template had, drawn from all the samples' lines.
std::string make_oracle(const Corpus& corpus, const std::string& like, const std::string& name, Rng& rng) {
  if (like.empty()) return like;
  size_t n = split(like, "\n").size();
  std::vector<std::string> lines;
  std::string called = name.substr(0, name.find(','));
  for (size_t i = 0; i < n; ++i) {
    std::string line, a = "^", b = "^";
    for (int words = 0; words < 60; ++words) {
      const std::string& w = pick(corpus.next_word.at(a + ' ' + b), rng);
      if (w == "$") break;
      line += (words ? " " : "") + w;
      a = b;
      b = w;
    }
    replace_all(line, "~,", called);
    replace_all(line, "~", name);
    lines.push_back(line);
  }
  return join(lines, "\n");
}

// Printings per card: P(k) ~ k^-2.15 for k up to 1000, a mean near the real
// file's three or so, two cards in three printed once, basic-land-like tails.
class PrintingsLaw {
 public:
  PrintingsLaw() {
    std::vector<double> w;
    for (int k = 1; k <= 1000; ++k) w.push_back(std::pow(k, -2.15));
    dist_ = std::discrete_distribution<int>(w.begin(), w.end());
  }
  int operator()(Rng& rng) { return dist_(rng) + 1; }

 private:
  std::discrete_distribution<int> dist_;
};

struct Card {
  size_t tmpl;  // index into the English templates
  std::string name;
  std::vector<std::string> face_names, face_texts;
  std::string oracle;
  json legalities;
  long edhrec_rank;
};

json price_like(const json& prices, Rng& rng) {
  json out = prices;
  std::uniform_real_distribution<double> factor(0.5, 2.0);
  for (auto& [key, value] : out.items()) {
    if (!value.is_string()) continue;
    double v = std::strtod(value.get<std::string>().c_str(), nullptr) * factor(rng);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::max(v, 0.01));
    value = buf;
  }
  return out;
}

std::string set_code(size_t n) {
  std::string code;
  for (int i = 0; i < 3; ++i, n /= 26) code += static_cast<char>('a' + n % 26);
  return code;
}

std::string release_date(size_t set) {
  // Sets about two weeks apart from 1993 on.
  long days = 8 * 365 + static_cast<long>(set) * 15;
  int y = 1993 + static_cast<int>(days / 365), d = static_cast<int>(days % 365);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, 1 + d / 31 % 12, 1 + d % 28);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_bulk OUTPUT [COUNT]\n");
    return 2;
  }
  const std::string out_path = argv[1];
  const unsigned long count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 110000;
  const std::string data = CORVALUNDE_SHARED_DATA;
  // The default_cards sample gives the shares; the layouts file only widens
  // what names and rules lines are drawn from.
  const std::vector<json> samples = load(data + "/scryfall/default_cards_sample.json");
  Corpus corpus;
  for (const json& c : samples) corpus.learn(c);
  for (const json& c : load(data + "/scryfall/cards_all_layouts.json")) corpus.learn(c);

  std::vector<size_t> english, other;
  for (size_t i = 0; i < samples.size(); ++i) (text(samples[i], "lang") == "en" ? english : other).push_back(i);
  const double other_share = static_cast<double>(other.size()) / samples.size();

  Rng rng(20240611);
  PrintingsLaw law;
  std::unordered_set<std::string> taken;

  // The cards, and one entry per printing (card, language template or -1).
  std::vector<Card> cards;
  std::vector<std::pair<size_t, long>> printings;
  std::bernoulli_distribution foreign(other_share);
  while (printings.size() < count) {
    Card card;
    card.tmpl = pick(english, rng);
    const json& t = samples[card.tmpl];
    if (auto f = t.find("card_faces"); f != t.end() && f->is_array()) {
      for (const json& face : *f) {
        card.face_names.push_back(unique_name(corpus, rng, taken));
        card.face_texts.push_back(make_oracle(corpus, text(face, "oracle_text"), card.face_names.back(), rng));
      }
      card.name = split(text(t, "name"), " // ").size() > 1 ? join(card.face_names, " // ") : card.face_names[0];
    } else {
      card.name = unique_name(corpus, rng, taken);
    }
    card.oracle = make_oracle(corpus, text(t, "oracle_text"), card.name, rng);
    const auto& legal = corpus.legalities_by_layout[text(t, "layout")];
    card.legalities = legal.empty() ? t.value("legalities", json::object()) : pick(legal, rng);
    card.edhrec_rank = std::uniform_int_distribution<long>(1, 30000)(rng);
    const int n = law(rng);
    for (int i = 0; i < n && printings.size() < count; ++i)
      printings.emplace_back(cards.size(), foreign(rng) ? static_cast<long>(pick(other, rng)) : -1L);
    cards.push_back(std::move(card));
  }
  // Reprints are spread through the file, a set at a time.
  std::shuffle(printings.begin(), printings.end(), rng);

  gzFile out = gzopen(out_path.c_str(), "wb6");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", out_path.c_str());
    return 1;
  }
  gzbuffer(out, 1 << 20);
  unsigned long bytes = 0, english_printings = 0, multi_face = 0, null_usd = 0;
  std::set<size_t> english_cards;
  std::map<std::string, unsigned long> langs;
  std::vector<unsigned long> per_card(cards.size());
  const size_t set_size = 140;
  for (size_t i = 0; i < printings.size(); ++i) {
    const auto [c, lang_tmpl] = printings[i];
    const Card& card = cards[c];
    json obj = samples[card.tmpl];
    const std::string old_id = text(obj, "id");
    obj["id"] = fresh_id(1, i);
    if (lang_tmpl >= 0) {
      const json& l = samples[static_cast<size_t>(lang_tmpl)];
      obj["lang"] = l["lang"];
      for (const char* key : {"printed_name", "printed_type_line", "printed_text"})
        if (l.contains(key)) obj[key] = l[key];
    }
    const std::string oracle_id = fresh_id(2, c);
    if (obj.contains("oracle_id")) obj["oracle_id"] = oracle_id;
    obj["name"] = card.name;
    if (obj.contains("oracle_text")) obj["oracle_text"] = card.oracle;
    if (auto f = obj.find("card_faces"); f != obj.end() && f->is_array()) {
      for (size_t k = 0; k < f->size() && k < card.face_names.size(); ++k) {
        json& face = (*f)[k];
        if (face.contains("oracle_id")) face["oracle_id"] = oracle_id;
        face["name"] = card.face_names[k];
        if (face.contains("oracle_text")) face["oracle_text"] = card.face_texts[k];
        if (auto u = face.find("image_uris"); u != face.end() && u->is_object())
          for (auto& [key, link] : u->items())
            if (link.is_string()) link = [&] { std::string s = link; replace_all(s, old_id, text(obj, "id")); return s; }();
      }
      ++multi_face;
    }
    if (auto u = obj.find("image_uris"); u != obj.end() && u->is_object())
      for (auto& [key, link] : u->items())
        if (link.is_string()) link = [&] { std::string s = link; replace_all(s, old_id, text(obj, "id")); return s; }();
    obj["legalities"] = card.legalities;
    if (obj.contains("edhrec_rank")) obj["edhrec_rank"] = card.edhrec_rank;
    const size_t set = i / set_size;
    obj["set"] = set_code(set);
    obj["set_name"] = "Set " + std::to_string(set + 1);
    obj["collector_number"] = std::to_string(i % set_size + 1);
    obj["released_at"] = release_date(set);
    obj["prices"] = price_like(pick(corpus.prices, rng), rng);
    if (obj["prices"].value("usd", json()).is_null()) ++null_usd;

    const std::string lang = text(obj, "lang");
    ++langs[lang];
    if (lang == "en") {
      ++english_printings;
      english_cards.insert(c);
    }
    ++per_card[c];
    std::string line = obj.dump();
    line += '\n';
    bytes += line.size();
    if (gzwrite(out, line.data(), static_cast<unsigned>(line.size())) != static_cast<int>(line.size())) {
      std::fprintf(stderr, "write failed\n");
      return 1;
    }
  }
  if (gzclose(out) != Z_OK) {
    std::fprintf(stderr, "write failed\n");
    return 1;
  }

  unsigned long once = 0, most = 0;
  for (unsigned long n : per_card) {
    once += n == 1;
    most = std::max(most, n);
  }
  std::printf("wrote %zu card objects (%.1f MB of JSON) to %s\n", printings.size(), bytes / 1e6, out_path.c_str());
  std::printf("  English printings %lu, distinct cards %zu (English), %zu in all; %.2f printings per card, "
              "%.0f%% printed once, most %lu\n",
              english_printings, english_cards.size(), cards.size(), static_cast<double>(printings.size()) / cards.size(),
              100.0 * once / cards.size(), most);
  std::printf("  multi-face %.1f%% of objects, usd price null %.1f%%, languages:", 100.0 * multi_face / printings.size(),
              100.0 * null_usd / printings.size());
  for (const auto& [lang, n] : langs) std::printf(" %s %.1f%%", lang.c_str(), 100.0 * n / printings.size());
  std::printf("\n");
  unsigned long sample_faces = 0, sample_null = 0;
  for (const json& s : samples) {
    sample_faces += s.contains("card_faces");
    sample_null += s.contains("prices") && s["prices"].value("usd", json()).is_null();
  }
  std::printf("  the sample: %zu objects, %.1f%% not English, multi-face %.1f%%, usd price null %.1f%%\n", samples.size(),
              100.0 * other.size() / samples.size(), 100.0 * sample_faces / samples.size(),
              100.0 * sample_null / samples.size());
  return 0;
}
