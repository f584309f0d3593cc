// One function per host command. Each sends the command's snake_case name
// with its camelCase argument keys; record arguments keep their own
// snake_case members. Pages call these and never build names or argument
// objects themselves.

import { invoke } from './bridge';
import type {
  AppPaths,
  BackupSummary,
  BasicsResult,
  BulkCollectionEdit,
  Card,
  CardHashDto,
  CardRuling,
  CardSearchQuery,
  CardSearchResult,
  CardSet,
  Cart,
  CatalogSyncResult,
  CheckoutResult,
  CollectionInsights,
  CollectionItem,
  CollectionRow,
  CollectionPnl,
  CollectionSummary,
  ComboResult,
  Conversation,
  CsvImportResult,
  DashboardSummary,
  DbStatus,
  Deck,
  DeckBuildability,
  DeckCardInput,
  DeckComparison,
  DeckDetail,
  DeckImportResult,
  DeckVersionInfo,
  DeviceInfo,
  FetchedDeck,
  FirstSyncCheck,
  Friend,
  GameInfo,
  GameKey,
  GameLogEntry,
  ImportCounts,
  Invite,
  MarketplaceOverview,
  MatchInput,
  MatchRecord,
  MatchStats,
  MergeResult,
  Message,
  MissingCard,
  MyListing,
  NetplayStatus,
  NewCollectionItem,
  NewDeck,
  NewGame,
  NewListing,
  NewSealedItem,
  NewWishlistItem,
  Order,
  PlayStats,
  PortfolioPoint,
  PriceCoverage,
  PricePoint,
  PriceRefreshResult,
  PrintingSwapResult,
  PrintingVariant,
  Profile,
  PublicBoard,
  PullSummary,
  PushResult,
  RelatedCard,
  RoomInfo,
  SealedItem,
  SealedProduct,
  SealedSyncResult,
  SetCompletion,
  StoreConversation,
  StorefrontListing,
  StorefrontPage,
  Suggestions,
  SyncStatus,
  ThreadMessage,
  TopMover,
  UpdateCollectionItem,
  UpdateDeckCard,
  VersionDiff,
  WishlistItem,
  WishlistMatch,
  WishlistSummary,
} from './types';

export type ImageSize = 'small' | 'normal';
export type PrintingCriterion = 'cheapest' | 'most_expensive' | 'oldest' | 'newest';

/** `update_deck`: fields left out keep their stored value. */
export interface DeckEdit {
  deck_id: number;
  name?: string | null;
  format?: string | null;
  description?: string | null;
}

export interface DeckCardMove {
  deck_id: number;
  scryfall_id: string;
  from_category: string;
  to_category: string;
}

export interface DeckPrintingSwap {
  deck_id: number;
  category: string;
  from_scryfall_id: string;
  to_scryfall_id: string;
}

// ---- Settings, files and backups -----------------------------------------------

export const getSetting = (key: string) => invoke<string | null>('get_setting', { key });
export const setSetting = (key: string, value: string) => invoke<null>('set_setting', { key, value });
export const getAllSettings = () => invoke<Record<string, string>>('get_all_settings', {});
export const getPaths = () => invoke<AppPaths>('get_paths', {});
export const clearCache = () => invoke<number>('clear_cache', {});
export const setCacheLocation = (path: string) => invoke<null>('set_cache_location', { path });
export const exportBackup = (dest: string) => invoke<number>('export_backup', { dest });
export const inspectBackup = (src: string) => invoke<BackupSummary>('inspect_backup', { src });
export const importBackup = (src: string) => invoke<BackupSummary>('import_backup', { src });
export const saveBinary = (path: string, dataBase64: string) =>
  invoke<null>('save_binary', { path, dataBase64 });
export const readTextFile = (path: string) => invoke<string>('read_text_file', { path });

// ---- Card catalogue and search -------------------------------------------------

export const searchCards = (query: CardSearchQuery) => invoke<CardSearchResult>('search_cards', { query });
export const getCard = (scryfallId: string) => invoke<Card>('get_card', { scryfallId });
export const getPrintings = (oracleId: string) => invoke<Card[]>('get_printings', { oracleId });
/** The printing at a set code and collector number; within `game` when given, else in any game. */
export const findBySetNumber = (setCode: string, number: string, game?: string | null) =>
  invoke<Card | null>('find_by_set_number', { setCode, number, game });
