/*
 * Tests the netplay wire format, its clamping and its room codes. read_net_message returns either
 * a message or an error text, and write_net_message produces text that the writer tests feed back
 * through the reader. The clamping tests pass already-read messages, boards and decks through the
 * sanitize functions and truncate_chars, then compare them with the cut values. Room codes map an
 * IPv4 address and port to a ten-character code and back. parse_room_code also accepts the dotted
 * address with a port.
 */
#include <gtest/gtest.h>

#include <random>

#include "netplay/clamp.h"
#include "netplay/protocol.h"
#include "netplay/room_code.h"

namespace {

using namespace cv::netplay;

// Records a failed read together with the input and the reader's error. It then returns a Ping, so
// the caller's comparison fails on its own instead of dereferencing an empty optional.
NetMessage read_ok(const std::string& text) {
  auto r = read_net_message(text);
  EXPECT_TRUE(r.message.has_value()) << text << " → " << r.error;
  return r.message.value_or(NetMessage(msg::Ping{}));
}

// Builds depth opening brackets followed by as many closing ones. Used as the value of a member
// inside the outer object, it adds one level. So nested(126) gives 127 levels, the deepest
// accepted, and nested(127) gives 128, which the reader refuses.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Life 20, hand 7, library 53, one tapped battlefield card with two counters, and one exile card.
// The "card defaults" case below writes the battlefield card without face_down and the exile card
// as a two-element array. Both read into this board only if missing flags default to false and
// counters to 0.
const PublicBoard kBoard{20, 7, 53, {{"abc-1", "Llanowar Elves", true, false, 2}}, {}, {{"x", "Exiled", false, false, 0}}, {}};

TEST(WireReader, AcceptsEveryFormTheWireAllows) {
  struct Case {
    const char* what;
    std::string text;
    NetMessage expected;
  };
  const NetDeck deck{"Elves", "modern", {{"id1", "Llanowar Elves", 4, "mainboard"}}};
  // Each case pairs text with the message it must read as. The tag may come after other members. A
  // message may also be an array with the tag first and the members in order. Unknown members are
  // skipped even when repeated, and a protocol number other than 1 is still read rather than
  // refused.
  const Case cases[] = {
      {"tag after the member", R"({"text":"hi","type":"chat"})", msg::Chat{"hi"}},
      {"positional chat", R"(["chat","hi"])", msg::Chat{"hi"}},
      {"positional hello with null deck", R"(["hello",1,"Ann",null])", msg::Hello{1, "Ann", std::nullopt}},
      {"hello without deck", R"({"type":"hello","protocol":1,"player":"Ann"})", msg::Hello{1, "Ann", std::nullopt}},
      {"hello with null deck", R"({"type":"hello","protocol":1,"player":"Ann","deck":null})",
       msg::Hello{1, "Ann", std::nullopt}},
      {"welcome with a positional deck", R"({"type":"welcome","protocol":1,"player":"B","deck":["Elves","modern",[["id1","Llanowar Elves",4,"mainboard"]]]})",
       msg::Welcome{1, "B", deck}},
      {"hello of another version is read", R"({"type":"hello","protocol":2,"player":"A"})", msg::Hello{2, "A", std::nullopt}},
      {"ping with other members", R"({"type":"ping","x":[1,{"y":2}],"x":3})", msg::Ping{}},
      {"positional ping", R"(["ping"])", msg::Ping{}},
      {"pong", R"({"type":"pong"})", msg::Pong{}},
      {"unknown member skipped, even twice", R"({"type":"chat","text":"t","mood":1,"mood":"x"})", msg::Chat{"t"}},
      {"bye", R"({"type":"bye","reason":"gone"})", msg::Bye{"gone"}},
      {"signal", R"({"type":"signal","payload":"{\"sdp\":1}"})", msg::Signal{R"({"sdp":1})"}},
      {"blanks around the value", " \t{\"type\":\"pong\"}\r\n ", msg::Pong{}},
      {"card defaults", R"({"type":"board","board":{"life":20,"hand_count":7,"library_count":53,"battlefield":[{"id":"abc-1","name":"Llanowar Elves","tapped":true,"counters":2}],"graveyard":[],"exile":[["x","Exiled"]],"command":[]}})",
       msg::Board{kBoard}},
      {"positional card of three", R"(["board",[0,0,0,[["i","n",true]],[],[],[]]])",
       msg::Board{{0, 0, 0, {{"i", "n", true, false, 0}}, {}, {}, {}}}},
      {"life far out of range is read", R"({"type":"board","board":[1000000,0,0,[],[],[],[]]})",
       msg::Board{{1000000, 0, 0, {}, {}, {}, {}}}},
      {"extreme integers", R"({"type":"board","board":[-9223372036854775808,9223372036854775807,0,[],[],[],[]]})",
       msg::Board{{INT64_MIN, INT64_MAX, 0, {}, {}, {}, {}}}},
      {"127 levels deep", R"({"type":"ping","x":)" + nested(126) + "}", msg::Ping{}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.text), c.expected) << c.what;
}

TEST(WireReader, RefusesEverythingElse) {
  // Every case must fail with a non-empty error. A positional hello needs its deck slot even when
  // that slot is null, while the object form may leave deck out. A repeated tag or known member is
  // refused, unlike a repeated unknown member. Numbers must be written as integers, so 20.0 and
  // 2e1 fail, and protocol must fit in 32 unsigned bits.
  const std::pair<const char*, std::string> cases[] = {
      {"positional hello without deck", R"(["hello",1,"Ann"])"},
      {"hello without player", R"({"type":"hello","protocol":1})"},
      {"capital tag", R"({"type":"Chat","text":"x"})"},
      {"unknown tag", R"({"type":"shout","text":"x"})"},
      {"numeric tag", R"({"type":5})"},
      {"no tag", R"({"text":"x"})"},
      {"tag twice", R"({"type":"chat","type":"chat","text":"x"})"},
      {"member twice", R"({"type":"chat","text":"a","text":"b"})"},
      {"positional ping with more", R"(["ping",1])"},
      {"empty array", "[]"},
      {"not an object", R"("chat")"},
      {"number", "5"},
      {"protocol -1", R"({"type":"hello","protocol":-1,"player":"A"})"},
      {"protocol 2^32", R"({"type":"hello","protocol":4294967296,"player":"A"})"},
      {"life 20.0", R"({"type":"board","board":[20.0,0,0,[],[],[],[]]})"},
      {"life 2e1", R"({"type":"board","board":[2e1,0,0,[],[],[],[]]})"},
      {"life past i64", R"({"type":"board","board":[9223372036854775808,0,0,[],[],[],[]]})"},
      {"tapped as a string", R"({"type":"board","board":[0,0,0,[{"id":"i","name":"n","tapped":"true"}],[],[],[]]})"},
      {"one bad card refuses the board", R"(["board",[0,0,0,[["a","b"],["c"]],[],[],[]]])"},
      {"card with too many elements", R"(["board",[0,0,0,[["a","b",false,false,0,1]],[],[],[]]])"},
      {"deck line without category", R"({"type":"hello","protocol":1,"player":"A","deck":{"name":"d","format":"f","cards":[{"id":"i","name":"n","qty":1}]}})"},
      {"null text", R"({"type":"chat","text":null})"},
      {"trailing character", R"({"type":"pong"}x)"},
      {"two values", R"({"type":"pong"} {"type":"pong"})"},
      {"128 levels deep", R"({"type":"ping","x":)" + nested(127) + "}"},
      {"not JSON", "hello"},
      {"blank", ""},
  };
  for (const auto& [what, text] : cases) {
    auto r = read_net_message(text);
    EXPECT_FALSE(r.message.has_value()) << what;
    EXPECT_FALSE(r.error.empty()) << what;
  }
}

TEST(WireReader, ReadsTheArrayFormOfRecordsElementByElement) {
  // The records nested in a message, each given as an array: the first bad
  // element is the answer, and a length is judged only once the elements read.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["board",[1.5]])", "invalid type: floating point `1.5`, expected i64"},
      {R"(["board",[20,0,0,[],[],[]]])", "invalid length 6, expected struct PublicBoard with 7 elements"},
      {R"(["board",[20,0,0,[],[],[],[],[]]])", "invalid length 8, expected fewer elements in array"},
      {R"(["board",[20,0,0,[["a"]],[],[],[]]])", "invalid length 1, expected struct PublicCard with 5 elements"},
      {R"(["board",[20,0,0,[[7]],[],[],[]]])", "invalid type: integer `7`, expected a string"},
      {R"(["board",[20,0,0,[["a","b",false,false,0,1]],[],[],[]]])", "invalid length 6, expected fewer elements in array"},
      {R"(["board",[20,0,0,[["a","b",false,false,0.5,1]],[],[],[]]])", "invalid type: floating point `0.5`, expected i64"},
      {R"(["hello",1,"A",["d","f"]])", "invalid length 2, expected struct NetDeck with 3 elements"},
      {R"(["hello",1,"A",[false]])", "invalid type: boolean `false`, expected a string"},
      {R"(["hello",1,"A",["d","f",[],"x"]])", "invalid length 4, expected fewer elements in array"},
      {R"(["hello",1,"A",["d","f",[["i","n",1.5]]]])", "invalid type: floating point `1.5`, expected i64"},
      {R"(["hello",1,"A",["d","f",[["i","n",2,"main","x"]]]])", "invalid length 5, expected fewer elements in array"},
  };
  // The error text is compared exactly, so any change to the reader's wording has to be mirrored
  // here.
  for (const auto& [text, error] : cases) {
    auto r = read_net_message(text);
    EXPECT_FALSE(r.message.has_value()) << text;
    EXPECT_EQ(r.error, error) << text;
  }
}

