/*
 * Checks minisign signatures with libsodium. A public key parses into its 8-byte key id and
 * 32-byte Ed25519 key; signature_parts splits a signature file into the signature line, trusted
 * comment and global signature and refuses other keys; check_data verifies the data, directly or
 * through a BLAKE2b digest, and check_trusted_comment verifies the global signature over signature
 * and comment. Both entry points return the trusted comment only after their checks pass.
 */
#include "shell/plugins/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace cv::shell {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // sodium_init runs once and its result is kept, so a failed start throws again on every later
  // call.
  static const int ready = sodium_init();
  if (ready < 0) throw MinisignError("the signature library could not start");
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Lines are split on \n with a trailing \r dropped; a final newline adds no empty line, so
    // "a\nb\n" gives two lines.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// A text that is not itself a minisign file is taken as the Base64 of one.
std::string unwrap(std::string_view text, const char* what) {
  std::string_view t = trim(text);
  // The untrimmed text is returned so lines_of sees the file as given; anything else must be the
  // Base64 of a whole signature file.
  if (t.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  std::string decoded;
  if (!base64_decode(t, decoded)) throw MinisignError(std::string(what) + " is not valid Base64");
  return decoded;
}

}  // namespace

bool base64_decode(std::string_view text, std::string& out) {
  ensure_sodium();
  // Decoded bytes never exceed three per four characters, plus slack: a 56-character key line gets
  // a 45-byte buffer and yields 42 bytes.
  out.assign(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored and decoding must consume the whole text, so inner spaces or
  // trailing junk make it fail; callers trim first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(len);
  return true;
}

MinisignPublicKey parse_minisign_public_key(std::string_view text) {
  std::string_view t = trim(text);
  std::string raw;
  if (t.substr(0, kUntrusted.size()) != kUntrusted) {
    if (!base64_decode(t, raw)) throw MinisignError("the public key is not valid Base64");
  }
  // A bare key line decodes to the 42 key bytes; anything else is a key file.
  if (raw.size() != 42) {
    // raw is empty when the text is itself a key file; otherwise it holds the decoded file, and
    // its second line is the key.
    std::string file = raw.empty() ? std::string(t) : raw;
    auto lines = lines_of(file);
    if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
      throw MinisignError("the public key is not a minisign public key");
    }
    if (!base64_decode(trim(lines[1]), raw)) throw MinisignError("the public key line is not valid Base64");
  }
  // The 42 bytes are the algorithm "Ed", the 8-byte key id and the 32-byte public key, copied out
  // below.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') {
    throw MinisignError("the public key is not a minisign Ed25519 key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

namespace {

// A signature file taken apart: its algorithm, the signature of the data,
// the trusted comment and the global signature over both.
struct SignatureParts {
  bool prehashed = false;
  std::string sig;  // algorithm, key id and signature: 74 bytes
  std::string comment;
  std::string global;

  const unsigned char* sig_bytes() const { return reinterpret_cast<const unsigned char*>(sig.data() + 10); }
};

SignatureParts signature_parts(const MinisignPublicKey& key, std::string_view signature) {
  ensure_sodium();
  std::string file = unwrap(signature, "the signature");
  auto lines = lines_of(file);
  // Four lines are needed: untrusted comment, Base64 signature, trusted comment, global signature;
  // extra lines are ignored.
  if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    throw MinisignError("the signature is not a minisign signature");
  }
  SignatureParts parts;
  if (!base64_decode(trim(lines[1]), parts.sig) || parts.sig.size() != 74) {
    throw MinisignError("the signature line is malformed");
  }
  // "ED" signs a digest of the data and "Ed" the data itself; the 64 signature bytes follow the
  // 2-byte algorithm and 8-byte key id.
  parts.prehashed = parts.sig[0] == 'E' && parts.sig[1] == 'D';
  const bool legacy = parts.sig[0] == 'E' && parts.sig[1] == 'd';
  if (!parts.prehashed && !legacy) throw MinisignError("the signature uses an unknown algorithm");
  if (std::memcmp(parts.sig.data() + 2, key.key_id.data(), 8) != 0) {
    throw MinisignError("the signature was made with another key");
  }
  parts.comment = std::string(lines[2].substr(kTrusted.size()));
  parts.global = lines[3];
  return parts;
}

void check_data(const MinisignPublicKey& key, const SignatureParts& parts, std::string_view data) {
  int bad;
  if (parts.prehashed) {
    // The digest is crypto_generichash's largest output, 64 bytes, over the whole data with no
    // key.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    bad = crypto_sign_verify_detached(parts.sig_bytes(), digest, sizeof digest, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(parts.sig_bytes(), reinterpret_cast<const unsigned char*>(data.data()),
                                      data.size(), key.key.data());
  }
  if (bad != 0) throw MinisignError("the signature does not match the file");
}

// The global signature binds the trusted comment to this signature.
void check_trusted_comment(const MinisignPublicKey& key, const SignatureParts& parts) {
  std::string global;
  if (!base64_decode(trim(parts.global), global) || global.size() != crypto_sign_BYTES) {
    throw MinisignError("the global signature is malformed");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment's text.
  std::string signed_part(reinterpret_cast<const char*>(parts.sig_bytes()), crypto_sign_BYTES);
  signed_part.append(parts.comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0) {
    throw MinisignError("the trusted comment's signature does not verify");
  }
}

}  // namespace

std::string verify_minisign(const MinisignPublicKey& key, std::string_view signature, std::string_view data) {
  const SignatureParts parts = signature_parts(key, signature);
  check_data(key, parts, data);
  check_trusted_comment(key, parts);
  return parts.comment;
}

std::string verified_trusted_comment(const MinisignPublicKey& key, std::string_view signature) {
  const SignatureParts parts = signature_parts(key, signature);
  // Only the comment is authenticated here; no data is checked.
  check_trusted_comment(key, parts);
  return parts.comment;
}

}  // namespace cv::shell