export const cacheImage = (scryfallId: string, size: ImageSize) =>
  invoke<string>('cache_image', { scryfallId, size });
export const cardHashesGet = (recipe: string, ids: string[]) =>
  invoke<CardHashDto[]>('card_hashes_get', { recipe, ids });
export const cardHashesPut = (recipe: string, entries: CardHashDto[]) =>
  invoke<number>('card_hashes_put', { recipe, entries });
export const listSets = () => invoke<CardSet[]>('list_sets', {});
export const listRarities = () => invoke<string[]>('list_rarities', {});
export const randomCard = () => invoke<Card>('random_card', {});
export const relatedCards = (oracleId: string) => invoke<RelatedCard[]>('related_cards', { oracleId });
export const cardRulings = (scryfallId: string) => invoke<CardRuling[]>('card_rulings', { scryfallId });
export const scanMatch = (text: string, limit?: number | null) =>
  invoke<Card[]>('scan_match', { text, limit: limit ?? null });

// ---- Card data import and the active game --------------------------------------

export const dbStatus = () => invoke<DbStatus>('db_status', {});
export const syncScryfall = (dataset?: string | null) =>
  invoke<CatalogSyncResult>('sync_scryfall', { dataset: dataset ?? null });
export const listSupportedGames = () => invoke<GameInfo[]>('list_supported_games', {});
export const getActiveGame = () => invoke<GameKey>('get_active_game', {});
export const setActiveGame = (game: string) => invoke<null>('set_active_game', { game });
export const syncGame = (game: string) => invoke<CatalogSyncResult>('sync_game', { game });
export const syncSealedProducts = (game: string) => invoke<SealedSyncResult>('sync_sealed_products', { game });
export const autoSyncDue = () => invoke<boolean>('auto_sync_due', {});

// ---- Collection, wishlist and sealed products ----------------------------------

export const searchSealedProducts = (query: string, limit?: number | null) =>
  invoke<SealedProduct[]>('search_sealed_products', { query, limit });
export const addSealedItem = (item: NewSealedItem) => invoke<number>('add_sealed_item', { item });
export const listSealedItems = () => invoke<SealedItem[]>('list_sealed_items', {});
export const deleteSealedItem = (id: number) => invoke<null>('delete_sealed_item', { id });
export const fetchDeckFromUrl = (url: string) => invoke<FetchedDeck>('fetch_deck_from_url', { url });
// Without a shape, every row as a whole record. A long list asks for lean
// rows, and for the first `limit` of them while the rest are on their way.
export function listCollection(filter?: string | null): Promise<CollectionItem[]>;
export function listCollection(filter: string | null, shape: { lean: true; limit?: number }): Promise<CollectionRow[]>;
export function listCollection(filter?: string | null, shape?: { lean: true; limit?: number }) {
  return shape === undefined
    ? invoke<CollectionItem[]>('list_collection', { filter: filter ?? null })
    : invoke<CollectionRow[]>('list_collection', { filter: filter ?? null, limit: shape.limit ?? null, lean: true });
}
export const addCollectionItem = (item: NewCollectionItem) => invoke<number>('add_collection_item', { item });
export const updateCollectionItem = (item: UpdateCollectionItem) =>
  invoke<null>('update_collection_item', { item });
export const removeCollectionItem = (id: number) => invoke<null>('remove_collection_item', { id });
export const collectionSummary = () => invoke<CollectionSummary>('collection_summary', {});
export const collectionPnl = () => invoke<CollectionPnl>('collection_pnl', {});
export const collectCard = (scryfallId: string, quantity = 1) =>
  invoke<null>('collect_card', { scryfallId, quantity });
export const exportCollectionCsv = (path: string) => invoke<null>('export_collection_csv', { path });
export const importCollectionCsv = (path: string) => invoke<CsvImportResult>('import_collection_csv', { path });
export const importCollectionCsvText = (content: string) =>
  invoke<CsvImportResult>('import_collection_csv_text', { content });
export const importCollectionList = (text: string) => invoke<ImportCounts>('import_collection_list', { text });
export const missingCards = () => invoke<MissingCard[]>('missing_cards', {});
export const ownedOracleQuantities = () => invoke<Record<string, number>>('owned_oracle_quantities', {});
export const bulkUpdateCollection = (edit: BulkCollectionEdit) =>
  invoke<number>('bulk_update_collection', { edit });
