import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as commands from './commands';

// The host's command table: every command name with its argument keys in the
// order the host reads them.
const HOST_COMMANDS: Record<string, string[]> = {
  account_delete: ['accessToken', 'userId'],
  add_collection_item: ['item'],
  add_sealed_item: ['item'],
  add_to_cart: ['listingId', 'quantity'],
  add_wishlist_item: ['item'],
  auto_sync_due: [],
  bulk_move_to_wishlist: ['ids'],
  bulk_remove_collection: ['ids'],
  bulk_update_collection: ['edit'],
  cache_image: ['scryfallId', 'size'],
  card_hashes_get: ['recipe', 'ids'],
  card_hashes_put: ['recipe', 'entries'],
  card_rulings: ['scryfallId'],
  checkout: [],
  clear_cache: [],
  clear_cart: [],
  clear_deck_cover: ['deckId'],
  collect_card: ['scryfallId', 'quantity'],
  collection_insights: ['top'],
  collection_pnl: [],
  collection_summary: [],
  compare_decks: ['aId', 'bId'],
  create_deck: ['deck'],
  create_listing: ['listing'],
  dashboard_summary: [],
  db_status: [],
  deck_buildability: ['deckId'],
  deck_printing_variants: ['deckId', 'perCard'],
  deck_suggestions: ['deckId', 'limit'],
  delete_deck: ['deckId'],
  delete_deck_version: ['versionId'],
  delete_game: ['id'],
  delete_listing: ['id'],
  delete_match: ['id'],
  delete_sealed_item: ['id'],
  devices_forget: ['accessToken', 'userId', 'deviceId'],
  devices_list: ['accessToken', 'userId'],
  diff_deck_versions: ['fromVersionId', 'toVersionId'],
  diff_version_against_deck: ['versionId'],
  duplicate_deck: ['deckId'],
  export_backup: ['dest'],
  export_collection_csv: ['path'],
  export_deck: ['deckId', 'path', 'format'],
  export_deck_code: ['deckId'],
  fetch_deck_from_url: ['url'],
  find_by_set_number: ['setCode', 'number', 'game'],
  find_deck_combos: ['deckId'],
  game_changer_names: [],
  get_active_game: [],
  get_all_settings: [],
  get_card: ['scryfallId'],
  get_cart: [],
  get_deck: ['deckId'],
  get_paths: [],
  get_printings: ['oracleId'],
  get_setting: ['key'],
  get_thread: ['otherUserId'],
  import_backup: ['src'],
  import_collection_csv: ['path'],
  import_collection_csv_text: ['content'],
  import_collection_list: ['text'],
  import_deck: ['name', 'format', 'text'],
  import_deck_code: ['code'],
  import_wishlist: ['text'],
  increment_deck_card: ['deckId', 'scryfallId', 'category', 'delta'],
  inspect_backup: ['src'],
  list_collection: ['filter', 'limit', 'lean'],
  list_conversations: [],
  list_deck_categories: ['deckId'],
  list_deck_tags: ['deckId'],
  list_deck_versions: ['deckId'],
  list_decks: [],
  list_games: ['deckId', 'limit'],
  list_listings: [],
  list_matches: ['deckId', 'limit'],
  list_orders: [],
  list_rarities: [],
  list_sealed_items: [],
  list_sets: [],
  list_supported_games: [],
  list_wishlist: [],
  log_game: ['game'],
  marketplace_overview: [],
  match_stats: ['deckId'],
  match_wishlist_haves: ['listText'],
  message_seller: ['listingId', 'body'],
  missing_cards: [],
  move_deck_card: ['deckId', 'scryfallId', 'fromCategory', 'toCategory'],
  move_wishlist_to_collection: ['id'],
  netplay_chat: ['text'],
  netplay_default_relay: [],
  netplay_disconnect: [],
  netplay_host: ['player', 'deckId'],
  netplay_host_relay: ['player', 'deckId', 'table'],
  netplay_join: ['code', 'player', 'deckId'],
  netplay_join_relay: ['code', 'player', 'deckId', 'table'],
  netplay_scan_match: ['text', 'limit'],
  netplay_send_board: ['board'],
  netplay_set_access_token: ['token'],
  netplay_signal: ['payload', 'to'],
  netplay_status: [],
  optimize_deck_basics: ['deckId'],
  optimize_deck_printings: ['deckId', 'criterion', 'limitToCollection', 'requirePriced'],
  owned_oracle_quantities: [],
  play_stats: [],
  portfolio_value_history: [],
  price_coverage: [],
  price_history_for: ['scryfallId'],
  publish_listing: ['id', 'active'],
  random_card: [],
  read_text_file: ['path'],
  record_match: ['input'],
  refresh_prices: ['game'],
  related_cards: ['oracleId'],
  remove_cart_item: ['id'],
  remove_collection_item: ['id'],
  remove_wishlist_item: ['id'],
  replace_deck_cards: ['deckId', 'cards'],
  restore_deck_version: ['versionId'],
  save_binary: ['path', 'dataBase64'],
  save_deck_version: ['deckId', 'name', 'notes'],
  scan_match: ['text', 'limit'],
  search_cards: ['query'],
  search_sealed_products: ['query', 'limit'],
  seed_demo_marketplace: [],
  send_message: ['recipientId', 'body', 'orderId'],
  set_active_game: ['game'],
  set_cache_location: ['path'],
  set_collection_trade: ['ids', 'on'],
  set_completion: [],
  set_deck_card: ['entry'],
  set_deck_card_category: ['deckId', 'scryfallId', 'category', 'customCategory'],
  set_deck_card_printing: ['deckId', 'category', 'fromScryfallId', 'toScryfallId'],
  set_deck_card_tags: ['deckId', 'scryfallId', 'category', 'tags'],
  set_deck_cover: ['deckId', 'sourcePath'],
  set_setting: ['key', 'value'],
  set_wishlist_target: ['id', 'target'],
  social_accept_friend: ['accessToken', 'userId', 'friendshipId'],
  social_block: ['accessToken', 'userId', 'targetUserId'],
  social_cancel_invite: ['accessToken', 'userId', 'inviteId'],
  social_conversations: ['accessToken', 'userId'],
  social_find_user: ['accessToken', 'userId', 'username'],
  social_friends: ['accessToken', 'userId'],
  social_invites: ['accessToken', 'userId'],
  social_mark_read: ['accessToken', 'userId', 'otherUserId'],
  social_my_profile: ['accessToken', 'userId'],
  social_remove_friend: ['accessToken', 'userId', 'friendshipId'],
  social_report: ['accessToken', 'userId', 'reportedUserId', 'messageId', 'reason', 'bodyCopy'],
  social_request_friend: ['accessToken', 'userId', 'targetUserId'],
  social_respond_invite: ['accessToken', 'userId', 'inviteId', 'accept'],
  social_send_invite: ['accessToken', 'userId', 'inviteeUserId', 'code', 'game', 'format'],
  social_send_message: ['accessToken', 'userId', 'recipientUserId', 'body'],
  social_set_profile: ['accessToken', 'userId', 'username', 'displayName', 'discoverable'],
  social_thread: ['accessToken', 'userId', 'otherUserId', 'limit'],
  social_unblock: ['accessToken', 'userId', 'targetUserId'],
  storefront_listings: ['limit', 'after'],
  sync_erase_cloud: ['accessToken', 'userId'],
  sync_first_sync_check: ['accessToken', 'userId'],
  sync_game: ['game'],
  sync_keep_both: [],
  sync_merge: ['accessToken', 'userId'],
  sync_pending: ['userId'],
  sync_pull: ['accessToken', 'userId'],
  sync_push: ['accessToken', 'userId'],
  sync_scryfall: ['dataset'],
  sync_sealed_products: ['game'],
  sync_use_cloud_copy: ['accessToken', 'userId'],
  sync_use_this_device: ['accessToken', 'userId'],
  top_movers: ['limit'],
  trade_binder: [],
  unread_message_count: [],
  update_cart_item: ['id', 'quantity'],
  update_collection_item: ['item'],
  update_deck: ['deckId', 'name', 'format', 'description'],
  wishlist_alert_count: [],
  wishlist_summary: [],
};

