#pragma once

#include <future>
#include <optional>
#include <string>

#include "app/dispatcher.h"

namespace cv::test {

// Runs one command through the dispatcher and waits for its answer, also
// when it is asynchronous; nullopt when the dispatcher does not handle the name.
inline std::optional<Answer> call_command(const Dispatcher& d, AppContext& ctx, const std::string& name,
                                          Payload payload) {
  std::promise<Answer> p;
  auto f = p.get_future();
  if (!d.dispatch(ctx, name, std::move(payload), [&p](Answer a) { p.set_value(std::move(a)); })) return std::nullopt;
  return f.get();
}

}  // namespace cv::test