export const bulkRemoveCollection = (ids: number[]) => invoke<number>('bulk_remove_collection', { ids });
export const bulkMoveToWishlist = (ids: number[]) => invoke<number>('bulk_move_to_wishlist', { ids });
export const setCollectionTrade = (ids: number[], on: boolean) =>
  invoke<number>('set_collection_trade', { ids, on });
export const tradeBinder = () => invoke<CollectionItem[]>('trade_binder', {});
export const matchWishlistHaves = (listText: string) =>
  invoke<WishlistMatch[]>('match_wishlist_haves', { listText });
export const listWishlist = () => invoke<WishlistItem[]>('list_wishlist', {});
export const addWishlistItem = (item: NewWishlistItem) => invoke<number>('add_wishlist_item', { item });
export const removeWishlistItem = (id: number) => invoke<null>('remove_wishlist_item', { id });
export const wishlistSummary = () => invoke<WishlistSummary>('wishlist_summary', {});
export const moveWishlistToCollection = (id: number) => invoke<number>('move_wishlist_to_collection', { id });
export const setWishlistTarget = (id: number, target?: number | null) =>
  invoke<null>('set_wishlist_target', { id, target });
export const wishlistAlertCount = () => invoke<number>('wishlist_alert_count', {});
export const importWishlist = (text: string) => invoke<ImportCounts>('import_wishlist', { text });

// ---- Decks ---------------------------------------------------------------------

export const listDecks = () => invoke<Deck[]>('list_decks', {});
export const gameChangerNames = () => invoke<string[]>('game_changer_names', {});
export const getDeck = (deckId: number) => invoke<DeckDetail>('get_deck', { deckId });
export const createDeck = (deck: NewDeck) => invoke<Deck>('create_deck', { deck });
export const updateDeck = (edit: DeckEdit) =>
  invoke<null>('update_deck', {
    deckId: edit.deck_id,
    name: edit.name ?? null,
    format: edit.format ?? null,
    description: edit.description ?? null,
  });
export const setDeckCover = (deckId: number, sourcePath: string) =>
  invoke<string>('set_deck_cover', { deckId, sourcePath });
export const clearDeckCover = (deckId: number) => invoke<null>('clear_deck_cover', { deckId });
export const deleteDeck = (deckId: number) => invoke<null>('delete_deck', { deckId });
export const duplicateDeck = (deckId: number) => invoke<Deck>('duplicate_deck', { deckId });
export const setDeckCard = (entry: UpdateDeckCard) => invoke<null>('set_deck_card', { entry });
export const incrementDeckCard = (deckId: number, scryfallId: string, category: string, delta: number) =>
  invoke<number>('increment_deck_card', { deckId, scryfallId, category, delta });
export const deckBuildability = (deckId: number) => invoke<DeckBuildability>('deck_buildability', { deckId });
export const saveDeckVersion = (deckId: number, name: string, notes?: string | null) =>
  invoke<number>('save_deck_version', { deckId, name, notes: notes ?? null });
export const diffVersionAgainstDeck = (versionId: number) =>
  invoke<VersionDiff>('diff_version_against_deck', { versionId });
export const diffDeckVersions = (fromVersionId: number, toVersionId: number) =>
  invoke<VersionDiff>('diff_deck_versions', { fromVersionId, toVersionId });
export const listDeckVersions = (deckId: number) => invoke<DeckVersionInfo[]>('list_deck_versions', { deckId });
export const restoreDeckVersion = (versionId: number) => invoke<null>('restore_deck_version', { versionId });
export const deleteDeckVersion = (versionId: number) => invoke<null>('delete_deck_version', { versionId });
export const replaceDeckCards = (deckId: number, cards: DeckCardInput[]) =>
  invoke<null>('replace_deck_cards', { deckId, cards });
export const compareDecks = (aId: number, bId: number) => invoke<DeckComparison>('compare_decks', { aId, bId });
export const setDeckCardCategory = (deckId: number, scryfallId: string, category: string, customCategory?: string | null) =>
  invoke<null>('set_deck_card_category', { deckId, scryfallId, category, customCategory });