TEST(WireWriter, WritesCompactObjectsThatReadBack) {
  // The deck holds quotes, non-ASCII letters, a newline in a card name and a negative quantity.
  // The writer does not clamp, so the reader must return exactly this deck.
  const NetDeck deck{"Élan \"deck\"", "legacy", {{"id-1", "Ærath\nline", -2, "commander"}}};
  const NetMessage messages[] = {
      msg::Hello{1, "Ann", deck}, msg::Welcome{7, "Bo", std::nullopt}, msg::Chat{"tab\there ✓"},
      msg::Board{kBoard},         msg::Signal{""},                        msg::Ping{},
      msg::Pong{},                msg::Bye{"left the session"},
  };
  for (const auto& m : messages) {
    const std::string text = write_net_message(m);
    // The newline inside the card name must come out escaped, so each written message fits on a
    // single line.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(read_ok(text), m) << text;
  }
  // Members are written with the tag first and the rest in declaration order. An absent deck in
  // Welcome is written as null rather than left out.
  EXPECT_EQ(write_net_message(msg::Chat{"hi"}), R"({"type":"chat","text":"hi"})");
  EXPECT_EQ(write_net_message(msg::Welcome{1, "B", std::nullopt}),
            R"({"type":"welcome","protocol":1,"player":"B","deck":null})");
  EXPECT_EQ(write_net_message(msg::Ping{}), R"({"type":"ping"})");
  EXPECT_EQ(write_public_board({1, 2, 3, {{"i", "n", false, true, -4}}, {}, {}, {}}),
            R"({"life":1,"hand_count":2,"library_count":3,"battlefield":[{"id":"i","name":"n","tapped":false,)"
            R"("face_down":true,"counters":-4}],"graveyard":[],"exile":[],"command":[]})");
}