// Functions that fill in values or reshape their parameters; all others pass
// their positional parameters straight through under the host's keys.
const RESHAPED = new Set([
  'storefront_listings',
  'sync_scryfall',
  'scan_match',
  'deck_suggestions',
  'list_collection',
  'save_deck_version',
  'export_deck',
  'collect_card',
  'optimize_deck_printings',
  'update_deck',
  'move_deck_card',
  'set_deck_card_printing',
  'netplay_host',
  'netplay_join',
  'netplay_host_relay',
  'netplay_join_relay',
  'netplay_signal',
  'send_message',
  'social_thread',
  'social_report',
  'social_send_invite',
]);

const snake = (name: string) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

type AnyFn = (...args: unknown[]) => Promise<unknown>;
const functions = Object.entries(commands).filter(([, v]) => typeof v === 'function') as [string, AnyFn][];

let calls: { cmd: string; args: Record<string, unknown> }[];

beforeEach(() => {
  calls = [];
  vi.stubGlobal('window', {
    __CORVALUNDE__: {
      invoke: (cmd: string, args: Record<string, unknown>) => {
        calls.push({ cmd, args });
        return Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
      assetUrl: (p: string) => p,
    },
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

/** Keys sent must be host keys, in the host's order. */
function expectHostKeyOrder(cmd: string, args: Record<string, unknown>) {
  const hostKeys = HOST_COMMANDS[cmd];
  expect(hostKeys, `unknown command ${cmd}`).toBeDefined();
  const positions = Object.keys(args).map((k) => hostKeys.indexOf(k));
  expect(positions.every((p) => p >= 0), `${cmd} sent ${Object.keys(args)}`).toBe(true);
  expect(positions).toEqual([...positions].sort((a, b) => a - b));
}

describe('command functions', () => {
  it('exist exactly once for every host command, named after it', () => {
    expect(Object.keys(HOST_COMMANDS)).toHaveLength(176);
    expect(functions.map(([name]) => snake(name)).sort()).toEqual(Object.keys(HOST_COMMANDS).sort());
  });

  it('send positional parameters under the host keys, in order', async () => {
    for (const [name, fn] of functions) {
      const cmd = snake(name);
      if (RESHAPED.has(cmd)) continue;
      const keys = HOST_COMMANDS[cmd];
      const params = keys.map((k, i) => `${k}#${i}`);
      calls = [];
      await fn(...params);
      expect(calls, name).toEqual([{ cmd, args: Object.fromEntries(keys.map((k, i) => [k, params[i]])) }]);
      expect(Object.keys(calls[0].args)).toEqual(keys);
    }
  });

  it('leave out optional arguments that are not given, and keep null', async () => {
    await commands.topMovers();
    await commands.collectionInsights(5);
    await commands.setWishlistTarget(3, null);
    await commands.listMatches(undefined, 20);
    expect(calls).toEqual([
      { cmd: 'top_movers', args: {} },
      { cmd: 'collection_insights', args: { top: 5 } },
      { cmd: 'set_wishlist_target', args: { id: 3, target: null } },
      { cmd: 'list_matches', args: { limit: 20 } },
    ]);
  });

  const reshaped: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['sync_scryfall without a data set', () => commands.syncScryfall(), 'sync_scryfall', { dataset: null }],
    ['sync_scryfall with one', () => commands.syncScryfall('oracle_cards'), 'sync_scryfall', { dataset: 'oracle_cards' }],
    ['scan_match', () => commands.scanMatch('bolt'), 'scan_match', { text: 'bolt', limit: null }],
    ['storefront_listings whole', () => commands.storefrontListings(), 'storefront_listings', {}],
    ['storefront_listings, first page', () => commands.storefrontListings(60), 'storefront_listings', { limit: 60, after: null }],
    ['deck_suggestions', () => commands.deckSuggestions(4), 'deck_suggestions', { deckId: 4, limit: null }],
    ['list_collection', () => commands.listCollection(), 'list_collection', { filter: null }],
    ['list_collection, lean rows', () => commands.listCollection('bolt', { lean: true }), 'list_collection', { filter: 'bolt', limit: null, lean: true }],
    [
      'list_collection, a first page of lean rows',
      () => commands.listCollection(null, { lean: true, limit: 200 }),
      'list_collection',
      { filter: null, limit: 200, lean: true },
    ],
    ['save_deck_version', () => commands.saveDeckVersion(2, 'v1'), 'save_deck_version', { deckId: 2, name: 'v1', notes: null }],
    ['export_deck', () => commands.exportDeck(2, '/x.txt'), 'export_deck', { deckId: 2, path: '/x.txt', format: null }],
    ['collect_card with an id only', () => commands.collectCard('abc'), 'collect_card', { scryfallId: 'abc', quantity: 1 }],
    ['collect_card with a quantity', () => commands.collectCard('abc', 3), 'collect_card', { scryfallId: 'abc', quantity: 3 }],
    [
      'optimize_deck_printings with three parameters',
      () => commands.optimizeDeckPrintings(7, 'cheapest', true),
      'optimize_deck_printings',
      { deckId: 7, criterion: 'cheapest', limitToCollection: true, requirePriced: false },
    ],
    [
      'update_deck with deck id and name only',
      () => commands.updateDeck({ deck_id: 9, name: 'Elves' }),
      'update_deck',
      { deckId: 9, name: 'Elves', format: null, description: null },
    ],
    [
      'move_deck_card',
      () => commands.moveDeckCard({ deck_id: 1, scryfall_id: 's', from_category: 'mainboard', to_category: 'sideboard' }),
      'move_deck_card',
      { deckId: 1, scryfallId: 's', fromCategory: 'mainboard', toCategory: 'sideboard' },
    ],
    [
      'set_deck_card_printing',
      () => commands.setDeckCardPrinting({ deck_id: 1, category: 'mainboard', from_scryfall_id: 'a', to_scryfall_id: 'b' }),
      'set_deck_card_printing',
      { deckId: 1, category: 'mainboard', fromScryfallId: 'a', toScryfallId: 'b' },
    ],
    ['netplay_host', () => commands.netplayHost('Ann'), 'netplay_host', { player: 'Ann', deckId: null }],
    ['netplay_join', () => commands.netplayJoin('ABCDE-FGHJK', 'Ann', 3), 'netplay_join', { code: 'ABCDE-FGHJK', player: 'Ann', deckId: 3 }],
    ['netplay_host_relay', () => commands.netplayHostRelay('Ann'), 'netplay_host_relay', { player: 'Ann', deckId: null, table: false }],
    [
      'netplay_join_relay at a table',
      () => commands.netplayJoinRelay('ROOM', 'Ann', null, true),
      'netplay_join_relay',
      { code: 'ROOM', player: 'Ann', deckId: null, table: true },
    ],
    ['netplay_signal without a seat', () => commands.netplaySignal('{}'), 'netplay_signal', { payload: '{}' }],
    ['netplay_signal to seat 0', () => commands.netplaySignal('{}', 0), 'netplay_signal', { payload: '{}', to: 0 }],
    ['send_message ignores an order id', () => commands.sendMessage(5, 'hi', 77), 'send_message', { recipientId: 5, body: 'hi', orderId: null }],
    ['social_thread', () => commands.socialThread('t', 'u', 'o'), 'social_thread', { accessToken: 't', userId: 'u', otherUserId: 'o', limit: null }],
    [
      'social_report without the optional parts',
      () => commands.socialReport('t', 'u', 'r', 'spam'),
      'social_report',
      { accessToken: 't', userId: 'u', reportedUserId: 'r', messageId: null, reason: 'spam', bodyCopy: null },
    ],
    [
      'social_report with message and copy',
      () => commands.socialReport('t', 'u', 'r', 'spam', 'm1', 'body'),
      'social_report',
      { accessToken: 't', userId: 'u', reportedUserId: 'r', messageId: 'm1', reason: 'spam', bodyCopy: 'body' },
    ],
    [
      'social_send_invite without game and format',
      () => commands.socialSendInvite('t', 'u', 'i', 'CODE'),
      'social_send_invite',
      { accessToken: 't', userId: 'u', inviteeUserId: 'i', code: 'CODE', game: null, format: null },
    ],
  ];

  it.each(reshaped)('reshape: %s', async (_label, run, cmd, args) => {
    await run();
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe(cmd);
    expect(calls[0].args).toEqual(args);
    expect(Object.keys(calls[0].args)).toEqual(Object.keys(args));
    expectHostKeyOrder(cmd, calls[0].args);
  });

  it('cover every reshaping function with a case', () => {
    expect(new Set(reshaped.map(([, , cmd]) => cmd))).toEqual(RESHAPED);
  });
});
