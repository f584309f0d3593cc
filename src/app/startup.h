#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "state/app_state.h"
#include "netplay/session.h"

namespace cv {

// A setup failure; its text is what the process reports before it ends.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ManagedStates {
  std::unique_ptr<AppState> app;
  std::unique_ptr<netplay::NetplayState> net;
};

// Picks and creates the data folder, copies in earlier-edition data, opens,
// checks and upgrades the database, fixes the image-cache folder and builds
// the managed states. Throws `SetupError`.
ManagedStates setup_app();

// The database part of setup: open, version gate, safety copy, migrations,
// check and bookkeeping. Throws `AppError`.
db::Connection open_and_upgrade_database(const std::filesystem::path& db_path);

}  // namespace cv
