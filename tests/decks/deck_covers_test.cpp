/*
 * Tests the deck-cover commands through the fixture's dispatcher. set_deck_cover copies a picture
 * into a deck_covers folder in the data folder and stores the copy's path on the deck.
 * clear_deck_cover removes both, and delete_deck must leave alone any file the stored path points
 * at outside that folder. Each test builds one deck named Burn and writes small text files to
 * serve as pictures. Each then checks the reply, the folder's listing and the cover_image column
 * together.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "decks/deck_fixture.h"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

class DeckCovers : public ::testing::Test {
 protected:
  // The deck id is kept both as a number and as a string because requests and SQL are built by
  // concatenation. The covers folder is not created here, so a test can check that a refused call
  // never made it.
  DeckCovers() {
    deck = db.deck("Burn");
    sid = std::to_string(deck);
    covers = db.dir() / "deck_covers";
  }

  // The file holds plain text, not image data. Acceptance in these tests therefore rests on the
  // file name alone.
  fs::path picture(const std::string& name) {
    const fs::path p = db.dir() / name;
    std::ofstream(p) << "picture " << name;
    return p;
  }
  // An id of 0 means the fixture's deck. The path goes through a JSON dump so that backslashes and
  // quotes in it stay valid inside the request body.
  Reply set(const fs::path& source, int64_t id = 0) {
    return db.call("set_deck_cover", R"({"deckId":)" + std::to_string(id ? id : deck) + R"(,"sourcePath":)" +
                                         json::Value(source.string()).dump() + "}");
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    // Returns an empty list whether the folder was never made or is empty. This lets "nothing
    // kept" be checked either way.
    if (!fs::exists(covers)) return out;
    for (const auto& e : fs::directory_iterator(covers)) out.push_back(e.path().filename().string());
    return out;
  }
  std::optional<std::string> stored() { return db.text("SELECT cover_image FROM decks WHERE id = " + sid); }

  DeckDb db;
  int64_t deck = 0;
  std::string sid;
  fs::path covers;
};

TEST_F(DeckCovers, RefusesWhatIsNoPictureBeforeTouchingAnything) {
  const std::string choose = "invalid input: Choose a PNG, JPG, WEBP or GIF image.";
  // Each name fails a different way: a wrong extension, no extension, a name that is only an
  // extension, and a picture extension that is not the last one.
  for (const char* name : {"cover.bmp", "cover", ".png", "archive.png.zip"})
    EXPECT_EQ(set(picture(name)).error(), choose) << name;
  EXPECT_EQ(set(db.dir() / "missing.png").error(), "invalid input: That image file could not be found.");
  // The file is valid but deck 999 does not exist, so the deck check is reported instead.
  EXPECT_EQ(set(picture("cover.png"), 999).error(), "not found: deck 999");
  EXPECT_FALSE(fs::exists(covers));
}

TEST_F(DeckCovers, AFailedCopyNamesTheSystemsErrorAndKeepsNothing) {
  // A folder passes for a picture by its name, but cannot be copied as a file.
  const fs::path folder = db.dir() / "album.png";
  fs::create_directories(folder);
  // The expected text is built from the standard library's own message for errc::invalid_argument,
  // so it matches the platform's wording.
  EXPECT_EQ(set(folder).error(), "could not copy image: " + std::make_error_code(std::errc::invalid_argument).message());
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(DeckCovers, SetReplacesTheOldCopyAndClearRemovesIt) {
  const Reply first = set(picture("Cover.JPEG"));
  ASSERT_TRUE(first.ok) << first.json;
  const std::string path = first.value();
  EXPECT_EQ(fs::path(path).parent_path(), covers);
  // rfind(..., 0) == 0 is a prefix test: the copy's name must begin with deck_<id>_.
  EXPECT_EQ(fs::path(path).filename().string().rfind("deck_" + sid + "_", 0), 0u);
  // The source's ".JPEG" is stored lower-cased.
  EXPECT_EQ(fs::path(path).extension(), ".jpeg");
  EXPECT_EQ(stored(), path);

  // A sentinel timestamp lets the next set prove that it refreshes updated_at.
  db.exec("UPDATE decks SET updated_at = 'then'");
  const Reply second = set(picture("other.webp"));
  ASSERT_TRUE(second.ok);
  // Only the second copy is left, so replacing a cover deleted the first copy.
  EXPECT_EQ(files(), std::vector<std::string>{fs::path(second.value().get<std::string>()).filename().string()});
  EXPECT_NE(db.text("SELECT updated_at FROM decks"), "then");

  ASSERT_TRUE(db.call("clear_deck_cover", R"({"deckId":)" + sid + "}").ok);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(stored(), std::nullopt);
  // Clearing a deck that has no cover still succeeds and replies null.
  EXPECT_EQ(db.call("clear_deck_cover", R"({"deckId":)" + sid + "}").json, "null");
}

TEST_F(DeckCovers, NeverDeletesFilesOutsideTheCoverFolder) {
  const fs::path outside = picture("precious.png");
  fs::create_directories(covers);
  fs::create_symlink(outside, covers / "link.png");
  // The three planted paths are the outside file itself, a symlink inside the folder that points
  // out of it, and a path that climbs out of the folder through "..".
  for (const fs::path& planted : {outside, covers / "link.png", covers / ".." / "precious.png"}) {
    db.exec("UPDATE decks SET cover_image = '" + planted.string() + "'");
    ASSERT_TRUE(set(picture("new.gif")).ok);
    EXPECT_TRUE(fs::exists(outside)) << planted;
    // The path is planted again because the set above replaced it with the new cover.
    db.exec("UPDATE decks SET cover_image = '" + planted.string() + "'");
    ASSERT_TRUE(db.call("clear_deck_cover", R"({"deckId":)" + sid + "}").ok);
    ASSERT_TRUE(db.call("delete_deck", R"({"deckId":999})").ok);
    EXPECT_TRUE(fs::exists(outside)) << planted;
  }
  db.exec("UPDATE decks SET cover_image = '" + outside.string() + "'");
  ASSERT_TRUE(db.call("delete_deck", R"({"deckId":)" + sid + "}").ok);
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace cv::test
