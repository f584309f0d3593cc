/*
 * Tests the minisign reader and verifier and the semantic-version parser. A key pair made once per
 * suite signs small payload files, and the tests feed the keys and signatures to the parser and
 * verifier in each encoding they accept. Forged and damaged signatures are built by editing a
 * genuine signature's text or its decoded bytes. Each forgery must raise MinisignError with a
 * message naming the cause. The SemVer test checks rejected spellings and a chain of ordered
 * pairs, comparing each pair both ways.
 */
#include <gtest/gtest.h>

#include "shell/plugins/minisign.h"
#include "shell/plugins/semver.h"
#include "shell_plugins/plugin_test_support.h"
#include "support/temp_dir.h"

namespace cv::shell {
namespace {

using cv::test::MinisignKeys;

class ShellPluginMinisign : public ::testing::Test {
 protected:
  // Keys are generated once for the whole suite because each generation runs the external minisign
  // program; the heap pointers keep the shared objects alive across tests.
  static void SetUpTestSuite() {
    dir_ = new cv::test::TempDir();
    keys_ = new MinisignKeys(MinisignKeys::make(dir_->path(), "release"));
    other_ = new MinisignKeys(MinisignKeys::make(dir_->path(), "other"));
  }
  // Keys are deleted before the directory that holds their files; the directory goes last.
  static void TearDownTestSuite() {
    delete other_;
    delete keys_;
    delete dir_;
  }

  // Writes into the suite's shared directory, so each test picks its own file name to avoid
  // overwriting another test's payload.
  std::string file_with(const std::string& name, const std::string& content) {
    auto p = dir_->path() / name;
    cv::test::write_file(p, content);
    return p.string();
  }

