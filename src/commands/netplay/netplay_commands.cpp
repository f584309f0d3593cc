/*
 * Registers the network-play commands on a Dispatcher. They cover hosting and joining a session,
 * either on the local network or through a relay, and reading and ending the session. They also
 * cover chat, board and signal messages, the relay access token, and card look-ups for the play
 * table. Handlers take the shared netplay state from the context, build an event sink from
 * ctx.events with net.sink, and hand both to one netplay function. relay_start gathers the inputs
 * the two relay commands share, so both read them the same way.
 */
#include "commands/netplay/netplay_commands.h"

#include "app/dispatcher.h"
#include "netplay/lan.h"
#include "netplay/match_cards.h"
#include "netplay/peer.h"
#include "netplay/relay.h"
#include "netplay/session.h"
#include "state/app_state.h"

namespace cv::commands {

namespace {

// What both relay commands read before they start a session: the player,
// the deck brought, the table choice and the relay to use.
struct RelayStart {
  std::string player;
  std::optional<netplay::NetDeck> deck;
  // Defaults to false, matching the value_or(false) in relay_start.
  bool table = false;
  std::string url;
};

// Reads player, deckId and table before the relay URL and the deck are looked up, so a bad
// argument fails before any look-up. An absent deckId reaches load_net_deck as an empty optional.
RelayStart relay_start(AppContext& ctx, const Args& args) {
  RelayStart s;
  s.player = args.get<std::string>("player");
  auto deck_id = args.opt<int64_t>("deckId");
  s.table = args.opt<bool>("table").value_or(false);
  s.url = netplay::read_relay_url(ctx.app_state(), ctx.netplay());
  s.deck = netplay::load_net_deck(ctx.app_state(), deck_id);
  return s;
}

}  // namespace

void register_netplay_commands(Dispatcher& d) {
  d.add_sync("netplay_host", [](AppContext& ctx, const Args& args) {
    auto player = args.get<std::string>("player");
    auto deck_id = args.opt<int64_t>("deckId");
    auto deck = netplay::load_net_deck(ctx.app_state(), deck_id);
    auto& net = ctx.netplay();
    // Returns the hosted room as JSON; the deck is moved into the session call and not used
    // afterwards.
    return netplay::hosted_room_json(netplay::host_lan_session(net.sink(ctx.events), net, player, std::move(deck)));
  });
  d.add_sync("netplay_join", [](AppContext& ctx, const Args& args) {
    auto code = args.get<std::string>("code");
    auto player = args.get<std::string>("player");
    auto deck_id = args.opt<int64_t>("deckId");
    auto deck = netplay::load_net_deck(ctx.app_state(), deck_id);
    auto& net = ctx.netplay();
    netplay::join_lan_session(net.sink(ctx.events), net, code, player, std::move(deck));
    return std::string("null");
  });
  d.add_sync("netplay_host_relay", [](AppContext& ctx, const Args& args) {
    auto start = relay_start(ctx, args);
    auto& net = ctx.netplay();
    // Hosting passes std::nullopt where netplay_join_relay passes the room code.
    return netplay::hosted_room_json(netplay::start_relay_session(net.sink(ctx.events), net, start.url, std::nullopt,
                                                                  start.player, std::move(start.deck), start.table));
  });
  d.add_sync("netplay_join_relay", [](AppContext& ctx, const Args& args) {
    auto code = args.get<std::string>("code");
    // code is read before relay_start, so a missing code fails before the relay URL is read or the
    // deck loaded.
    auto start = relay_start(ctx, args);
    auto& net = ctx.netplay();
    netplay::join_relay_session(net.sink(ctx.events), net, start.url, code, start.player, std::move(start.deck),
                                start.table);
    return std::string("null");
  });
  d.add_sync("netplay_default_relay", [](AppContext& ctx, const Args&) {
    json::Writer w;
    // Writes the relay's default URL as one JSON string value instead of going through
    // json::to_json.
    w.string(ctx.netplay().relay().default_url);
    return w.take();
  });
  d.add_sync("netplay_status", [](AppContext& ctx, const Args&) {
    auto s = netplay::lock_session(ctx.netplay());
    return netplay::status_json(*s);
  });
  d.add_sync("netplay_disconnect", [](AppContext& ctx, const Args&) {
    auto& net = ctx.netplay();
    // The status is read only after stop_session returns, so the emitted event reflects the
    // stopped session.
    netplay::stop_session(net);
    auto sink = net.sink(ctx.events);
    auto s = netplay::lock_session(net);
    sink.emit_status(netplay::status_json(*s));
    return std::string("null");
  });
  d.add_sync("netplay_chat", [](AppContext& ctx, const Args& args) {
    auto text = args.get<std::string>("text");
    auto& net = ctx.netplay();
    netplay::session_chat(net.sink(ctx.events), net, text);
    return std::string("null");
  });
  d.add_sync("netplay_send_board", [](AppContext& ctx, const Args& args) {
    auto board = args.get<netplay::PublicBoard>("board");
    netplay::send_own_board(ctx.netplay(), board);
    return std::string("null");
  });
  d.add_sync("netplay_signal", [](AppContext& ctx, const Args& args) {
    auto payload = args.get<std::string>("payload");
    // to is optional; when absent it is passed to send_net_message as an empty optional.
    auto to = args.opt<uint8_t>("to");
    netplay::send_net_message(ctx.netplay(), netplay::msg::Signal{std::move(payload)}, to);
    return std::string("null");
  });
  d.add_sync("netplay_set_access_token", [](AppContext& ctx, const Args& args) {
    auto token = args.get<std::string>("token");
    // The one command that works through a poisoned lock: a fresh token is
    // all the relay needs to recover.
    netplay::SessionLock s(ctx.netplay().session());
    s->access_token = std::move(token);
    return std::string("null");
  });
  d.add_sync("netplay_scan_match", [](AppContext& ctx, const Args& args) {
    auto text = args.get<std::string>("text");
    auto limit = args.opt<int64_t>("limit");
    return json::to_json(netplay::scan_match_during_play(ctx.app_state(), ctx.netplay(), text, limit));
  });
  d.add_sync("deck_printing_variants", [](AppContext& ctx, const Args& args) {
    auto deck_id = args.get<int64_t>("deckId");
    auto per_card = args.opt<int64_t>("perCard");
    return json::to_json(netplay::deck_printing_variants(ctx.app_state(), deck_id, per_card));
  });
}

}  // namespace cv::commands
