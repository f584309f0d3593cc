// Writes a full-size Scryfall bulk file for the import benchmark: gzip JSON
// Lines of card objects made from the real samples, each with fresh ids and
// names, about three printings per card as in the real default_cards file.
//
//   gen_bulk OUTPUT [COUNT]      (COUNT defaults to 110000)

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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

// The name with its first four letters replaced by a code of `n`: a fresh
// name of the same length, so that name indexing costs what real names cost.
std::string renamed(const std::string& name, unsigned long n) {
  std::string out = name;
  int replaced = 0;
  for (char& c : out) {
    if (replaced == 4) break;
    bool upper = c >= 'A' && c <= 'Z';
    if (!upper && !(c >= 'a' && c <= 'z')) continue;
    c = static_cast<char>((upper ? 'A' : 'a') + n % 26);
    n /= 26;
    ++replaced;
  }
  return out;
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
  std::vector<json> samples = load(data + "/scryfall/default_cards_sample.json");
  for (auto& c : load(data + "/scryfall/cards_all_layouts.json")) samples.push_back(std::move(c));

  gzFile out = gzopen(out_path.c_str(), "wb6");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", out_path.c_str());
    return 1;
  }
  gzbuffer(out, 1 << 20);
  unsigned long bytes = 0;
  for (unsigned long i = 0; i < count; ++i) {
    json card = samples[i % samples.size()];
    const unsigned long oracle = i / 3;  // about three printings per card
    card["id"] = fresh_id(1, i);
    if (card.contains("oracle_id")) card["oracle_id"] = fresh_id(2, oracle);
    if (card.contains("name") && card["name"].is_string()) card["name"] = renamed(card["name"].get<std::string>(), oracle);
    if (card.contains("card_faces") && card["card_faces"].is_array()) {
      for (auto& face : card["card_faces"]) {
        if (face.contains("oracle_id")) face["oracle_id"] = fresh_id(2, oracle);
        if (face.contains("name") && face["name"].is_string()) face["name"] = renamed(face["name"].get<std::string>(), oracle);
      }
    }
    if (card.contains("collector_number")) card["collector_number"] = std::to_string(i);
    std::string line = card.dump();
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
  std::printf("wrote %lu card objects (%.1f MB of JSON) to %s\n", count, bytes / 1e6, out_path.c_str());
  return 0;
}
