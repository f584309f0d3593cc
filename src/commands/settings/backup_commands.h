/*
 * Declares the hook that adds the backup export, inspection and import commands.
 */
#pragma once

namespace cv {
class Dispatcher;
namespace commands {
void register_backup_commands(Dispatcher& d);
}
}  // namespace cv
