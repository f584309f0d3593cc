#include "app/dispatcher.h"
#include "commands/settings/settings_commands.h"

namespace cv {

void register_all_commands(Dispatcher& d) {
  commands::register_settings_commands(d);
}

}  // namespace cv
