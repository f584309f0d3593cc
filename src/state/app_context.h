#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/events.h"

namespace cv {

struct AppState;
namespace netplay { class NetplayState; }

// The application handle handed to command bodies.
struct AppContext {
  AppState* state = nullptr;
  netplay::NetplayState* net = nullptr;
  EventSink* events = nullptr;
  // Runs a task off the calling thread (the shell's pool, or a thread for `invoke`).
  std::function<void(std::function<void()>)> spawn;

  AppState& app_state() const;
  netplay::NetplayState& netplay() const;
  void emit(std::string_view event, const std::string& payload_json) const {
    if (events) events->emit(event, payload_json);
  }
};

}  // namespace cv