// Concatenates n copies of s; with n = 0 it returns an empty string.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Gives n plain cards with ids id-0, id-1 and so on, so the id of the last card kept after a cut
// shows where the cut fell.
std::vector<PublicCard> cards(size_t n) {
  std::vector<PublicCard> out;
  for (size_t i = 0; i < n; ++i) out.push_back({"id-" + std::to_string(i), "c", false, false, 0});
  return out;
}

TEST(Clamping, CutsClampsAndHides) {
  const std::string two_byte = "é";
  struct TextCase {
    const char* what;
    NetMessage in;
    NetMessage out;
  };
  // Text limits: chat 2000, player names 64, bye reason 64. Names are counted in code points, so
  // 64 two-byte letters (128 bytes) pass. A signal is never cut partway: one byte over 131072
  // empties it entirely.
  const TextCase texts[] = {
      {"chat of 2000 passes", msg::Chat{repeat("a", 2000)}, msg::Chat{repeat("a", 2000)}},
      {"chat of 2001 loses one", msg::Chat{repeat("a", 2001)}, msg::Chat{repeat("a", 2000)}},
      {"64 two-byte letters pass", msg::Hello{1, repeat(two_byte, 64), std::nullopt},
       msg::Hello{1, repeat(two_byte, 64), std::nullopt}},
      {"65 two-byte letters lose one", msg::Welcome{1, repeat(two_byte, 65), std::nullopt},
       msg::Welcome{1, repeat(two_byte, 64), std::nullopt}},
      {"protocol kept", msg::Hello{7, "a", std::nullopt}, msg::Hello{7, "a", std::nullopt}},
      {"signal of exactly the limit", msg::Signal{repeat("s", 131072)}, msg::Signal{repeat("s", 131072)}},
      {"signal one byte over", msg::Signal{repeat("s", 131073)}, msg::Signal{""}},
      {"bye reason", msg::Bye{repeat("r", 70)}, msg::Bye{repeat("r", 64)}},
      {"ping", msg::Ping{}, msg::Ping{}},
      {"pong", msg::Pong{}, msg::Pong{}},
  };
  for (const auto& c : texts) EXPECT_EQ(sanitize_net_message(c.in), c.out) << c.what;

  struct BoardCase {
    int64_t life, hand, library;
    int64_t want_life, want_hand, want_library;
  };
  // Board numbers are clamped: life to −9999..9999, hand to 0..400, library to 0..1000. For
  // example, {−20000, 900, −3} becomes {−9999, 400, 0}, and values already in range pass
  // unchanged.
  const BoardCase numbers[] = {{-10000, -5, -3, -9999, 0, 0}, {10000, 401, 5000, 9999, 400, 1000},
                               {-20000, 900, -3, -9999, 400, 0}, {20, 7, 60, 20, 7, 60}};
  for (const auto& c : numbers) {
    auto b = sanitize_public_board({c.life, c.hand, c.library, {}, {}, {}, {}});
    EXPECT_EQ(std::tie(b.life, b.hand_count, b.library_count), std::tie(c.want_life, c.want_hand, c.want_library));
  }

  // The 450 battlefield cards are cut to the first 400, so the last one kept is id-399.
  PublicBoard board{0, 0, 0, cards(450), {}, {}, {}};
  board.graveyard = {{"0dcb0b57-0f63-4e14-a2d7-e7b9aa4fa6a3", "Secret", true, true, 1000},
                     {repeat("x", 70), repeat("n", 70), false, false, -1000},
                     {"../../etc/passwd", "Path", false, false, 0},
                     {"a/b", "Slash", false, false, 0}};
  const PublicBoard out = sanitize_public_board(board);
  EXPECT_EQ(out.battlefield.size(), 400u);
  EXPECT_EQ(out.battlefield.back().id, "id-399");
  // A face-down card loses its id, its name shows as "Face-down card", and counters clamp to ±999.
  // Ids and names longer than 64 characters are cut. An id containing a slash is emptied, but the
  // card's name is kept.
  const std::vector<PublicCard> want = {{"", "Face-down card", true, true, 999},
                                        {repeat("x", 64), repeat("n", 64), false, false, -999},
                                        {"", "Path", false, false, 0},
                                        {"", "Slash", false, false, 0}};
  EXPECT_EQ(out.graveyard, want);

  // Deck limits: name and format are cut to 64 characters, the deck keeps at most 1000 cards,
  // quantities clamp to 0..999 and card names are cut to 64. A 100-character card id and an
  // unknown category pass unchanged, while the id ".." is emptied.
  NetDeck deck{repeat("d", 65), repeat("f", 65), {}};
  for (int i = 0; i < 1500; ++i) deck.cards.push_back({"id" + std::to_string(i), "n", 1, "mainboard"});
  deck.cards[0] = {repeat("i", 100), repeat("n", 65), -3, "weird board"};
  deck.cards[1].qty = 5000;
  deck.cards[2].id = "..";
  const NetDeck d = sanitize_net_deck(deck);
  EXPECT_EQ(d.name.size(), 64u);
  EXPECT_EQ(d.format.size(), 64u);
  EXPECT_EQ(d.cards.size(), 1000u);
  EXPECT_EQ(d.cards[0], (NetCard{repeat("i", 100), repeat("n", 64), 0, "weird board"}));
  EXPECT_EQ(d.cards[1].qty, 999);
  EXPECT_EQ(d.cards[2].id, "");
}

