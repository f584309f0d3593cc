#pragma once

namespace cv::shell {

// The environment switch of test mode; it counts only with --headless.
inline constexpr const char* kTestModeVariable = "CORVALUNDE_TEST_MODE";

// The application: builds the configuration, runs setup, serves the
// interface on loopback and opens the window (or, headless, prints the
// launch address and serves until SIGINT or SIGTERM). Returns the process's
// exit status; a restart replaces the process image and does not return.
// `argv` is kept for that restart.
int run_shell(bool headless, char** argv);

}  // namespace cv::shell
