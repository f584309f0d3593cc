#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// Decks fetched from deck-site links.
void register_import_url_commands(Dispatcher& d);
}  // namespace commands
}  // namespace cv
