#include "app/dispatcher.h"

#include <algorithm>
#include <stdexcept>

#include "base/app_error.h"
#include "base/guarded.h"
#include "db/sqlite.h"
#include "services/jobs/job_guard.h"

namespace cv {

void Dispatcher::add_sync(std::string name, CommandBody body) {
  entries_[std::move(name)] = Entry{false, std::move(body), {}};
}

void Dispatcher::add_async(std::string name, CommandBody body, std::string task_prefix) {
  entries_[std::move(name)] = Entry{true, std::move(body), std::move(task_prefix)};
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

static Answer error_answer(const std::string& text) {
  json::Writer w;
  w.string(text);
  return {false, w.take()};
}

// A first catalogue import holds the write lock for its whole length, longer
// than a write waits: a command refused meanwhile names the job rather than
// saying "database is locked", and says whether it was saving or reading.
// (The job's own task keeps SQLite's text.)
static std::string error_text(const AppError& e, bool async) {
  const auto* sqlite = dynamic_cast<const db::SqliteError*>(&e);
  if (sqlite && sqlite->busy() && !async) {
    if (auto job = jobs::running_job()) {
      return *job + " is writing to the database, so " +
             (sqlite->reading() ? "nothing could be read" : "nothing was saved") + ". Try again when it has finished.";
    }
  }
  return e.display();
}

Answer Dispatcher::run_entry(const Entry& entry, AppContext& ctx, const std::string& name, const Payload& payload) {
  try {
    Args args(name, payload);
    std::string result = entry.body(ctx, args);
    forget_unwound_locks();
    return {true, result.empty() ? "null" : std::move(result)};
  } catch (const ArgsError& e) {
    forget_unwound_locks();
    return error_answer(e.what());
  } catch (const AppError& e) {
    forget_unwound_locks();
    return error_answer(error_text(e, entry.async));
  } catch (const std::exception& e) {
    // A fault rather than an error: the locks it held are no longer trusted.
    poison_unwound_locks();
    return error_answer(entry.async ? entry.task_prefix + e.what() : std::string(e.what()));
  } catch (...) {
    poison_unwound_locks();
    return error_answer(entry.async ? entry.task_prefix + "unknown failure" : "unknown failure");
  }
}

bool Dispatcher::dispatch(AppContext& ctx, std::string_view name, Payload payload, Responder respond) const {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  std::string cmd(name);
  if (!entry.async || !ctx.spawn) {
    respond(run_entry(entry, ctx, cmd, payload));
    return true;
  }
  // The whole request moves into the task before any argument is read.
  AppContext task_ctx = ctx;
  ctx.spawn([&entry, task_ctx, cmd = std::move(cmd), payload = std::move(payload),
             respond = std::move(respond)]() mutable { respond(run_entry(entry, task_ctx, cmd, payload)); });
  return true;
}

}  // namespace cv
