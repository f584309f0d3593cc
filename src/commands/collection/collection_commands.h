#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// The collection's item, list, bulk-edit and value commands.
void register_collection_commands(Dispatcher& d);
}  // namespace commands
}  // namespace cv
