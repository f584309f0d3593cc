#pragma once

#include <string>
#include <string_view>

namespace cv {

// Where host-to-page events go: the shell's socket, or standard error for `invoke`.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace cv
