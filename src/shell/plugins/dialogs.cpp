/*
 * Shows system dialogs by running zenity. dialog_program_args turns a dialog kind, its options and
 * text into zenity's argument list, and show_dialog runs that list through run_program, reads the
 * exit code and standard output, and turns the answer into a JSON value.
 */
#include "shell/plugins/dialogs.h"

#include <cstdlib>
#include <stdexcept>

#include "shell/plugins/spawn.h"

namespace cv::shell {

namespace {

// zenity reads "Name | *.a *.b"; a bar inside the name would end it early.
std::string filter_arg(const DialogFilter& f) {
  // Example: name "A|B" with extensions {"png", "*"} gives "--file-filter=A/B | *.png *"; no
  // extensions give the pattern "*".
  std::string name = f.name;
  for (char& c : name) {
    if (c == '|') c = '/';
  }
  std::string patterns;
  for (const auto& ext : f.extensions) {
    if (!patterns.empty()) patterns += ' ';
    patterns += ext == "*" ? std::string("*") : "*." + ext;
  }
  return "--file-filter=" + name + " | " + (patterns.empty() ? std::string("*") : patterns);
}

std::string trim_newlines(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool has_display() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  // A variable that is set but empty counts as unset.
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

std::vector<std::string> dialog_program_args(DialogKind kind, const FileDialogOptions& options,
                                             const std::string& text) {
  std::vector<std::string> args{"zenity"};
  switch (kind) {
    case DialogKind::Message:
      // --no-markup shows the text literally instead of reading it as markup.
      args.insert(args.end(), {"--info", "--no-markup", "--text=" + text});
      break;
    case DialogKind::Confirm:
      args.insert(args.end(), {"--question", "--no-markup", "--text=" + text});
      break;
    case DialogKind::Error:
      args.insert(args.end(), {"--error", "--no-markup", "--text=" + text});
      break;
    case DialogKind::Open:
    case DialogKind::Save:
      args.push_back("--file-selection");
      if (kind == DialogKind::Save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
      } else {
        if (options.directory.value_or(false)) args.push_back("--directory");
        if (options.multiple.value_or(false)) {
          args.push_back("--multiple");
          // Paths are separated by newlines so show_dialog can split the output line by line.
          args.push_back("--separator=\n");
        }
      }
      if (options.defaultPath && !options.defaultPath->empty()) args.push_back("--filename=" + *options.defaultPath);
      // A folder picker shows no file filters.
      if (options.filters && !(kind == DialogKind::Open && options.directory.value_or(false))) {
        for (const auto& f : *options.filters) args.push_back(filter_arg(f));
      }
      break;
  }
  // The title is appended for every kind, after the kind's own arguments.
  if (options.title) args.push_back("--title=" + *options.title);
  return args;
}

json::Value show_dialog(DialogKind kind, const FileDialogOptions& options, const std::string& text) {
  // Without DISPLAY or WAYLAND_DISPLAY the program is not run at all.
  if (!has_display()) throw std::runtime_error("The dialog could not be shown: no display is available.");
  std::string why;
  auto result = run_program(dialog_program_args(kind, options, text), &why);
  if (!result) throw std::runtime_error("The dialog could not be shown: " + why + ".");
  // zenity ends with 0 for an answer and 1 for cancel or "No".
  if (result->exit_code != 0 && result->exit_code != 1) {
    std::string detail = trim_newlines(result->err);
    throw std::runtime_error("The dialog could not be shown" + (detail.empty() ? std::string(".") : ": " + detail));
  }
  const bool accepted = result->exit_code == 0;
  switch (kind) {
    case DialogKind::Message:
    case DialogKind::Error:
      return nullptr;
    case DialogKind::Confirm:
      // A confirmation answers false for exit code 1, which covers both "No" and cancelling the
      // box.
      return accepted;
    case DialogKind::Open:
    case DialogKind::Save:
      break;
  }
  // A cancelled file dialog gives null whatever it printed.
  if (!accepted) return nullptr;
  std::string out = trim_newlines(result->out);
  if (kind == DialogKind::Open && options.multiple.value_or(false)) {
    json::Value paths = json::Value::array();
    size_t start = 0;
    while (start <= out.size()) {
      size_t nl = out.find('\n', start);
      // Empty lines are dropped: output "a\n\nb" gives ["a", "b"].
      std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty()) paths.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return paths;
  }
  // A single path, or a folder for a directory picker, is the trimmed output as one string.
  return out;
}

}  // namespace cv::shell
