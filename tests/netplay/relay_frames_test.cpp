/*
 * Tests the JSON frames exchanged with the relay. relay_frame_json writes client frames and
 * parse_client_frame reads them back. server_frame_json writes server frames and
 * parse_server_frame reads them; its first argument says whether the socket message was text.
 * Every frame is an object tagged by "t", and server frames may also be an array with the tag
 * first. Each reader answers nullopt for anything it refuses.
 */
#include <gtest/gtest.h>

#include "netplay/relay_frames.h"

namespace {

using namespace cv::netplay;

TEST(RelayFrames, ClientFramesAreWrittenCompactInDeclarationOrder) {
  // Members follow the tag in declaration order, and quotes inside strings are escaped. A Data
  // frame without a target leaves "to" out entirely, and targets 0 and 255 mark the ends of the
  // seat range a frame can name.
  const std::pair<ClientFrame, std::string> cases[] = {
      {client::Host{1, ""}, R"({"t":"host","v":1,"token":""})"},
      {client::Host{2, "tok\"en"}, R"({"t":"host","v":2,"token":"tok\"en"})"},
      {client::Join{2, "", "K7Q2M"}, R"({"t":"join","v":2,"token":"","code":"K7Q2M"})"},
      {client::Data{R"({"type":"ping"})", std::nullopt}, R"({"t":"data","payload":"{\"type\":\"ping\"}"})"},
      {client::Data{"x", 0}, R"({"t":"data","payload":"x","to":0})"},
      {client::Data{"x", 255}, R"({"t":"data","payload":"x","to":255})"},
      {client::Bye{}, R"({"t":"bye"})"},
  };
  for (const auto& [frame, json] : cases) {
    EXPECT_EQ(relay_frame_json(frame), json);
    // The relay reads back exactly what was written.
    EXPECT_EQ(parse_client_frame(json), frame) << json;
  }
}

TEST(RelayFrames, ServerFramesAreReadStrictly) {
  using F = std::optional<ServerFrame>;
  // Optional members may be missing or null. Unknown members, such as peers on hosting, are
  // ignored. A required member (code, payload or message) must be present and be a string. Seat
  // numbers must be integers in 0..255, so 256, −1, 1.0 and "1" all fail, and every peers entry
  // must fit that range too.
  const std::pair<const char*, F> cases[] = {
      {R"({"t":"hosting","code":"K7Q2M"})", server::Hosting{"K7Q2M", {}, {}}},
      {R"({"code":"K7Q2M","seats":4,"t":"hosting","seat":0})", server::Hosting{"K7Q2M", 0, 4}},
      {R"({"t":"hosting","code":"A","peers":[0,1],"seat":null})", server::Hosting{"A", {}, {}}},
      {R"({"t":"hosting"})", std::nullopt},
      {R"({"t":"hosting","code":null})", std::nullopt},
      {R"({"t":"hosting","code":7})", std::nullopt},
      {R"({"t":"joined"})", server::Joined{}},
      {R"({"t":"joined","seat":1,"peers":[0,2],"seats":4})", server::Joined{1, std::vector<uint8_t>{0, 2}, 4}},
      {R"({"t":"joined","seat":1,"peers":[0,300]})", std::nullopt},
      {R"({"t":"joined","peers":{"0":1}})", std::nullopt},
      {R"({"t":"peer_joined","seat":3})", server::PeerJoined{3}},
      {R"({"t":"peer_left","seat":2,"reason":"bye"})", server::PeerLeft{2}},
      {R"({"t":"peer_left","seat":256})", std::nullopt},
      {R"({"t":"peer_left","seat":-1})", std::nullopt},
      {R"({"t":"peer_left","seat":1.5})", std::nullopt},
      {R"({"t":"peer_left","seat":1.0})", std::nullopt},
      {R"({"t":"peer_left","seat":"1"})", std::nullopt},
      {R"({"t":"data","payload":"{}","from":1})", server::Data{"{}", 1}},
      {R"({"t":"data","from":1})", std::nullopt},
      {R"({"t":"data","payload":"a","payload":"b"})", std::nullopt},
      {R"({"t":"error","message":"no"})", server::Error{"no", {}}},
      {R"({"t":"error","message":"no","code":null})", server::Error{"no", {}}},
      {R"({"t":"error","message":"no","code":"unauthorized"})", server::Error{"no", "unauthorized"}},
      {R"({"t":"error","code":"unauthorized"})", std::nullopt},
      // The tag: exactly once, a string, one of the six, case and blanks count.
      {R"({"t":"Joined"})", std::nullopt},
      {R"({"t":"welcome"})", std::nullopt},
      {R"({"t":" joined"})", std::nullopt},
      {R"({"t":"joined","t":"joined"})", std::nullopt},
      {R"({"t":1})", std::nullopt},
      {R"({"seat":1})", std::nullopt},
      // Positional form: the tag, then the members in order.
      {R"(["peer_joined",3])", server::PeerJoined{3}},
      {R"(["peer_joined"])", server::PeerJoined{}},
      {R"(["hosting"])", std::nullopt},
      {R"(["hosting","K",null,4])", server::Hosting{"K", {}, 4}},
      {R"(["peer_left",1,2])", std::nullopt},
      {R"(["error","no","unauthorized"])", server::Error{"no", "unauthorized"}},
      {R"([])", std::nullopt},
      // Not one JSON value.
      {R"( {"t":"joined"} )", server::Joined{}},
      {R"({"t":"joined"} x)", std::nullopt},
      {R"({"t":"joined")", std::nullopt},
      {"", std::nullopt},
      {R"("joined")", std::nullopt},
  };
  // Each case reads its text as a text message; nullopt marks a frame that must be refused.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_server_frame(true, text), expected) << text;
  // The same frame sent as a binary message is refused, whatever it holds.
  EXPECT_EQ(parse_server_frame(false, R"({"t":"joined"})"), std::nullopt) << "a binary message";
  // Two hundred levels of nested arrays must be refused rather than read.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(parse_server_frame(true, deep), std::nullopt);
}

