#pragma once

// HS256 JSON Web Tokens: what the backend signs for sessions and API keys,
// and checks on every request.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

std::string base64url(std::string_view bytes);
std::optional<std::string> from_base64url(std::string_view text);

std::string sign_hs256(const nlohmann::json& claims, std::string_view secret);

struct TokenCheck {
  std::optional<nlohmann::json> claims;  // set when the token is good
  std::string error;                     // why it is not
};
// Checks the form, the algorithm, the signature and `exp` (seconds since the epoch).
TokenCheck verify_hs256(std::string_view token, std::string_view secret, long long now_seconds);

// 32 random bytes in lower-case hexadecimal.
std::string random_hex(size_t bytes = 32);
// A random (version 4) UUID in its usual text form.
std::string random_uuid();
// SHA-256 of a text, lower-case hexadecimal.
std::string sha256_hex(std::string_view text);

}  // namespace gateway
