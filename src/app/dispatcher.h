#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/args.h"
#include "state/app_context.h"

namespace cv {

// One answer to a call: the result as JSON text, or a JSON string holding the error text.
struct Answer {
  bool ok = false;
  std::string json;
};

using Responder = std::function<void(Answer)>;
// A body reads its arguments and returns its result as JSON text ("null" for none).
using CommandBody = std::function<std::string(AppContext&, const Args&)>;

class Dispatcher {
 public:
  void add_sync(std::string name, CommandBody body);
  // `task_prefix` names the job when the task itself fails ("sync task failed: ", ...).
  void add_async(std::string name, CommandBody body, std::string task_prefix = "task failed: ");

  bool has(std::string_view name) const { return entries_.count(std::string(name)) != 0; }
  bool is_async(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    return it != entries_.end() && it->second.async;
  }
  std::vector<std::string> names() const;

  // Returns false (not handled, nothing answered) when the name matches no
  // command. A synchronous command is answered before this returns; an
  // asynchronous one later, from its task.
  bool dispatch(AppContext& ctx, std::string_view name, Payload payload, Responder respond) const;

 private:
  struct Entry {
    bool async = false;
    CommandBody body;
    std::string task_prefix;
  };
  static Answer run_entry(const Entry& entry, AppContext& ctx, const std::string& name, const Payload& payload);

  std::unordered_map<std::string, Entry> entries_;
};

// The text the shell answers for a name that matches no command.
std::string command_not_found(std::string_view name);

// Every command group registers its commands here.
void register_all_commands(Dispatcher& d);

}  // namespace cv
