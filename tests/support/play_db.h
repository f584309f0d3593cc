#pragma once

// The catalogue database of a test with a netplay session of its own and a
// dispatcher for the play commands. Each test registers the groups it calls.

#include <string>

#include "cards/catalogue_fixture.h"
#include "netplay/session.h"
#include "support/event_recorder.h"

namespace cv::test {

class PlayDb : public CatalogueDb {
 public:
  PlayDb() {
    netplay::LanOptions o;
    o.listen_address = o.probe_target = "127.0.0.1";
    o.port = 0;
    net_.set_lan_options(o);
    ctx_.state = &state();
    ctx_.net = &net_;
    ctx_.events = &events_;
  }
  ~PlayDb() { net_.shutdown(); }

  Dispatcher& play_dispatcher() { return dispatcher_; }
  netplay::NetplayState& net() { return net_; }
  EventRecorder& events() { return events_; }
  std::string text(const std::string& sql) { return state().db.lock()->query_text(sql).value_or("<null>"); }

  // Runs a command of the groups registered on `play_dispatcher()`.
  Called play(const std::string& name, const std::string& args_json = "{}") {
    auto a = call_command(dispatcher_, ctx_, name, Payload{json::Value::parse(args_json), false});
    if (!a) return {false, "\"no such command\""};
    return {a->ok, a->json};
  }

 private:
  netplay::NetplayState net_;
  EventRecorder events_;
  Dispatcher dispatcher_;
  AppContext ctx_;
};

}  // namespace cv::test
