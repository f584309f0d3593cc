#pragma once

// Picture hashes that card scanning computes in the interface, kept per
// printing and recipe. The host stores the bytes and never reads them.

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "json/record.h"

namespace cv::scan {

struct CardHashDto {
  std::string scryfall_id;
  std::string hashes;  // standard Base64 with padding
};

using HashPair = std::pair<std::string, std::string>;  // printing id, raw bytes

// Ids are read this many at a time, so a statement binds at most this + 1 values.
inline constexpr size_t kHashIdChunk = 400;

// The stored hashes of those ids under `recipe`; ids without a row are left
// out. Throws AppError (Database), with no partial list.
std::vector<HashPair> hash_cache_get(db::Connection& conn, std::string_view recipe, const std::vector<std::string>& ids);

// Stores every pair under `recipe` in one transaction, replacing the bytes
// and stamp of a printing already stored under it; all pairs or none. Returns
// the number of pairs given. Throws AppError (Database).
size_t hash_cache_put(db::Connection& conn, std::string_view recipe, const std::vector<HashPair>& pairs);

// Canonical padded standard Base64 only. Throws AppError (InvalidInput)
// "malformed hash payload: {reason}".
std::string decode_hash_payload(std::string_view base64);
std::string encode_hash_payload(std::string_view bytes);

// Decodes every entry before anything is stored: the first bad one fails the whole call.
std::vector<HashPair> decode_hash_entries(const std::vector<CardHashDto>& entries);
std::vector<CardHashDto> encode_hash_entries(const std::vector<HashPair>& pairs);

}  // namespace cv::scan

namespace cv::json {

template <>
struct Record<scan::CardHashDto> {
  using D = scan::CardHashDto;
  static constexpr const char* name = "CardHashDto";
  static constexpr auto fields = std::make_tuple(field("scryfall_id", &D::scryfall_id), field("hashes", &D::hashes));
};

}  // namespace cv::json