  static cv::test::TempDir* dir_;
  static MinisignKeys* keys_;
  static MinisignKeys* other_;
};

cv::test::TempDir* ShellPluginMinisign::dir_ = nullptr;
MinisignKeys* ShellPluginMinisign::keys_ = nullptr;
MinisignKeys* ShellPluginMinisign::other_ = nullptr;

TEST_F(ShellPluginMinisign, PublicKeyReadsInEveryFormItTravelsIn) {
  const std::string file = keys_->pub_file();
  // The key line follows the first newline and is 56 Base64 characters long: 42 bytes, made of the
  // 2-byte algorithm, the 8-byte key id and the 32-byte key.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  auto from_base64 = parse_minisign_public_key(keys_->pub_base64());
  auto from_file = parse_minisign_public_key(file);
  auto from_line = parse_minisign_public_key(key_line);
  EXPECT_EQ(from_base64.key, from_file.key);
  EXPECT_EQ(from_base64.key, from_line.key);
  EXPECT_EQ(from_base64.key_id, from_line.key_id);
  // The whole file travels, comment line included. Its length varies: minisign writes the key id in its comment
  // without leading zeros.
  EXPECT_EQ(keys_->pub_base64().size(), (file.size() + 2) / 3 * 4);
  EXPECT_EQ(key_line.size(), 56u);

  // The last entry is 56 characters, a key line's length, but its bytes begin with "xx" rather
  // than an algorithm marker.
  for (const std::string& bad : std::vector<std::string>{"", "not base64!", cv::test::base64("untrusted comment: x\nAAAA\n"),
                          cv::test::base64(std::string(42, 'x'))}) {
    EXPECT_THROW(parse_minisign_public_key(bad), MinisignError) << bad;
  }
}

TEST_F(ShellPluginMinisign, BothAlgorithmsVerifyAndReturnTheTrustedComment) {
  auto key = parse_minisign_public_key(keys_->pub_base64());
  const std::string data = "release payload\n" + std::string(1000, '\x01');
  auto path = file_with("payload.bin", data);
  for (bool legacy : {false, true}) {
    std::string sig = keys_->sign(path, "version 0.14.0", legacy);
    // The second line of the signature file is the Base64 signature, so its first two characters
    // encode the algorithm bytes: legacy "-l" signing gives "Ed" ("RW"), the default prehashed
    // mode gives "ED" ("RU").
    EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU") << "Ed vs ED algorithm marker";
    EXPECT_EQ(verify_minisign(key, sig, data), "version 0.14.0");
    // Release manifests carry the Base64 of the signature file.
    EXPECT_EQ(verify_minisign(key, cv::test::base64(sig), data), "version 0.14.0");
  }
}

TEST_F(ShellPluginMinisign, RefusesWhatDoesNotVerify) {
  auto key = parse_minisign_public_key(keys_->pub_base64());
  auto other = parse_minisign_public_key(other_->pub_base64());
  const std::string data = "the real program";
  auto path = file_with("real.bin", data);
  std::string sig = keys_->sign(path, "genuine");
  std::string legacy_sig = keys_->sign(path, "genuine", true);

  std::string forged_comment = sig;
  // The first "genuine" is in the trusted comment line, and both words have 7 letters, so only the
  // signed comment changes and the global signature no longer covers it.
  forged_comment.replace(forged_comment.find("genuine"), 7, "trusted");

  // Same key id as the trusted key, but another key's signature bytes.
  std::string other_sig = other_->sign(path, "genuine");
  std::string spoofed_id;
  {
    std::string mine, theirs;
    // Extracts the second line, the Base64 signature, lying between the first and second newlines.
    auto line = [](const std::string& s) { return s.substr(s.find('\n') + 1, s.find('\n', s.find('\n') + 1) - s.find('\n') - 1); };
    ASSERT_TRUE(base64_decode(line(sig), mine));
    ASSERT_TRUE(base64_decode(line(other_sig), theirs));
    // Decoded bytes 2 to 9 are the key id; copying the trusted signature's id into the other key's
    // signature gets it past the key id check, so only the signature bytes themselves can reject
    // it.
    theirs.replace(2, 8, mine.substr(2, 8));
    spoofed_id = other_sig;
    // Re-encodes the edited bytes and puts them in place of the original signature line.
    spoofed_id.replace(spoofed_id.find(line(other_sig)), line(other_sig).size(), cv::test::base64(theirs));
  }

  struct Case {
    const char* what;
    const MinisignPublicKey* key;
    std::string sig;
    std::string data;
    const char* error;
  };
  // Each case names the substring its error message must contain. "truncated" keeps the text up to
  // the newline before the trusted comment line.
  const Case cases[] = {
      {"changed data", &key, sig, data + "!", "does not match"},
      {"changed data, legacy", &key, legacy_sig, "the real programme", "does not match"},
      {"another key", &other, sig, data, "another key"},
      {"key id spoofed", &key, spoofed_id, data, "does not match"},
      {"trusted comment edited", &key, forged_comment, data, "trusted comment"},
      {"not a signature", &key, "hello", data, "Base64"},
      {"truncated", &key, sig.substr(0, sig.find("\ntrusted comment:") + 1), data, "not a minisign signature"},
  };
  for (const auto& c : cases) {
    try {
      verify_minisign(*c.key, c.sig, c.data);
      // Reached only if verification returned normally, which every case here must not do.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const MinisignError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(ShellPluginSemVer, ParsesAndOrdersLikeSemanticVersioning) {
  // The rejected spellings include missing or extra parts, leading zeros in a number or numeric
  // pre-release identifier, an empty pre-release or build part, and non-numeric parts.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
  struct Order {
    const char* lower;
    const char* higher;
  };
  // Pairs check numeric rather than textual order (9 < 10), that a pre-release sorts below its
  // release, that a shorter identifier list sorts first, and that numeric identifiers sort below
  // alphanumeric ones.
  for (auto [lo, hi] : std::initializer_list<Order>{{"0.13.0", "0.13.1"},
                                                    {"0.13.0", "0.14.0"},
                                                    {"0.13.9", "0.14.0"},
                                                    {"0.99.0", "1.0.0"},
                                                    {"0.13.0", "0.13.10"},
                                                    {"0.14.0-beta.1", "0.14.0"},
                                                    {"0.14.0-alpha", "0.14.0-alpha.1"},
                                                    {"0.14.0-alpha.2", "0.14.0-alpha.10"},
                                                    {"0.14.0-2", "0.14.0-alpha"},
                                                    {"0.14.0-alpha", "0.14.0-beta"}}) {
    auto a = SemVer::parse(lo), b = SemVer::parse(hi);
    ASSERT_TRUE(a && b) << lo << " " << hi;
    EXPECT_LT(compare(*a, *b), 0) << lo << " < " << hi;
    EXPECT_GT(compare(*b, *a), 0) << hi << " > " << lo;
  }
  // A leading "v" is accepted and build metadata takes no part in ordering, so these compare
  // equal.
  EXPECT_EQ(compare(*SemVer::parse("v0.13.0"), *SemVer::parse("0.13.0+build.7")), 0);
}

}  // namespace
}  // namespace cv::shell
