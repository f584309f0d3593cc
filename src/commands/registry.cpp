/*
 * Gathers the registration hook of every command group into one call that fills a Dispatcher with
 * the application's commands. It adds to the dispatcher it is given and returns nothing.
 */
#include "app/dispatcher.h"
#include "commands/cards/card_commands.h"
#include "commands/collection/collection_commands.h"
#include "commands/collection/import_commands.h"
#include "commands/decks/deck_commands.h"
#include "commands/decks/deck_tool_commands.h"
#include "commands/import_url/import_url_commands.h"
#include "commands/sealed/sealed_commands.h"
#include "commands/wishlist/wishlist_commands.h"
#include "commands/images/image_commands.h"
#include "commands/settings/settings_commands.h"
#include "commands/settings/backup_commands.h"
#include "commands/settings/file_commands.h"
#include "commands/cards/search_commands.h"
#include "commands/games/games_commands.h"
#include "commands/sync/sync_commands.h"
#include "commands/sync/price_commands.h"
#include "commands/analytics/analytics_commands.h"
#include "commands/dashboard/dashboard_commands.h"
#include "commands/social/social_commands.h"
#include "commands/cloud_sync/cloud_sync_commands.h"
#include "commands/matches/match_commands.h"
#include "commands/netplay/netplay_commands.h"
#include "commands/marketplace/marketplace_commands.h"

namespace cv {

// Calls each group's hook exactly once. A group left out of this list has none of its commands on
// the dispatcher, so a new group must be both included above and called here.
void register_all_commands(Dispatcher& d) {
  commands::register_card_commands(d);
  commands::register_image_commands(d);
  commands::register_settings_commands(d);
  commands::register_backup_commands(d);
  commands::register_file_commands(d);
  commands::register_search_commands(d);
  commands::register_games_commands(d);
  commands::register_collection_commands(d);
  commands::register_import_commands(d);
  commands::register_wishlist_commands(d);
  commands::register_sealed_commands(d);
  commands::register_sync_commands(d);
  commands::register_price_commands(d);
  commands::register_analytics_commands(d);
  commands::register_dashboard_commands(d);
  commands::register_social_commands(d);
  commands::register_cloud_sync_commands(d);
  commands::register_match_commands(d);
  commands::register_netplay_commands(d);
  commands::register_deck_commands(d);
  commands::register_deck_tool_commands(d);
  commands::register_import_url_commands(d);
  commands::register_marketplace_commands(d);
}

}  // namespace cv
