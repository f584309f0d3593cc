#pragma once

namespace cv {
class Dispatcher;
namespace commands {
// Decks: the deck list, opening a deck, card edits, tags and categories,
// deck lists and codes, covers and the power estimate's card list.
void register_deck_commands(Dispatcher& d);
}  // namespace commands
}  // namespace cv