export const listDeckCategories = (deckId: number) => invoke<string[]>('list_deck_categories', { deckId });
export const setDeckCardTags = (deckId: number, scryfallId: string, category: string, tags: string[]) =>
  invoke<null>('set_deck_card_tags', { deckId, scryfallId, category, tags });
export const listDeckTags = (deckId: number) => invoke<string[]>('list_deck_tags', { deckId });
export const findDeckCombos = (deckId: number) => invoke<ComboResult>('find_deck_combos', { deckId });
export const optimizeDeckBasics = (deckId: number) => invoke<BasicsResult>('optimize_deck_basics', { deckId });
export const optimizeDeckPrintings = (
  deckId: number,
  criterion: PrintingCriterion,
  limitToCollection: boolean,
  requirePriced = false,
) => invoke<PrintingSwapResult>('optimize_deck_printings', { deckId, criterion, limitToCollection, requirePriced });
export const exportDeckCode = (deckId: number) => invoke<string>('export_deck_code', { deckId });
export const importDeckCode = (code: string) => invoke<DeckImportResult>('import_deck_code', { code });
export const moveDeckCard = (move: DeckCardMove) =>
  invoke<null>('move_deck_card', {
    deckId: move.deck_id,
    scryfallId: move.scryfall_id,
    fromCategory: move.from_category,
    toCategory: move.to_category,
  });
export const setDeckCardPrinting = (swap: DeckPrintingSwap) =>
  invoke<null>('set_deck_card_printing', {
    deckId: swap.deck_id,
    category: swap.category,
    fromScryfallId: swap.from_scryfall_id,
    toScryfallId: swap.to_scryfall_id,
  });
export const exportDeck = (deckId: number, path: string, format?: string | null) =>
  invoke<null>('export_deck', { deckId, path, format: format ?? null });
export const importDeck = (name: string, format: string, text: string) =>
  invoke<DeckImportResult>('import_deck', { name, format, text });
export const deckSuggestions = (deckId: number, limit?: number | null) =>
  invoke<Suggestions>('deck_suggestions', { deckId, limit: limit ?? null });

// ---- Prices and analytics ------------------------------------------------------

export const refreshPrices = (game: string) => invoke<PriceRefreshResult>('refresh_prices', { game });
export const dashboardSummary = () => invoke<DashboardSummary>('dashboard_summary', {});
export const priceHistoryFor = (scryfallId: string) =>
  invoke<PricePoint[]>('price_history_for', { scryfallId });
export const portfolioValueHistory = () => invoke<PortfolioPoint[]>('portfolio_value_history', {});
export const topMovers = (limit?: number | null) => invoke<TopMover[]>('top_movers', { limit });
export const collectionInsights = (top?: number | null) =>
  invoke<CollectionInsights>('collection_insights', { top });
export const setCompletion = () => invoke<SetCompletion[]>('set_completion', {});
export const priceCoverage = () => invoke<PriceCoverage[]>('price_coverage', {});

// ---- Play ----------------------------------------------------------------------

export const netplayScanMatch = (text: string, limit?: number | null) =>
  invoke<Card[]>('netplay_scan_match', { text, limit });
export const deckPrintingVariants = (deckId: number, perCard?: number | null) =>
  invoke<PrintingVariant[]>('deck_printing_variants', { deckId, perCard });
export const logGame = (game: NewGame) => invoke<number>('log_game', { game });
export const listGames = (deckId?: number | null, limit?: number | null) =>
  invoke<GameLogEntry[]>('list_games', { deckId, limit });
export const deleteGame = (id: number) => invoke<null>('delete_game', { id });
export const playStats = () => invoke<PlayStats>('play_stats', {});
export const netplayHost = (player: string, deckId?: number | null) =>
  invoke<RoomInfo>('netplay_host', { player, deckId: deckId ?? null });
export const netplayJoin = (code: string, player: string, deckId?: number | null) =>
  invoke<null>('netplay_join', { code, player, deckId: deckId ?? null });
export const netplayHostRelay = (player: string, deckId?: number | null, table?: boolean) =>
  invoke<RoomInfo>('netplay_host_relay', { player, deckId: deckId ?? null, table: table ?? false });
export const netplayJoinRelay = (code: string, player: string, deckId?: number | null, table?: boolean) =>
  invoke<null>('netplay_join_relay', { code, player, deckId: deckId ?? null, table: table ?? false });
