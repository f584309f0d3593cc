/*
 * Tests resolve_asset, which serves a percent-encoded absolute path only when, after resolution,
 * it names a file inside one of the allowed folders. Also tests SiteFiles, which serves embedded
 * gzip files, injects the bridge script into the entry page and falls back to that page for
 * unknown paths. The gzip, mime_type, accepts_gzip and percent_decode helpers are covered
 * alongside.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cv::shell::resolve_asset;

// Encodes every byte except letters, digits, "-", "_" and "."; for example, "/a b" becomes
// "%2Fa%20b".
std::string encode(const fs::path& p) {
  std::string out;
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      // Four bytes hold "%", two hex digits and the terminator.
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next call.
  std::ofstream(p) << text;
}

TEST(AssetPaths, OnlyFilesInsideTheAllowedFoldersAfterResolution) {
  cv::test::TempDir tmp;
  const fs::path cache = tmp / "cache", covers = tmp / "data" / "deck_covers";
  write(cache / "normal" / "abc.jpg", "jpg");
  write(covers / "7.png", "png");
  // "cache2" begins with "cache", so a root check that compared strings without path boundaries
  // would wrongly accept it.
  write(tmp / "cache2" / "x.jpg", "neighbour");
  write(tmp / "secret.txt", "secret");
  // A link inside the cache whose target lies outside every allowed folder.
  fs::create_symlink(tmp / "secret.txt", cache / "out.jpg");
  // A link from the covers folder into the cache; its target is inside an allowed folder, so it is
  // served.
  fs::create_symlink(cache / "normal" / "abc.jpg", covers / "alias.jpg");
  const std::vector<fs::path> roots{cache, covers};

  struct Case {
    std::string what;
    std::string encoded;
    bool served;
  };
  // A path is served only if it is absolute, names an existing regular file, and lands under a
  // root once dot-dot and links are resolved.
  const Case cases[] = {
      {"cached picture", encode(cache / "normal" / "abc.jpg"), true},
      {"deck cover", encode(covers / "7.png"), true},
      {"unencoded slashes", (cache / "normal" / "abc.jpg").string(), true},
      {"link to another allowed folder", encode(covers / "alias.jpg"), true},
      {"dot-dot out of the cache", encode(cache / "normal" / ".." / ".." / "secret.txt"), false},
      {"symbolic link pointing out", encode(cache / "out.jpg"), false},
      {"absolute path elsewhere", encode(tmp / "secret.txt"), false},
      {"folder whose name extends an allowed one", encode(tmp / "cache2" / "x.jpg"), false},
      {"the folder itself", encode(cache / "normal"), false},
      {"relative path", "normal%2Fabc.jpg", false},
      {"missing file", encode(cache / "normal" / "none.jpg"), false},
      {"system file", "%2Fetc%2Fpasswd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_asset(c.encoded, roots).has_value(), c.served) << c.what;
}

TEST(AssetPaths, ACacheFolderThatDoesNotExistServesNothing) {
  cv::test::TempDir tmp;
  write(tmp / "a.jpg", "x");
  // Neither a missing root nor an empty path may act as an allowed folder, so a file next to them
  // is refused.
  EXPECT_FALSE(resolve_asset(encode(tmp / "a.jpg"), {tmp / "missing", fs::path()}).has_value());
}

TEST(SiteFiles, PagesGetTheBridgeFirstAndUnknownPathsGetTheEntryPage) {
  static const std::string page = "<!doctype html><html><head><meta charset=\"UTF-8\"></head><body></body></html>";
  static const std::string js = "console.log(1)";
  // Entries carry the gzipped bytes, the uncompressed size and a tag string.
  static const std::string page_gz = cv::shell::gzip(page), js_gz = cv::shell::gzip(js);
  static const std::array<cv::shell::EmbeddedFile, 2> files{{
      {"assets/app.js", js_gz, js.size(), "t1"},
      {"index.html", page_gz, page.size(), "t2"},
  }};
  cv::shell::SiteFiles site{cv::shell::EmbeddedSet(files)};

  const auto* index = site.lookup("/");
  ASSERT_NE(index, nullptr);
  std::string served = cv::shell::gunzip(index->gzip);
  // The bridge tag goes straight after the opening head tag, ahead of the page's own meta.
  EXPECT_EQ(served, "<!doctype html><html><head><script src=\"/__shell/bridge.js\"></script><meta charset=\"UTF-8\">"
                    "</head><body></body></html>");
  // The size reported is that of the rewritten page, not page.size().
  EXPECT_EQ(index->size, served.size());
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  // Unknown paths, even under /assets, get the same entry object back, not a copy.
  EXPECT_EQ(site.lookup("/decks/42"), index);
  EXPECT_EQ(site.lookup("/assets/missing.js"), index);
  ASSERT_NE(site.lookup("/assets/app.js"), nullptr);
  EXPECT_EQ(site.lookup("/assets/app.js")->mime, "text/javascript; charset=utf-8");

  // A page that loads the bridge itself is left alone.
  EXPECT_EQ(cv::shell::with_bridge_tag("<head><script src=\"/__shell/bridge.js\"></script></head>"),
            "<head><script src=\"/__shell/bridge.js\"></script></head>");
  // The head tag is matched without regard to case and keeps its attributes; "<header>" does not
  // match, so with no head the tag goes at the very start.
  EXPECT_EQ(cv::shell::with_bridge_tag("<HEAD lang=x><title>t</title>"),
            "<HEAD lang=x><script src=\"/__shell/bridge.js\"></script><title>t</title>");
  EXPECT_EQ(cv::shell::with_bridge_tag("<header></header>"),
            "<script src=\"/__shell/bridge.js\"></script><header></header>");
}

TEST(SiteFiles, ContentTypesAndEncodings) {
  EXPECT_EQ(cv::shell::mime_type("a/b/core.wasm"), "application/wasm");
  // The extension is matched without regard to case, and only the last one counts, so
  // ".traineddata.gz" is gzip.
  EXPECT_EQ(cv::shell::mime_type("font.WOFF2"), "font/woff2");
  EXPECT_EQ(cv::shell::mime_type("eng.traineddata.gz"), "application/gzip");
  EXPECT_EQ(cv::shell::mime_type("README"), "application/octet-stream");
  EXPECT_TRUE(cv::shell::accepts_gzip("gzip, deflate, br, zstd"));
  EXPECT_TRUE(cv::shell::accepts_gzip("br;q=1.0, gzip;q=0.8"));
  // A q value of 0 means gzip is refused.
  EXPECT_FALSE(cv::shell::accepts_gzip("gzip;q=0"));
  EXPECT_FALSE(cv::shell::accepts_gzip("identity"));
  EXPECT_FALSE(cv::shell::accepts_gzip(""));
  // Malformed escapes ("%zz", and "%4" at the end) are kept as literal text.
  EXPECT_EQ(cv::shell::percent_decode("%2Fa%20b%zz%4"), "/a b%zz%4");
}

}  // namespace
