/*
 * Registers all commands on a fresh dispatcher and checks that each of the twelve catalogue
 * command names can be found there.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.h"

namespace {

TEST(cards_commands, TheCatalogueCommandsAreRegistered) {
  cv::Dispatcher d;
  cv::register_all_commands(d);
  for (const char* name : {"cache_image", "card_hashes_get", "card_hashes_put", "card_rulings", "find_by_set_number",
                           "get_card", "get_printings", "list_rarities", "list_sets", "random_card", "related_cards",
                           "scan_match"})
    EXPECT_TRUE(d.has(name)) << name;
}

}  // namespace