export const netplayDefaultRelay = () => invoke<string>('netplay_default_relay', {});
export const netplaySetAccessToken = (token: string) => invoke<null>('netplay_set_access_token', { token });
export const netplayDisconnect = () => invoke<null>('netplay_disconnect', {});
export const netplayChat = (text: string) => invoke<null>('netplay_chat', { text });
export const netplayStatus = () => invoke<NetplayStatus>('netplay_status', {});
export const netplaySendBoard = (board: PublicBoard) => invoke<null>('netplay_send_board', { board });
// Without a seat the key is left out and the host sends to the one peer.
export const netplaySignal = (payload: string, seat?: number | null) =>
  invoke<null>('netplay_signal', seat == null ? { payload } : { payload, to: seat });
export const recordMatch = (input: MatchInput) => invoke<number>('record_match', { input });
export const listMatches = (deckId?: number | null, limit?: number | null) =>
  invoke<MatchRecord[]>('list_matches', { deckId, limit });
export const deleteMatch = (id: number) => invoke<null>('delete_match', { id });
export const matchStats = (deckId?: number | null) => invoke<MatchStats>('match_stats', { deckId });

// ---- Marketplace ---------------------------------------------------------------

export const marketplaceOverview = () => invoke<MarketplaceOverview>('marketplace_overview', {});
export const listListings = () => invoke<MyListing[]>('list_listings', {});
export const createListing = (listing: NewListing) => invoke<number>('create_listing', { listing });
export const deleteListing = (id: number) => invoke<null>('delete_listing', { id });
export const publishListing = (id: number, active: boolean) => invoke<null>('publish_listing', { id, active });
// Without a limit, the whole storefront; with one, a page of it after the
// listing that `after` (a page's `next`) names, or the first page.
export function storefrontListings(): Promise<StorefrontListing[]>;
export function storefrontListings(limit: number, after?: string | null): Promise<StorefrontPage>;
export function storefrontListings(limit?: number, after?: string | null) {
  return limit === undefined
    ? invoke<StorefrontListing[]>('storefront_listings', {})
    : invoke<StorefrontPage>('storefront_listings', { limit, after: after ?? null });
}
export const addToCart = (listingId: number, quantity: number) =>
  invoke<null>('add_to_cart', { listingId, quantity });
export const getCart = () => invoke<Cart>('get_cart', {});
export const updateCartItem = (id: number, quantity: number) =>
  invoke<null>('update_cart_item', { id, quantity });
export const removeCartItem = (id: number) => invoke<null>('remove_cart_item', { id });
export const clearCart = () => invoke<null>('clear_cart', {});
export const checkout = () => invoke<CheckoutResult>('checkout', {});
export const listOrders = () => invoke<Order[]>('list_orders', {});
export const seedDemoMarketplace = () => invoke<number>('seed_demo_marketplace', {});
// Storefront messages from the interface are never tied to an order.
export const sendMessage = (recipientId: number, body: string, _orderId?: number | null) =>
  invoke<null>('send_message', { recipientId, body, orderId: null });
export const messageSeller = (listingId: number, body: string) =>
  invoke<number>('message_seller', { listingId, body });
export const listConversations = () => invoke<StoreConversation[]>('list_conversations', {});
export const getThread = (otherUserId: number) => invoke<ThreadMessage[]>('get_thread', { otherUserId });
export const unreadMessageCount = () => invoke<number>('unread_message_count', {});

// ---- Cloud account and social --------------------------------------------------

export const socialMyProfile = (accessToken: string, userId: string) =>
  invoke<Profile | null>('social_my_profile', { accessToken, userId });
export const socialSetProfile = (
  accessToken: string,
  userId: string,
  username: string,
  displayName: string | null,
  discoverable: boolean,
) => invoke<null>('social_set_profile', { accessToken, userId, username, displayName, discoverable });
export const socialFindUser = (accessToken: string, userId: string, username: string) =>
  invoke<Profile | null>('social_find_user', { accessToken, userId, username });
export const socialFriends = (accessToken: string, userId: string) =>
  invoke<Friend[]>('social_friends', { accessToken, userId });
export const socialRequestFriend = (accessToken: string, userId: string, targetUserId: string) =>
  invoke<null>('social_request_friend', { accessToken, userId, targetUserId });
