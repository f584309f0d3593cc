/*
 * Registers the local marketplace commands on a Dispatcher: listing management, the storefront,
 * cart and checkout, orders, buyer–seller messages, an overview and a demo seed. Most handlers
 * follow one path. They read their arguments, lock the shared database held in the app state, call
 * one marketplace service function with the locked connection, and return JSON text. That text is
 * either the serialized result or the literal null. The three add_* helpers only group
 * registrations. register_marketplace_commands is the single entry point: it runs them, then adds
 * the last two commands.
 */
#include "commands/marketplace/marketplace_commands.h"

#include "app/dispatcher.h"
#include "services/marketplace/cart.h"
#include "services/marketplace/demo_seed.h"
#include "services/marketplace/listings.h"
#include "services/marketplace/messages.h"
#include "services/marketplace/store.h"
#include "state/app_state.h"

namespace cv::commands {

namespace {

// JSON text returned by every command that has no result of its own.
const std::string kNull = "null";

// Each handler reads its arguments before taking the database lock, so a bad argument fails
// without waiting for the database. The lock guard then lasts until the handler returns.
void add_listing_commands(Dispatcher& d) {
  d.add_sync("list_listings", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::list_listings(*conn));
  });
  d.add_sync("create_listing", [](AppContext& ctx, const Args& args) {
    auto listing = args.get<collection::NewListing>("listing");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::create_listing(*conn, listing));
  });
  d.add_sync("publish_listing", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    auto active = args.get<bool>("active");
    auto conn = ctx.app_state().db.lock();
    marketplace::publish_listing(*conn, id, active);
    return kNull;
  });
  d.add_sync("delete_listing", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    auto conn = ctx.app_state().db.lock();
    marketplace::delete_listing(*conn, id);
    return kNull;
  });
  // Without `limit` and `after`, the whole storefront as one array; with
  // either, one page of it and the cursor of the next.
  d.add_sync("storefront_listings", [](AppContext& ctx, const Args& args) {
    auto limit = args.opt<int64_t>("limit");
    auto after = args.opt<std::string>("after");
    auto conn = ctx.app_state().db.lock();
    if (!limit && !after) return marketplace::storefront_listings_json(*conn);
    // Worked cases: with only after given, limit falls back to kStorefrontPageSize. With only
    // limit given, after stays an empty optional and is passed on as such.
    return marketplace::storefront_page_json(*conn, limit.value_or(marketplace::kStorefrontPageSize), after);
  });
}

void add_cart_commands(Dispatcher& d) {
  d.add_sync("add_to_cart", [](AppContext& ctx, const Args& args) {
    // Argument keys are camelCase (listingId) while the C++ names are snake_case; renaming a key
    // on one side means renaming it on the other.
    auto listing_id = args.get<int64_t>("listingId");
    auto quantity = args.get<int64_t>("quantity");
    auto conn = ctx.app_state().db.lock();
    marketplace::add_to_cart(*conn, listing_id, quantity);
    return kNull;
  });
  d.add_sync("update_cart_item", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    auto quantity = args.get<int64_t>("quantity");
    auto conn = ctx.app_state().db.lock();
    marketplace::update_cart_item(*conn, id, quantity);
    return kNull;
  });
  d.add_sync("remove_cart_item", [](AppContext& ctx, const Args& args) {
    auto id = args.get<int64_t>("id");
    auto conn = ctx.app_state().db.lock();
    marketplace::remove_cart_item(*conn, id);
    return kNull;
  });
  d.add_sync("clear_cart", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    marketplace::clear_cart(*conn);
    return kNull;
  });
  d.add_sync("get_cart", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::get_cart(*conn));
  });
  // Takes no arguments: everything checkout uses comes through the locked connection.
  d.add_sync("checkout", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::checkout(*conn));
  });
  d.add_sync("list_orders", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::list_orders(*conn));
  });
}

void add_message_commands(Dispatcher& d) {
  // The body is checked before the lock, so an empty one is refused even
  // when the database is unavailable.
  d.add_sync("send_message", [](AppContext& ctx, const Args& args) {
    auto recipient_id = args.get<int64_t>("recipientId");
    auto body = args.get<std::string>("body");
    // orderId is read with opt and passed on as an optional, so a message need not name an order.
    auto order_id = args.opt<int64_t>("orderId");
    const std::string text = marketplace::message_body(body);
    auto conn = ctx.app_state().db.lock();
    marketplace::send_message(*conn, recipient_id, text, order_id);
    return kNull;
  });
  // Finds the seller under one lock and writes under another, as
  // send_message does; the body is checked in between.
  d.add_sync("message_seller", [](AppContext& ctx, const Args& args) {
    auto listing_id = args.get<int64_t>("listingId");
    auto body = args.get<std::string>("body");
    // The guard returned by this lock() is a temporary that ends at the semicolon, so the first
    // lock is already released before message_body runs and the connection is locked again below.
    const int64_t seller = marketplace::listing_seller(*ctx.app_state().db.lock(), listing_id);
    const std::string text = marketplace::message_body(body);
    auto conn = ctx.app_state().db.lock();
    marketplace::send_message(*conn, seller, text, std::nullopt);
    // Returns the seller's id, which the caller cannot otherwise see because it sent only the
    // listing id.
    return json::to_json(seller);
  });
  d.add_sync("get_thread", [](AppContext& ctx, const Args& args) {
    auto other = args.get<int64_t>("otherUserId");
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::get_thread(*conn, other));
  });
  d.add_sync("list_conversations", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::list_conversations(*conn));
  });
  d.add_sync("unread_message_count", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::unread_message_count(*conn));
  });
}

}  // namespace

void register_marketplace_commands(Dispatcher& d) {
  add_listing_commands(d);
  add_cart_commands(d);
  add_message_commands(d);
  // Like the rest, these two take no arguments and run their whole service call under one database
  // lock.
  d.add_sync("marketplace_overview", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::marketplace_overview(*conn));
  });
  d.add_sync("seed_demo_marketplace", [](AppContext& ctx, const Args&) {
    auto conn = ctx.app_state().db.lock();
    return json::to_json(marketplace::seed_demo_marketplace(*conn));
  });
}

}  // namespace cv::commands
