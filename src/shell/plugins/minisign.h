#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cv::shell {

class MinisignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Accepts the key in any of the forms it travels in: the Base64 text of the
// whole public-key file (comment line and key line), the file's text itself,
// or the bare key line. Throws `MinisignError`.
MinisignPublicKey parse_minisign_public_key(std::string_view text);

// Checks `data` against a minisign signature file: its text, or the Base64 of
// that text as release manifests carry it. Both the legacy algorithm (Ed25519
// over the data) and the prehashed one (over the BLAKE2b-512 of the data) are
// accepted; the key id must be the public key's, and the trusted comment must
// carry a valid global signature. Returns the trusted comment. Throws
// `MinisignError` saying what failed.
std::string verify_minisign(const MinisignPublicKey& key, std::string_view signature, std::string_view data);

// The trusted comment of a signature made with `key`, checked against its
// global signature as far as that goes without the signed file. Throws
// `MinisignError`.
std::string verified_trusted_comment(const MinisignPublicKey& key, std::string_view signature);

// Standard padded Base64; false when `text` is not that.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace cv::shell