export const socialAcceptFriend = (accessToken: string, userId: string, friendshipId: string) =>
  invoke<null>('social_accept_friend', { accessToken, userId, friendshipId });
export const socialRemoveFriend = (accessToken: string, userId: string, friendshipId: string) =>
  invoke<null>('social_remove_friend', { accessToken, userId, friendshipId });
export const socialBlock = (accessToken: string, userId: string, targetUserId: string) =>
  invoke<null>('social_block', { accessToken, userId, targetUserId });
export const socialUnblock = (accessToken: string, userId: string, targetUserId: string) =>
  invoke<null>('social_unblock', { accessToken, userId, targetUserId });
export const socialReport = (
  accessToken: string,
  userId: string,
  reportedUserId: string,
  reason: string,
  messageId?: string | null,
  bodyCopy?: string | null,
) =>
  invoke<null>('social_report', {
    accessToken,
    userId,
    reportedUserId,
    messageId: messageId ?? null,
    reason,
    bodyCopy: bodyCopy ?? null,
  });
export const socialSendInvite = (
  accessToken: string,
  userId: string,
  inviteeUserId: string,
  code: string,
  game?: string | null,
  format?: string | null,
) =>
  invoke<null>('social_send_invite', {
    accessToken,
    userId,
    inviteeUserId,
    code,
    game: game ?? null,
    format: format ?? null,
  });
export const socialInvites = (accessToken: string, userId: string) =>
  invoke<Invite[]>('social_invites', { accessToken, userId });
export const socialRespondInvite = (accessToken: string, userId: string, inviteId: string, accept: boolean) =>
  invoke<null>('social_respond_invite', { accessToken, userId, inviteId, accept });
export const socialCancelInvite = (accessToken: string, userId: string, inviteId: string) =>
  invoke<null>('social_cancel_invite', { accessToken, userId, inviteId });
export const socialSendMessage = (accessToken: string, userId: string, recipientUserId: string, body: string) =>
  invoke<null>('social_send_message', { accessToken, userId, recipientUserId, body });
// The host's default length applies: the interface never asks for a limit.
export const socialThread = (accessToken: string, userId: string, otherUserId: string) =>
  invoke<Message[]>('social_thread', { accessToken, userId, otherUserId, limit: null });
export const socialMarkRead = (accessToken: string, userId: string, otherUserId: string) =>
  invoke<null>('social_mark_read', { accessToken, userId, otherUserId });
export const socialConversations = (accessToken: string, userId: string) =>
  invoke<Conversation[]>('social_conversations', { accessToken, userId });

// ---- Cloud sync ----------------------------------------------------------------

// With the signed-in user's id: what waits to go to that account.
export const syncPending = (userId?: string) => invoke<SyncStatus>('sync_pending', { userId });
export const syncPush = (accessToken: string, userId: string) =>
  invoke<PushResult>('sync_push', { accessToken, userId });
export const syncPull = (accessToken: string, userId: string) =>
  invoke<PullSummary>('sync_pull', { accessToken, userId });
export const syncFirstSyncCheck = (accessToken: string, userId: string) =>
  invoke<FirstSyncCheck>('sync_first_sync_check', { accessToken, userId });
export const syncUseCloudCopy = (accessToken: string, userId: string) =>
  invoke<PullSummary>('sync_use_cloud_copy', { accessToken, userId });
export const syncUseThisDevice = (accessToken: string, userId: string) =>
  invoke<PushResult>('sync_use_this_device', { accessToken, userId });
export const syncMerge = (accessToken: string, userId: string) =>
  invoke<MergeResult>('sync_merge', { accessToken, userId });
export const syncKeepBoth = () => invoke<null>('sync_keep_both', {});
export const syncEraseCloud = (accessToken: string, userId: string) =>
  invoke<null>('sync_erase_cloud', { accessToken, userId });
export const devicesList = (accessToken: string, userId: string) =>
  invoke<DeviceInfo[]>('devices_list', { accessToken, userId });
export const devicesForget = (accessToken: string, userId: string, deviceId: string) =>
  invoke<null>('devices_forget', { accessToken, userId, deviceId });
export const accountDelete = (accessToken: string, userId: string) =>
  invoke<null>('account_delete', { accessToken, userId });
