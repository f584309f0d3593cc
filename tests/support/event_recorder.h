#pragma once

// An event sink that keeps every event and lets a test wait for one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/events.h"
#include "json/record.h"

namespace cv::test {

struct RecordedEvent {
  std::string name;
  json::Value payload;
};

class EventRecorder : public EventSink {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), json::Value::parse(payload_json)});
    wake_.notify_all();
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The payloads of one event name, in order.
  std::vector<json::Value> payloads(const std::string& name) const {
    std::vector<json::Value> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  // Waits until an event of that name satisfies `pred`; returns its payload
  // (null when none came in time).
  json::Value wait_for(const std::string& name, const std::function<bool(const json::Value&)>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    json::Value found;
    wake_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (e.name == name && pred(e.payload)) {
          found = e.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<RecordedEvent> events_;
};

}  // namespace cv::test