TEST(Clamping, TruncatesByCodePoints) {
  // The emoji takes four bytes but counts as one code point. A limit of 2 therefore keeps "a" and
  // the whole emoji, never a part of its bytes.
  EXPECT_EQ(truncate_chars("a😀b", 2), "a😀");
  EXPECT_EQ(truncate_chars("a😀b", 3), "a😀b");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("abc", 0), "");
}

TEST(RoomCodes, Examples) {
  const uint32_t home = (192u << 24) | (168u << 16) | (1u << 8) | 23u;
  // The largest address with port 65535 encodes as 7ZZZZ-ZZZZZ, and address 0 with port 1 as
  // 00000-00001. Ten characters hold 48 bits of address and port, so the first character carries
  // only its top three values.
  const std::pair<LanEndpoint, const char*> encoded[] = {
      {{home, 47777}, "60N00-HFEN1"},
      {{(10u << 24) | 5u, 47777}, "0A000-0BEN1"},
      {{0xFFFFFFFFu, 65535}, "7ZZZZ-ZZZZZ"},
      {{0, 1}, "00000-00001"},
  };
  for (const auto& [e, code] : encoded) EXPECT_EQ(encode_room_code(e), code);

  // Parsing ignores case, blanks, and the dash or dot between the halves. A leading Z reads like
  // 7. A code whose last half is 00000 carries port 0 and is refused, though a dotted address
  // ending in :0 is accepted. Letters outside the code alphabet, such as O and U, and wrong
  // lengths fail. The dotted form needs four octets without leading zeros and a port of at most
  // 65535. Host names and bracketed IPv6 are refused.
  const std::pair<const char*, std::optional<LanEndpoint>> parsed[] = {
      {"60N00-HFEN1", LanEndpoint{home, 47777}},
      {"60n00-hfen1", LanEndpoint{home, 47777}},
      {"60N00HFEN1", LanEndpoint{home, 47777}},
      {"  60N 00 HF EN1  ", LanEndpoint{home, 47777}},
      {"60N00.HFEN1", LanEndpoint{home, 47777}},
      {"Z0N00-HFEN1", parse_room_code("70N00-HFEN1")},
      {"192.168.1.23:47777", LanEndpoint{home, 47777}},
      {"192.168.1.23 : 47777", LanEndpoint{home, 47777}},
      {"192.168.1.23:+47777", LanEndpoint{home, 47777}},
      {"192.168.1.23:0", LanEndpoint{home, 0}},
      {"192.168.1.23:-1", LanEndpoint{(41u << 24) | (16u << 16) | (76u << 8) | 128u, 34913}},
      {"00000-00000", std::nullopt},
      {"ABCDE-00000", std::nullopt},
      {"60N00-HFEN1I", std::nullopt},
      {"60N0O-HFEN1", std::nullopt},
      {"6ON00-HFEU1", std::nullopt},
      {"60N00-HFEN", std::nullopt},
      {"192.168.1.23:65536", std::nullopt},
      {"localhost:47777", std::nullopt},
      {"[::1]:47777", std::nullopt},
      {"192.168.1.23", std::nullopt},
      {"192.168.01.23:47777", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : parsed) EXPECT_EQ(parse_room_code(text), want) << text;
}

TEST(RoomCodes, EveryAddressAndPortComesBack) {
  // A fixed seed keeps the 20000 endpoints the same on every run. Ports are drawn from 1..65535
  // because a code with port 0 does not parse. Both the code and endpoint_text's dotted form must
  // give the same endpoint back.
  std::mt19937_64 rng(17);
  for (int i = 0; i < 20000; ++i) {
    const LanEndpoint e{static_cast<uint32_t>(rng()), static_cast<uint16_t>(1 + rng() % 65535)};
    const std::string code = encode_room_code(e);
    ASSERT_EQ(parse_room_code(code), e) << code;
    ASSERT_EQ(parse_room_code(endpoint_text(e)), e) << endpoint_text(e);
  }
}

}  // namespace
