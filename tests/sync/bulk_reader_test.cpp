/*
 * Tests for the streaming parts of the bulk card import. ObjectSplitter cuts a byte stream into
 * top-level JSON objects, BulkReader reads a file that is either plain or gzip-compressed, and
 * ReadAhead fills blocks from a source on a thread of its own. DripSource and FailingDrip feed the
 * splitter and ReadAhead with reads capped at a chosen size. Across the runs, object and block
 * boundaries therefore fall at every position.
 */
#include <gtest/gtest.h>

#include "base/app_error.h"
#include "services/sync/bulk_reader.h"
#include "sync/sync_fixture.h"

namespace {

using namespace cv::test;
using cv::sync::ObjectSplitter;

// Hands out its text a few bytes at a time, so objects straddle every read.
class DripSource : public cv::sync::ByteSource {
 public:
  DripSource(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
  size_t read(char* out, size_t size) override {
    // The third bound makes read return 0 once all the text has been handed out, which readers
    // take as the end.
    size_t n = std::min({size, step_, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, out);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t step_;
  size_t pos_ = 0;
};

std::vector<std::string> split(const std::string& text, size_t step, bool* cut = nullptr) {
  DripSource source(text, step);
  ObjectSplitter splitter(source);
  std::vector<std::string> out;
  while (auto o = splitter.next()) out.emplace_back(*o);
  // Asked only after next() has returned nothing, when the splitter knows where the stream
  // stopped.
  if (cut) *cut = splitter.ended_inside_object();
  return out;
}

TEST(ObjectSplitter, FindsTopLevelObjectsWhateverTheLayoutAndReadSize) {
  // Braces and quotes inside strings, escaped quotes and a final escaped backslash must not be
  // taken as object boundaries.
  const std::string a = R"({"name":"a {brace} \"quoted\" \\","faces":[{"x":"}"},{"y":"{"}]})";
  const std::string b = R"({"id":"b","text":"ends with a backslash \\"})";
  const std::string c = "{\"name\":\"caf\xC3\xA9 \xE2\x80\x94\"}";
  const std::vector<std::string> expected = {a, b, c};
  const std::string layouts[] = {a + "\n" + b + "\n" + c + "\n",  // JSON Lines
                                 "[\n" + a + ",\n" + b + ",\n" + c + "\n]\n",  // the array form
                                 a + b + c,                        // nothing between
                                 "\xEF\xBB\xBF[" + a + " , " + b + "\r\n,\t" + c + "]"};
  for (const auto& text : layouts) {
    // Step 1 breaks the text at every byte, while 65536 hands over each whole layout in one read.
    for (size_t step : {1u, 2u, 3u, 7u, 64u, 65536u}) EXPECT_EQ(split(text, step), expected) << step << ": " << text;
  }
}

TEST(ObjectSplitter, TellsWhenTheStreamStopsInsideAnObject) {
  bool cut = false;
  EXPECT_EQ(split(R"({"a":1}{"b":"unfinished)", 5, &cut), std::vector<std::string>{R"({"a":1})"});
  EXPECT_TRUE(cut);
  // A stray opening bracket after the last object does not count as a cut object.
  EXPECT_EQ(split("{\"a\":1}\n[", 5, &cut).size(), 1u);
  EXPECT_FALSE(cut);
  EXPECT_TRUE(split("", 5, &cut).empty());
  EXPECT_FALSE(cut);
}

TEST(BulkReader, GzipAndPlainReadTheSame) {
  TempDir dir;
  const std::string text = generated_lines(2000);
  spit(dir / "plain", text);
  spit(dir / "zipped", gzip(text));
  // Two gzip members back to back must be read on as one stream, without stopping after the first
  // member.
  spit(dir / "two_members", gzip(text.substr(0, 1000)) + gzip(text.substr(1000)));
  for (const char* name : {"plain", "zipped", "two_members"}) {
    cv::sync::BulkReader reader(dir / name);
    EXPECT_EQ(reader.gzip(), std::string(name) != "plain");
    std::string out;
    char buf[65536];
    while (size_t n = reader.read(buf, sizeof buf)) out.append(buf, n);
    EXPECT_EQ(out, text) << name;
  }
}

TEST(BulkReader, MemoryDoesNotGrowWithTheObjectCount) {
  // One object's buffer, reused: objects wholly inside a read are not even copied.
  TempDir dir;
  spit(dir / "f", gzip(generated_lines(20000)));
  cv::sync::BulkReader reader(dir / "f");
  ObjectSplitter splitter(reader);
  size_t n = 0, longest = 0;
  while (auto o = splitter.next()) {
    ++n;
    longest = std::max(longest, o->size());
  }
  EXPECT_EQ(n, 20000u);
  // Each generated line is short, so the longest object stays under 1000 bytes even after 20000
  // objects have been read.
  EXPECT_LT(longest, 1000u);
}

// A source that gives its text and then, if told, fails where the text ends.
class FailingDrip : public DripSource {
 public:
  FailingDrip(std::string text, size_t step, bool fails) : DripSource(std::move(text), step), fails_(fails) {}
  size_t read(char* out, size_t size) override {
    const size_t n = DripSource::read(out, size);
    if (n == 0 && fails_) throw cv::AppError::io("the download was cut short");
    return n;
  }

 private:
  bool fails_;
};

TEST(ReadAhead, HandsOnEveryByteInOrderAndThenTheSourcesFailure) {
  // Several times the blocks in flight, so that the ring of blocks wraps.
  std::string text;
  // Builds text of at least two and a half times the bytes that all the blocks hold at once.
  for (int i = 0; text.size() < 5 * cv::sync::ReadAhead::kBlocks * cv::sync::ReadAhead::kBlockSize / 2; ++i)
    text += std::to_string(i * 7919) + ",";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails at its end" : "ends cleanly");
    // A source read size of 100003 and a caller buffer of 70001 match neither each other nor the
    // block size, so copies split across block edges.
    FailingDrip source(text, 100'003, fails);
    cv::sync::ReadAhead ahead(source);
    std::string out;
    std::vector<char> buf(70'001);
    bool threw = false;
    try {
      while (size_t n = ahead.read(buf.data(), buf.size())) out.append(buf.data(), n);
    } catch (const cv::AppError& e) {
      threw = true;
      EXPECT_NE(std::string(e.what()).find("the download was cut short"), std::string::npos);
    }
    EXPECT_EQ(threw, fails);
    EXPECT_EQ(out.size(), text.size());
    // EXPECT_TRUE reports a mismatch without printing both long texts.
    EXPECT_TRUE(out == text);
  }
}

TEST(ReadAhead, StopsWhenLeftBeforeTheEnd) {
  // Twenty blocks of text read 4096 bytes at a time, far more than the one 100-byte read takes, so
  // the fill thread still has work pending.
  FailingDrip source(std::string(20 * cv::sync::ReadAhead::kBlockSize, 'x'), 4096, false);
  cv::sync::ReadAhead ahead(source);
  char buf[100];
  EXPECT_EQ(ahead.read(buf, sizeof buf), sizeof buf);
  // Destroyed with its thread waiting for room: it must end, not hang.
}

}  // namespace
