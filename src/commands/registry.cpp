#include "app/dispatcher.h"
#include "commands/settings/settings_commands.h"
#include "commands/settings/backup_commands.h"
#include "commands/settings/file_commands.h"

namespace cv {

void register_all_commands(Dispatcher& d) {
  commands::register_settings_commands(d);
  commands::register_backup_commands(d);
  commands::register_file_commands(d);
}

}  // namespace cv
