// While a catalogue job writes on a connection of its own, every command of
// the interface that writes waits for the lock and then succeeds, and every
// command that only reads never waits. Each command of the build is either in
// the table below, run against another writer that holds the lock at every
// statement the command begins outside a write transaction, or named with the
// reason it is run elsewhere.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/fake_http_server.h"
#include "support/held_write_lock.h"
#include "support/scoped_env.h"

namespace cv::test {
namespace {

// What a command may do to the database: a Writes case must meet the other writer's lock at least
// once and a Reads case never. Commands that write only files count as reads, since only the
// database lock is watched.
enum class Does { Writes, Reads };

// One command run by the second test: its name, its JSON arguments and what it must do.
struct Case {
  const char* name;
  const char* args;  // $deck, $item, … are the seeded rows' ids; $dir the data folder
  Does does;
};

// Some commands that sound like reads are Writes because they store rows: card_rulings fetches and
// keeps sol-a's rulings, and get_cart, get_thread, list_conversations and unread_message_count may
// make the local user. export_collection_csv, export_deck, save_binary and export_backup write
// only files, so they are Reads.
const Case kCases[] = {
    // cards and search
    {"get_card", R"({"scryfallId":"bolt-a"})", Does::Reads},
    {"get_printings", R"({"oracleId":"o-bolt"})", Does::Reads},
    {"find_by_set_number", R"({"setCode":"aaa","number":"1"})", Does::Reads},
    {"list_sets", "{}", Does::Reads},
    {"list_rarities", "{}", Does::Reads},
    {"random_card", "{}", Does::Reads},
    {"related_cards", R"({"oracleId":"o-bolt"})", Does::Reads},
    {"card_rulings", R"({"scryfallId":"sol-a"})", Does::Writes},
    {"scan_match", R"({"text":"Lightning Bolt"})", Does::Reads},
    {"card_hashes_get", R"({"recipe":"r1","ids":["bolt-a"]})", Does::Reads},
    {"card_hashes_put", R"({"recipe":"r1","entries":[{"scryfall_id":"sol-a","hashes":"AAEC"}]})", Does::Writes},
    {"search_cards", R"({"query":{"text":"bolt"}})", Does::Reads},
    {"deck_printing_variants", R"({"deckId":$deck})", Does::Reads},
    // collection
    {"add_collection_item", R"({"item":{"scryfall_id":"sol-a","quantity":2}})", Does::Writes},
    {"collect_card", R"({"scryfallId":"bolt-a"})", Does::Writes},
    {"update_collection_item", R"({"item":{"id":$item,"quantity":3}})", Does::Writes},
    {"remove_collection_item", R"({"id":$item})", Does::Writes},
    {"list_collection", "{}", Does::Reads},
    {"trade_binder", "{}", Does::Reads},
    {"set_collection_trade", R"({"ids":[$item],"on":true})", Does::Writes},
    {"bulk_update_collection", R"({"edit":{"ids":[$item],"condition":"LP"}})", Does::Writes},
    {"bulk_remove_collection", R"({"ids":[$item]})", Does::Writes},
    {"bulk_move_to_wishlist", R"({"ids":[$item]})", Does::Writes},
    {"collection_summary", "{}", Does::Reads},
    {"collection_pnl", "{}", Does::Reads},
    {"missing_cards", "{}", Does::Reads},
    {"owned_oracle_quantities", "{}", Does::Reads},
    {"import_collection_csv", R"({"path":"$dir/collection.csv"})", Does::Writes},
    {"import_collection_csv_text", R"({"content":"Name,Quantity\nSol Ring,1\n"})", Does::Writes},
    {"import_collection_list", R"({"text":"2 Sol Ring"})", Does::Writes},
    {"import_wishlist", R"({"text":"1 Sol Ring"})", Does::Writes},
    {"export_collection_csv", R"({"path":"$dir/out.csv"})", Does::Reads},
    {"match_wishlist_haves", R"({"listText":"1 Sol Ring"})", Does::Reads},
    // wishlist
    {"list_wishlist", "{}", Does::Reads},
    {"wishlist_summary", "{}", Does::Reads},
    {"add_wishlist_item", R"({"item":{"scryfall_id":"bolt-b"}})", Does::Writes},
    {"set_wishlist_target", R"({"id":$wish,"target":1.5})", Does::Writes},
    {"remove_wishlist_item", R"({"id":$wish})", Does::Writes},
    {"wishlist_alert_count", "{}", Does::Reads},
    {"move_wishlist_to_collection", R"({"id":$wish})", Does::Writes},
    // sealed products
    {"add_sealed_item", R"({"item":{"name":"Booster Box","quantity":1}})", Does::Writes},
    {"list_sealed_items", "{}", Does::Reads},
    {"delete_sealed_item", R"({"id":$sealed})", Does::Writes},
    {"search_sealed_products", R"({"query":"box"})", Does::Reads},
    // decks
    {"list_decks", "{}", Does::Reads},
    {"get_deck", R"({"deckId":$deck})", Does::Reads},
    {"create_deck", R"({"deck":{"name":"New","format":"modern"}})", Does::Writes},
    {"update_deck", R"({"deckId":$deck,"name":"Renamed"})", Does::Writes},
    {"delete_deck", R"({"deckId":$deck})", Does::Writes},
    {"duplicate_deck", R"({"deckId":$deck})", Does::Writes},
    {"set_deck_card", R"({"entry":{"deck_id":$deck,"scryfall_id":"sol-a","category":"mainboard","quantity":1}})", Does::Writes},
    {"increment_deck_card", R"({"deckId":$deck,"scryfallId":"bolt-a","category":"mainboard","delta":1})", Does::Writes},
    {"move_deck_card", R"({"deckId":$deck,"scryfallId":"sol-a","fromCategory":"sideboard","toCategory":"mainboard"})", Does::Writes},
    {"replace_deck_cards", R"({"deckId":$deck,"cards":[["bolt-b","mainboard",4]]})", Does::Writes},
    {"set_deck_card_category", R"({"deckId":$deck,"scryfallId":"bolt-a","category":"mainboard","customCategory":"Burn"})", Does::Writes},
    {"set_deck_card_tags", R"({"deckId":$deck,"scryfallId":"bolt-a","category":"mainboard","tags":["removal"]})", Does::Writes},
    {"list_deck_tags", R"({"deckId":$deck})", Does::Reads},
    {"list_deck_categories", R"({"deckId":$deck})", Does::Reads},
    {"export_deck", R"({"deckId":$deck,"path":"$dir/deck.txt"})", Does::Reads},
    {"import_deck", R"({"name":"Imported","format":"modern","text":"4 Lightning Bolt"})", Does::Writes},
    {"export_deck_code", R"({"deckId":$deck})", Does::Reads},
    {"set_deck_cover", R"({"deckId":$deck,"sourcePath":"$dir/cover.png"})", Does::Writes},
    {"clear_deck_cover", R"({"deckId":$deck})", Does::Writes},
    {"game_changer_names", "{}", Does::Reads},
    {"save_deck_version", R"({"deckId":$deck,"name":"Before"})", Does::Writes},
    {"list_deck_versions", R"({"deckId":$deck})", Does::Reads},
    {"delete_deck_version", R"({"versionId":$version})", Does::Writes},
    {"restore_deck_version", R"({"versionId":$version})", Does::Writes},
    {"diff_deck_versions", R"({"fromVersionId":$version,"toVersionId":$version})", Does::Reads},
    {"diff_version_against_deck", R"({"versionId":$version})", Does::Reads},
    {"import_deck_code", R"({"code":"$code"})", Does::Writes},
    {"deck_buildability", R"({"deckId":$deck})", Does::Reads},
    {"set_deck_card_printing", R"({"deckId":$deck,"category":"mainboard","fromScryfallId":"bolt-a","toScryfallId":"bolt-b"})", Does::Writes},
    {"optimize_deck_printings", R"({"deckId":$deck,"criterion":"cheapest"})", Does::Writes},
    {"optimize_deck_basics", R"({"deckId":$deck})", Does::Writes},
    {"compare_decks", R"({"aId":$deck,"bId":$deck2})", Does::Reads},
    {"deck_suggestions", R"({"deckId":$deck})", Does::Reads},
    // games, settings, files and backups
    {"list_supported_games", "{}", Does::Reads},
    {"get_active_game", "{}", Does::Reads},
    {"set_active_game", R"({"game":"pokemon"})", Does::Writes},
    {"get_setting", R"({"key":"currency"})", Does::Reads},
    {"set_setting", R"({"key":"currency","value":"eur"})", Does::Writes},
    {"get_all_settings", "{}", Does::Reads},
    {"read_text_file", R"({"path":"$dir/collection.csv"})", Does::Reads},
    {"save_binary", R"({"path":"$dir/saved.bin","dataBase64":"AAEC"})", Does::Reads},
    {"clear_cache", "{}", Does::Writes},
    {"set_cache_location", R"({"path":"$dir/elsewhere"})", Does::Writes},
    {"get_paths", "{}", Does::Reads},
    {"export_backup", R"({"dest":"$dir/copy.db"})", Does::Reads},
    {"inspect_backup", R"({"src":"$dir/backup.db"})", Does::Reads},
    {"import_backup", R"({"src":"$dir/backup.db"})", Does::Writes},
    // catalogue status, prices and analytics
    {"db_status", "{}", Does::Reads},
    {"auto_sync_due", "{}", Does::Reads},
    {"price_coverage", "{}", Does::Reads},
    {"price_history_for", R"({"scryfallId":"bolt-a"})", Does::Reads},
    {"top_movers", "{}", Does::Reads},
    {"portfolio_value_history", "{}", Does::Reads},
    {"collection_insights", "{}", Does::Reads},
    {"set_completion", "{}", Does::Reads},
    {"dashboard_summary", "{}", Does::Reads},
    // play records
    {"record_match", R"({"input":{"game":"mtg","result":"win","deck_id":$deck}})", Does::Writes},
    {"list_matches", "{}", Does::Reads},
    {"match_stats", "{}", Does::Reads},
    {"log_game", R"({"game":{"deck_id":$deck,"result":"loss"}})", Does::Writes},
    {"list_games", "{}", Does::Reads},
    {"play_stats", "{}", Does::Reads},
    {"delete_match", R"({"id":$match})", Does::Writes},
    {"delete_game", R"({"id":$game})", Does::Writes},
    // the storefront: some of its reads make the local user when it is missing
    {"list_listings", "{}", Does::Reads},
    {"create_listing", R"({"listing":{"scryfall_id":"sol-a","price":4.5,"quantity":1}})", Does::Writes},
    {"publish_listing", R"({"id":$listing,"active":false})", Does::Writes},
    {"delete_listing", R"({"id":$listing})", Does::Writes},
    {"storefront_listings", "{}", Does::Reads},
    {"add_to_cart", R"({"listingId":$demo_listing,"quantity":1})", Does::Writes},
    {"update_cart_item", R"({"id":$line,"quantity":2})", Does::Writes},
    {"remove_cart_item", R"({"id":$line})", Does::Writes},
    {"clear_cart", "{}", Does::Writes},
    {"get_cart", "{}", Does::Writes},
    {"checkout", "{}", Does::Writes},
    {"list_orders", "{}", Does::Reads},
    {"send_message", R"({"recipientId":$seller,"body":"Still there?"})", Does::Writes},
    {"message_seller", R"({"listingId":$demo_listing,"body":"Still there?"})", Does::Writes},
    {"get_thread", R"({"otherUserId":$seller})", Does::Writes},
    {"list_conversations", "{}", Does::Writes},
    {"unread_message_count", "{}", Does::Writes},
    {"marketplace_overview", "{}", Does::Reads},
    {"seed_demo_marketplace", "{}", Does::Writes},
    // cloud sync bookkeeping on the interface's connection
    {"sync_pending", "{}", Does::Reads},
    {"sync_keep_both", "{}", Does::Writes},
};

// Commands that this table does not run, and why.
const std::map<std::string, const char*> kElsewhere = [] {
  // Built once by a lambda run at static initialisation; each name maps to the reason it is not
  // run here, and a command in neither this map nor kCases fails the first test.
  std::map<std::string, const char*> m;
  for (const char* name : {"sync_scryfall", "sync_game", "refresh_prices", "sync_sealed_products"})
    m[name] = "a job on a connection of its own, tested beside another writer in tests/sync";
  for (const char* name : {"sync_first_sync_check", "sync_use_cloud_copy", "sync_use_this_device", "sync_merge",
                           "sync_erase_cloud", "account_delete", "sync_push", "sync_pull", "devices_list",
                           "devices_forget"})
    m[name] = "the cloud sync, on a connection of its own behind the cloud backend (tests/cloud)";
  for (const char* name : {"social_accept_friend", "social_block", "social_cancel_invite", "social_conversations",
                           "social_find_user", "social_friends", "social_invites", "social_mark_read",
                           "social_my_profile", "social_remove_friend", "social_report", "social_request_friend",
                           "social_respond_invite", "social_send_invite", "social_send_message", "social_set_profile",
                           "social_thread", "social_unblock"})
    m[name] = "the cloud backend's tables only";
  for (const char* name : {"netplay_chat", "netplay_default_relay", "netplay_disconnect", "netplay_host",
                           "netplay_host_relay", "netplay_join", "netplay_join_relay", "netplay_scan_match",
                           "netplay_send_board", "netplay_set_access_token", "netplay_signal", "netplay_status"})
    m[name] = "the play session, which writes no table (tests/netplay)";
  m["fetch_deck_from_url"] = "the deck sites only: it writes no table";
  m["find_deck_combos"] = "reads the deck, then asks the combo service";
  m["cache_image"] = "writes picture files, no table";
  return m;
}();

// The catalogue and the user's rows every case starts from.
class Seeded : public AppFixture {
 public:
  // Catalogue rows go in as plain SQL: three cards, four printings, prices, one price history row,
  // a default printing per card and one ruling, for o-bolt only, so rulings for sol-a must be
  // fetched. The user's rows are then made through the commands themselves, each new id kept in
  // ids_ under its placeholder name.
  Seeded() {
    exec(R"(
      INSERT INTO cards (oracle_id, name, mana_cost, cmc, type_line) VALUES
        ('o-bolt', 'Lightning Bolt', '{R}', 1, 'Instant'),
        ('o-sol', 'Sol Ring', '{1}', 1, 'Artifact'),
        ('o-mountain', 'Mountain', NULL, 0, 'Basic Land — Mountain');
      INSERT INTO card_printings (scryfall_id, oracle_id, name, set_code, set_name, collector_number, released_at, rarity) VALUES
        ('bolt-a', 'o-bolt', 'Lightning Bolt', 'aaa', 'Set A', '1', '2019-01-01', 'common'),
        ('bolt-b', 'o-bolt', 'Lightning Bolt', 'bbb', 'Set B', '1', '2021-01-01', 'uncommon'),
        ('sol-a', 'o-sol', 'Sol Ring', 'aaa', 'Set A', '2', '2019-01-01', 'uncommon'),
        ('mountain-a', 'o-mountain', 'Mountain', 'aaa', 'Set A', '3', '2019-01-01', 'common');
      INSERT INTO prices (scryfall_id, usd, eur, captured_at) VALUES
        ('bolt-a', 2.0, 1.5, '2024-01-01T00:00:00Z'), ('bolt-b', 1.0, 0.8, '2024-01-01T00:00:00Z'),
        ('sol-a', 3.0, 2.5, '2024-01-01T00:00:00Z');
      INSERT INTO price_history (scryfall_id, usd, captured_at) VALUES ('bolt-a', 1.0, '2024-01-01T00:00:00Z');
      INSERT INTO default_printing (oracle_id, scryfall_id) VALUES
        ('o-bolt', 'bolt-b'), ('o-sol', 'sol-a'), ('o-mountain', 'mountain-a');
      INSERT INTO card_rulings (oracle_id, published_at, comment, fetched_at) VALUES
        ('o-bolt', '2020-01-01', 'It deals 3 damage.', '2024-01-01T00:00:00Z');
    )");
    // Two decks, so compare_decks has two distinct ones to compare.
    ids_["deck"] = ok("create_deck", R"({"deck":{"name":"Burn","format":"modern"}})");
    ids_["deck2"] = ok("create_deck", R"({"deck":{"name":"Other","format":"modern"}})");
    // sol-a in the sideboard is what move_deck_card moves to the mainboard, and bolt-a in the
    // mainboard is what the tag, category and printing commands address.
    for (const char* row : {R"("bolt-a","mainboard",4)", R"("mountain-a","mainboard",10)", R"("sol-a","sideboard",1)"})
      ok("set_deck_card", R"({"entry":[)" + ids_["deck"] + "," + row + "]}");
    // The version is saved after the deck's rows exist, so restoring and diffing it have cards to
    // work on.
    ids_["version"] = ok("save_deck_version", R"({"deckId":)" + ids_["deck"] + R"(,"name":"First"})");
    // export_deck_code answers a bare JSON string with no id, so ok returns the reply text, parsed
    // here into the code itself for $code.
    ids_["code"] = json::Value::parse(ok("export_deck_code", R"({"deckId":)" + ids_["deck"] + "}")).get<std::string>();
    ids_["item"] = ok("add_collection_item", R"({"item":{"scryfall_id":"bolt-a","quantity":1}})");
    ids_["wish"] = ok("add_wishlist_item", R"({"item":{"scryfall_id":"sol-a"}})");
    ids_["sealed"] = ok("add_sealed_item", R"({"item":{"name":"Bundle","quantity":1}})");
    ids_["match"] = ok("record_match", R"({"input":{"game":"mtg","result":"win"}})");
    ids_["game"] = ok("log_game", R"({"game":{"deck_id":)" + ids_["deck"] + R"(,"result":"win"}})");
    // The demo marketplace must come before the lookups below: the seller and the lowest listing
    // id are read from the rows it makes, with count's number used as the id.
    ok("seed_demo_marketplace");
    ids_["seller"] = std::to_string(count("SELECT id FROM marketplace_users WHERE username = 'demo_seller'"));
    ids_["demo_listing"] = std::to_string(count("SELECT MIN(id) FROM marketplace_listings"));
    ids_["listing"] = ok("create_listing", R"({"listing":{"scryfall_id":"bolt-a","price":1.5,"quantity":3}})");
    // A cart line for the cart commands; its id is read back from the table since the reply of
    // add_to_cart is not used.
    ok("add_to_cart", R"({"listingId":)" + ids_["demo_listing"] + R"(,"quantity":1})");
    ids_["line"] = std::to_string(count("SELECT MIN(id) FROM cart_items"));
    // A stored hash for bolt-a, so card_hashes_get has a row to read.
    ok("card_hashes_put", R"({"recipe":"r1","entries":[{"scryfall_id":"bolt-a","hashes":"AAEC"}]})");
    // $dir becomes the data folder's path, keeping every file argument inside it.
    ids_["dir"] = data_dir().string();

    // Files the commands read: the CSV for import_collection_csv and read_text_file, a cover for
    // set_deck_cover, and a backup for inspect_backup and import_backup, taken last so it holds
    // every seeded row.
    std::ofstream(data_dir() / "collection.csv") << "Name,Set,CollectorNumber,Quantity\nSol Ring,aaa,2,1\n";
    std::ofstream(data_dir() / "cover.png") << "\x89PNG\r\n\x1a\n";
    ok("export_backup", R"({"dest":)" + json::Value((data_dir() / "backup.db").string()).dump() + "}");
  }

