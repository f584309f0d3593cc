/*
 * Converts picture-hash payloads between padded standard Base64 and raw bytes with libsodium, and
 * stores them in card_hash_cache under a printing id and recipe. Reads look ids up in chunks so
 * each statement binds a bounded number of values. Writes upsert every pair inside one immediate
 * transaction with a single shared stamp. When decoding fails, describe_fault re-checks the text
 * to name the kind of error.
 */
#include "services/scan/hash_cache.h"

#include <sodium.h>

#include <algorithm>

#include "base/app_error.h"
#include "services/cards/card_record.h"
#include "services/cards/stamp.h"

namespace cv::scan {

namespace {

// The standard alphabet only: '=' and the URL-safe '-' and '_' are rejected.
bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// libsodium only says no; tell the user which kind of fault it was.
std::string describe_fault(std::string_view s) {
  // The first '=' ends the data symbols; everything from there on must be padding.
  size_t pad_start = s.find('=');
  size_t data_end = pad_start == std::string_view::npos ? s.size() : pad_start;
  for (size_t i = 0; i < data_end; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!in_alphabet(c)) {
      // A printable ASCII symbol is shown in quotes; any other byte is shown as its number.
      std::string shown = (c >= 0x20 && c < 0x7F) ? std::string("'") + static_cast<char>(c) + "'"
                                                  : "byte " + std::to_string(c);
      return "invalid symbol " + shown + " at offset " + std::to_string(i);
    }
  }
  for (size_t i = data_end; i < s.size(); ++i)
    if (s[i] != '=') return "invalid symbol after padding at offset " + std::to_string(i);
  size_t pads = s.size() - data_end;
  // The total length must be a multiple of four, with at most two pads. The leftover data symbols
  // plus the pads must fill the last quad: 6 symbols plus "==" gives 2+2=4 and passes, while 5
  // symbols plus "===" fails. A single leftover symbol can never be valid.
  if (s.size() % 4 != 0 || pads > 2 || (data_end % 4) + pads != (pads ? 4u : 0u) || data_end % 4 == 1)
    return "invalid length or padding";
  // If the symbols and length pass every check, the only cause left is stray bits in the last data
  // symbol.
  return "invalid last symbol at offset " + std::to_string(data_end == 0 ? 0 : data_end - 1) +
         " (non-zero trailing bits)";
}

// A non-blob value raises a Database error. A null pointer, which a zero-length blob can give,
// becomes an empty string.
std::string read_blob(const db::Statement& row, int col) {
  if (row.column_type(col) != SQLITE_BLOB)
    throw AppError::database("column " + std::to_string(col) + ": expected a blob");
  auto* data = static_cast<const char*>(sqlite3_column_blob(row.handle(), col));
  int size = sqlite3_column_bytes(row.handle(), col);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

std::string decode_hash_payload(std::string_view base64) {
  // sodium_init returns a negative value only on failure; a repeated call is harmless.
  if (sodium_init() < 0) throw AppError::other("libsodium failed to initialise");
  // Each 4 symbols decode to at most 3 bytes, plus 3 spare. 8 symbols give a 9-byte buffer, and
  // len comes back as 6.
  std::string out(base64.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  // With no ignore set, any whitespace in the text is a decoding error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(), base64.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw AppError::invalid_input("malformed hash payload: " + describe_fault(base64));
  out.resize(len);
  return out;
}

std::string encode_hash_payload(std::string_view bytes) {
  // The length includes room for a terminating NUL: 5 bytes need 8 symbols plus 1.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::vector<HashPair> decode_hash_entries(const std::vector<CardHashDto>& entries) {
  std::vector<HashPair> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.emplace_back(e.scryfall_id, decode_hash_payload(e.hashes));
  return out;
}

std::vector<CardHashDto> encode_hash_entries(const std::vector<HashPair>& pairs) {
  std::vector<CardHashDto> out;
  out.reserve(pairs.size());
  for (const auto& [id, bytes] : pairs) out.push_back({id, encode_hash_payload(bytes)});
  return out;
}

std::vector<HashPair> hash_cache_get(db::Connection& conn, std::string_view recipe, const std::vector<std::string>& ids) {
  std::vector<HashPair> out;
  // 1000 ids run as chunks of 400, 400 and 200, and the rows are appended in the order the
  // database returns them. A duplicate id in two different chunks is returned once per chunk.
  for (size_t start = 0; start < ids.size(); start += kHashIdChunk) {
    size_t end = std::min(ids.size(), start + kHashIdChunk);
    std::string sql = "SELECT scryfall_id, hashes FROM card_hash_cache WHERE recipe = ? AND scryfall_id IN (";
    for (size_t i = start; i < end; ++i) sql += i == start ? "?" : ",?";
    sql += ")";
    auto stmt = conn.prepare(sql);
    stmt.bind(1, recipe);
    // Placeholder 1 holds the recipe, so ids start at 2.
    for (size_t i = start; i < end; ++i) stmt.bind(static_cast<int>(i - start + 2), ids[i]);
    while (stmt.step()) {
      std::string id = cards::read_required_text(stmt, 0);
      out.emplace_back(std::move(id), read_blob(stmt, 1));
    }
  }
  return out;
}

size_t hash_cache_put(db::Connection& conn, std::string_view recipe, const std::vector<HashPair>& pairs) {
  if (pairs.empty()) return 0;
  // Every row written in one call shares this stamp.
  const std::string stamp = cards::rfc3339_now();
  db::Transaction tx(conn, db::Transaction::Mode::Immediate);
  auto stmt = conn.prepare(
      "INSERT INTO card_hash_cache (scryfall_id, recipe, hashes, created_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(scryfall_id, recipe) DO UPDATE SET hashes = excluded.hashes, created_at = excluded.created_at");
  for (const auto& [id, bytes] : pairs) {
    // Reset before rebinding so the same statement can run for the next pair.
    stmt.reset();
    stmt.bind(1, id);
    stmt.bind(2, recipe);
    // A non-null pointer keeps an empty hash a zero-length blob rather than NULL.
    stmt.bind_blob(3, bytes.empty() ? "" : bytes.data(), bytes.size());
    stmt.bind(4, stamp);
    stmt.run();
  }
  tx.commit();
  // Duplicate ids are counted each time they appear, even though the last one written wins.
  return pairs.size();
}

}  // namespace cv::scan