// Absent optional members are left out rather than written as null. A peers list that is present
// but empty is still written as []. Each written frame must also parse back into the same frame.
TEST(RelayFrames, ServerFramesLeaveOutWhatIsAbsent) {
  // A two-player room's frames carry no seats at all.
  const std::pair<ServerFrame, std::string> cases[] = {
      {server::Hosting{"ABC234", {}, {}}, R"({"t":"hosting","code":"ABC234"})"},
      {server::Hosting{"ABC234", 0, 4}, R"({"t":"hosting","code":"ABC234","seat":0,"seats":4})"},
      {server::Joined{}, R"({"t":"joined"})"},
      {server::Joined{2, std::vector<uint8_t>{0, 1}, 4}, R"({"t":"joined","seat":2,"peers":[0,1],"seats":4})"},
      {server::Joined{1, std::vector<uint8_t>{}, 4}, R"({"t":"joined","seat":1,"peers":[],"seats":4})"},
      {server::PeerJoined{}, R"({"t":"peer_joined"})"},
      {server::PeerLeft{3}, R"({"t":"peer_left","seat":3})"},
      {server::Data{"p", {}}, R"({"t":"data","payload":"p"})"},
      {server::Data{"p", 2}, R"({"t":"data","payload":"p","from":2})"},
      {server::Error{"gone", {}}, R"({"t":"error","message":"gone"})"},
      {server::Error{"who?", "unauthorized"}, R"({"t":"error","message":"who?","code":"unauthorized"})"},
  };
  for (const auto& [frame, json] : cases) {
    EXPECT_EQ(server_frame_json(frame), json);
    EXPECT_EQ(parse_server_frame(true, json), frame) << json;
  }
}

TEST(RelayFrames, TheRelayRefusesMalformedClientFrames) {
  // The v member must be an integer that fits in 32 unsigned bits, and join needs a string code.
  // The tag is case-sensitive, and server tags such as hosting are not valid client frames.
  const char* refused[] = {
      R"({"t":"host"})",                              // no v
      R"({"t":"host","v":-1,"token":""})",            // v out of range
      R"({"t":"host","v":4294967296,"token":""})",    // past 32 bits
      R"({"t":"host","v":"1"})",                      // v not a number
      R"({"t":"join","v":1,"token":""})",             // no code
      R"({"t":"join","v":1,"code":5})",               // code not a string
      R"({"t":"data"})",                              // no payload
      R"({"t":"data","payload":"x","to":256})",       // to past a seat number
      R"({"t":"data","payload":{"type":"ping"}})",    // payload not text
      R"({"t":"Bye"})",
      R"({"t":"hosting","code":"X"})",                // a server frame
      R"(not json)",
  };
  for (const char* text : refused) EXPECT_EQ(parse_client_frame(text), std::nullopt) << text;
  // Missing tokens read as empty; a null target is no target; unknown members are skipped.
  EXPECT_EQ(parse_client_frame(R"({"t":"host","v":2})"), ClientFrame(client::Host{2, ""}));
  EXPECT_EQ(parse_client_frame(R"({"t":"data","payload":"x","to":null,"extra":[1]})"),
            ClientFrame(client::Data{"x", std::nullopt}));
}

}  // namespace