  // `args` with the seeded ids in place of their names.
  std::string fill(std::string args) const {
    // In reverse order a name comes before any name it begins: $deck2, then $deck.
    for (auto it = ids_.rbegin(); it != ids_.rend(); ++it)
      for (size_t at; (at = args.find("$" + it->first)) != std::string::npos;)
        args.replace(at, it->first.size() + 1, it->second);
    return args;
  }

 private:
  // The answer, or the id of the row it made (a record's `id`).
  std::string ok(const std::string& name, const std::string& args = "{}") {
    // Seeding runs in the constructor, where ASSERT cannot be used, so a failed step throws and
    // the exception fails the test that builds the fixture.
    const Reply r = call(name, args);
    if (!r.ok) throw std::runtime_error(name + " failed while seeding: " + r.json);
    const json::Value v = r.value();
    // A record with an id gives that id's JSON text, a number ready to paste into arguments; any
    // other answer gives the whole reply text.
    return v.is_object() && v.contains("id") ? v["id"].dump() : r.json;
  }
  // Placeholder names without the $, each with the text fill puts in its place.
  std::map<std::string, std::string> ids_;
};

// Keeps the table complete: a name listed twice, a command of the build in neither list, or a
// listed name the dispatcher lacks each fails. A plain AppFixture is enough, since no command is
// run.
TEST(WritesBesideAWriter, EveryCommandIsRunHereOrNamedWithWhereItIsTested) {
  AppFixture app;
  std::set<std::string> listed;
  for (const Case& c : kCases) EXPECT_TRUE(listed.insert(c.name).second) << c.name << " is listed twice";
  for (const auto& [name, why] : kElsewhere) EXPECT_TRUE(listed.insert(name).second) << name << " is listed twice";
  const std::vector<std::string> registered = app.dispatcher().names();
  for (const std::string& name : registered) EXPECT_TRUE(listed.count(name)) << name << " is in no list";
  for (const std::string& name : listed)
    EXPECT_TRUE(app.dispatcher().has(name)) << name << " is listed but no command of the build";
}

TEST(WritesBesideAWriter, AWriteWaitsForTheLockAndSucceedsAndAReadNeverWaits) {
  // Rulings not yet stored are asked for here.
  FakeHttpServer rulings;
  // sol-a has no stored ruling, so card_rulings asks this server and stores what it gets, which is
  // why it is a write.
  rulings.route("/cards/sol-a/rulings",
                FakeResponse::json(R"({"object":"list","data":[{"published_at":"2021-01-01","comment":"Tap it."}]})"));
  // The variable points the card API at the fake server for this test.
  const ScopedEnv api("CORVALUNDE_SCRYFALL_API", rulings.base_url());
  // Reads share one database; each write has one of its own.
  std::optional<Seeded> shared;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<Seeded> own;
    // A read changes nothing, so every read shares one seeded fixture made by the first read; each
    // write gets a fresh one, destroyed at the end of its iteration, so a delete or an import
    // cannot spoil a later case.
    Seeded& app = c.does == Does::Reads ? (shared ? *shared : shared.emplace()) : own.emplace();
    // Ids are filled from the fixture the command will run on, since each seeding makes its own
    // rows.
    const std::string args = app.fill(c.args);
    // Another connection on the same database file, watching the app's connection so that it holds
    // the write lock whenever a statement begins outside a write transaction; met() above zero is
    // taken to mean the command wrote.
    HeldWriteLock other(app.state().database_path());
    other.watch(*app.lock());
    const Reply reply = app.call(c.name, args);
    // A write must wait for the lock and then succeed, so an error answer fails here for reads and
    // writes alike.
    EXPECT_TRUE(reply.ok) << args << " → " << reply.json;
    // Both directions are checked: a Writes command that never met the lock only read, and a Reads
    // command that met it wrote.
    if (c.does == Does::Writes)
      EXPECT_GT(other.met(), 0) << "wrote nothing: a reader?";
    else
      EXPECT_EQ(other.met(), 0) << "waited for the lock: a writer?";
  }
}

}  // namespace
}  // namespace cv::test
