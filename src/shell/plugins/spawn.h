#pragma once

#include <spawn.h>

#include <optional>
#include <string>
#include <vector>

namespace cv::shell {

// Programs are started directly (found on PATH), never through a shell, so
// no argument is ever parsed as shell syntax.

struct ProgramResult {
  int exit_code = -1;  // -1 when the program ended on a signal
  std::string out;
  std::string err;
};

// Gives a program the signal mask and dispositions of a fresh process. The
// host blocks its stop signals to wait for them, and a program started with
// them blocked (a dialog, the browser) could not be stopped or interrupted.
void ordinary_signals(posix_spawnattr_t* attr, short extra_flags = 0);

// Runs `argv` to its end and captures both output streams. nullopt when the
// program could not be started; `*spawn_error` then says why.
std::optional<ProgramResult> run_program(const std::vector<std::string>& argv, std::string* spawn_error = nullptr);

// Starts `argv` without waiting for it; a background thread reaps it. Returns
// an empty text on success, else why it could not be started.
std::string start_program(const std::vector<std::string>& argv);

}  // namespace cv::shell
