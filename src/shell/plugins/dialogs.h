#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace cv::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The options of the file dialogs, as the page's dialog calls send them.
struct FileDialogOptions {
  std::optional<std::string> title;
  std::optional<std::vector<DialogFilter>> filters;
  std::optional<bool> multiple;   // open only
  std::optional<bool> directory;  // open only
  std::optional<std::string> defaultPath;
};

enum class DialogKind { Open, Save, Message, Confirm, Error };

// The arguments of the system's dialog program for one dialog. `text` is the
// message of a message or confirmation box.
std::vector<std::string> dialog_program_args(DialogKind kind, const FileDialogOptions& options,
                                             const std::string& text = {});

// Shows a dialog and waits for the user. Answers: a path (or a list of paths
// for a multiple open), null when cancelled; true/false for a confirmation;
// null for a message or an error. Throws `std::runtime_error` when no dialog can be shown.
json::Value show_dialog(DialogKind kind, const FileDialogOptions& options, const std::string& text = {});

}  // namespace cv::shell

namespace cv::json {

template <>
struct Record<shell::DialogFilter> {
  using R = shell::DialogFilter;
  static constexpr const char* name = "DialogFilter";
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("extensions", &R::extensions));
};

template <>
struct Record<shell::FileDialogOptions> {
  using R = shell::FileDialogOptions;
  static constexpr const char* name = "DialogOptions";
  static constexpr auto fields =
      std::make_tuple(field("title", &R::title), field("filters", &R::filters), field("multiple", &R::multiple),
                      field("directory", &R::directory), field("defaultPath", &R::defaultPath));
};

}  // namespace cv::json
