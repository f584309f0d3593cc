/*
 * Signs and checks HS256 tokens with libsodium's HMAC-SHA-256, and makes the random hex strings,
 * version 4 UUIDs and SHA-256 digests the gateway uses. A token is three unpadded base64url parts
 * joined by dots. sign_hs256 and verify_hs256 both run hmac over the first two parts, so a token
 * signed here verifies with the same secret. verify_hs256 checks in a fixed order (part count,
 * base64, algorithm, signature, claims, expiry) and returns the first failure as text.
 */
#include "jwt.h"

#include <sodium.h>

#include <vector>

namespace gateway {

std::string base64url(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // sodium's encoded length counts a closing NUL, so the string is cut at the first NUL to drop
  // it.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> from_base64url(std::string_view text) {
  // Decoded bytes are never more than the text's length, so this size is enough; len then trims it
  // to what was written.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

namespace {

std::string hmac(std::string_view data, std::string_view secret) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  crypto_auth_hmacsha256_final(&st, mac);
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

std::string hex(const unsigned char* p, size_t n) {
  // sodium_bin2hex writes a terminating NUL, hence the extra byte that pop_back removes.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

}  // namespace

std::string sign_hs256(const nlohmann::json& claims, std::string_view secret) {
  const std::string head = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump());
  return head + "." + base64url(hmac(head, secret));
}

TokenCheck verify_hs256(std::string_view token, std::string_view secret, long long now_seconds) {
  const size_t a = token.find('.');
  // b stays npos when there is no first dot. For example, "x.y" gives a=1 and b=npos, and the
  // error reports 2 parts.
  const size_t b = a == std::string_view::npos ? a : token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
    return {std::nullopt, "JWSError (CompactDecodeError Invalid number of parts: Expected 3 parts; got " +
                              std::to_string(1 + (a != std::string_view::npos) + (b != std::string_view::npos)) + ")"};
  auto header = from_base64url(token.substr(0, a));
  auto payload = from_base64url(token.substr(a + 1, b - a - 1));
  auto signature = from_base64url(token.substr(b + 1));
  if (!header || !payload || !signature) return {std::nullopt, "JWSError (CompactDecodeError Invalid Base64)"};
  auto h = nlohmann::json::parse(*header, nullptr, false);
  // Only HS256 passes, so a header naming any other algorithm fails before the signature is looked
  // at.
  if (!h.is_object() || h.value("alg", "") != "HS256") return {std::nullopt, "JWSError (JWSInvalidAlgorithm)"};
  // The signature covers the header and payload exactly as sent, in their encoded form, up to the
  // second dot.
  const std::string expected = hmac(token.substr(0, b), secret);
  // The length test comes first because sodium_memcmp compares a fixed count of bytes, in constant
  // time.
  if (signature->size() != expected.size() || sodium_memcmp(signature->data(), expected.data(), expected.size()) != 0)
    return {std::nullopt, "JWSError JWSInvalidSignature"};
  auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return {std::nullopt, "JWSError (JSONDecodeError)"};
  // A token without exp never expires here, and an exp equal to now already counts as expired.
  if (claims.contains("exp")) {
    if (!claims["exp"].is_number()) return {std::nullopt, "JWT expired"};
    if (claims["exp"].get<double>() <= static_cast<double>(now_seconds)) return {std::nullopt, "JWT expired"};
  }
  return {std::move(claims), {}};
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  return hex(buf.data(), buf.size());
}

std::string random_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // These bits mark version 4 and the standard variant, so the text reads
  // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string h = hex(b, sizeof b);
  // 32 hex digits are grouped 8-4-4-4-12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return hex(digest, sizeof digest);
}

}  // namespace gateway
