/*
 * Looks up a command's arguments in its JSON payload: require builds on find, and every refusal
 * goes through fail, which throws ArgsError.
 */
#include "app/args.h"

namespace cv {

const json::Value* Args::find(std::string_view key) const {
  // On a bytes payload even an optional key throws.
  if (payload_.bytes) {
    fail(key, "command " + command_ + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  const json::Value& v = payload_.value;
  // A value that is not an object reads as every key absent.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const json::Value& Args::require(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) fail(key, "command " + command_ + " missing required key " + std::string(key));
  return *v;
}

void Args::fail(std::string_view key, const std::string& reason) const {
  throw ArgsError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

}  // namespace cv
