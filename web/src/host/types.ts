// Records exchanged with the host. Argument records keep their snake_case
// member names on the wire. Result records are typed as far as the interface
// reads them; the rest are left open until a page needs their members.

export type GameKey = 'mtg' | 'yugioh' | 'lorcana' | 'pokemon';

/** A result record whose members no page reads yet. */
export type HostRecord = Record<string, unknown>;

// ---- Argument records -------------------------------------------------------

export interface NewCollectionItem {
  scryfall_id: string;
  quantity: number;
  condition?: string | null;
  foil?: boolean | null;
  language?: string | null;
  purchase_price?: number | null;
  notes?: string | null;
  location?: string | null;
}

export interface UpdateCollectionItem {
  id: number;
  quantity?: number | null;
  condition?: string | null;
  foil?: boolean | null;
  language?: string | null;
  purchase_price?: number | null;
  notes?: string | null;
  location?: string | null;
}

export interface BulkCollectionEdit {
  ids: number[];
  condition?: string | null;
  foil?: boolean | null;
  language?: string | null;
  location?: string | null;
  quantity_delta?: number | null;
}

export interface NewWishlistItem {
  scryfall_id: string;
  quantity?: number | null;
  foil?: boolean | null;
  priority?: number | null;
  notes?: string | null;
}

export interface NewSealedItem {
  product_id?: number | null;
  name: string;
  set_name?: string | null;
  quantity: number;
  purchase_price?: number | null;
  acquired_at?: string | null;
  notes?: string | null;
}

export interface NewListing {
  scryfall_id: string;
  condition?: string | null;
  foil?: boolean | null;
  price: number;
  quantity?: number | null;
}

export interface NewDeck {
  name: string;
  format: string;
  description?: string | null;
}

export interface DeckCardInput {
  scryfall_id: string;
  category: string;
  quantity: number;
  /** Kept with the row when given (an undo puts a row back as it was). */
  custom_category?: string | null;
  tags?: string[] | null;
}

export interface UpdateDeckCard {
  deck_id: number;
  scryfall_id: string;
  category: string;
  quantity: number;
}

export interface NewGame {
  deck_id: number;
  result: string;
  opponents?: string | null;
  pod_size?: number | null;
  notes?: string | null;
}

export interface MatchInput {
  game: string;
  format?: string | null;
  deck_id?: number | null;
  deck_version_id?: number | null;
  opponent?: string | null;
  opponent_archetype?: string | null;
  result: string;
  games_won?: number | null;
  games_lost?: number | null;
  on_play?: boolean | null;
  duration_minutes?: number | null;
  remote?: boolean | null;
  connection_issues?: boolean | null;
  notes?: string | null;
  strong_cards?: string | null;
  weak_cards?: string | null;
  sideboard_notes?: string | null;
  played_at?: string | null;
}

export interface PublicCard {
  id: string;
  name: string;
  tapped?: boolean;
  face_down?: boolean;
  counters?: number;
}

export interface PublicBoard {
  life: number;
  hand_count: number;
  library_count: number;
  battlefield: PublicCard[];
  graveyard: PublicCard[];
  exile: PublicCard[];
  command: PublicCard[];
}

export interface CardSearchQuery {
  text?: string | null;
  colors?: string[] | null;
  rarity?: string | null;
  set_code?: string | null;
  format?: string | null;
  cmc_min?: number | null;
  cmc_max?: number | null;
  sort?: string | null;
  limit?: number | null;
  offset?: number | null;
}

/** Picture hashes of one printing under one recipe; also a result record. */
export interface CardHashDto {
  scryfall_id: string;
  hashes: string;
}

// ---- Result records ---------------------------------------------------------

/** One printing. The JSON-text members (`colors`, `legalities`, …) are strings the interface parses. */
export interface Card {
  scryfall_id: string;
  oracle_id: string;
  name: string;
  mana_cost: string | null;
  cmc: number;
  type_line: string | null;
  oracle_text: string | null;
  colors: string | null;
  color_identity: string | null;
  keywords: string | null;
  legalities: string | null;
  rarity: string | null;
  set_code: string | null;
  set_name: string | null;
  collector_number: string | null;
  image_small: string | null;
  image_normal: string | null;
  finishes: string | null;
  usd: number | null;
  usd_foil: number | null;
  eur: number | null;
  power: string | null;
  toughness: string | null;
  loyalty: string | null;
  game: string | null;
  attributes: string | null;
}

export interface CollectionItem {
  id: number;
  quantity: number;
  condition: string;
  foil: boolean;
  language: string;
  purchase_price: number | null;
  notes: string | null;
  location: string | null;
  for_trade: boolean;
  added_at: string;
  card: Card;
}

/** The members of a card that the collection's lists draw (`list_collection` with `lean`). */
export type ListedCard = Pick<
  Card,
  | 'scryfall_id'
  | 'oracle_id'
  | 'name'
  | 'mana_cost'
  | 'type_line'
  | 'rarity'
  | 'set_code'
  | 'collector_number'
  | 'image_small'
  | 'image_normal'
  | 'usd'
  | 'usd_foil'
>;

/** A collection row as a long list holds it: the whole row, the card's listed members. */
export interface CollectionRow extends Omit<CollectionItem, 'card'> {
  card: ListedCard;
}

export interface WishlistItem {
  id: number;
  quantity: number;
  foil: boolean;
  priority: number;
  notes: string | null;
  target_price: number | null;
  alert: boolean;
  added_at: string;
  card: Card;
}

export interface Deck {
  id: number;
  name: string;
  format: string;
  description: string | null;
  color_identity: string;
  game: string;
  cover_image: string | null;
  created_at: string;
  updated_at: string;
}

export interface DeckCard {
  id: number;
  card: Card;
  category: string;
  quantity: number;
  custom_category: string | null;
  tags: string[];
}

export interface DeckDetail {
  deck: Deck;
  entries: DeckCard[];
  stats: DeckStats;
}

export interface DeckValidation {
  format: string;
  is_legal: boolean;
  messages: string[];
  over_limit: string[];
  off_color: string[];
  rule_source: string;
}

export interface DeckStats {
  total_cards: number;
  mainboard_cards: number;
  land_count: number;
  creature_count: number;
  noncreature_count: number;
  average_mana_value: number;
  mana_curve: number[];
  color_distribution: Record<string, number>;
  ink_distribution: Record<string, number>;
  color_identity: string[];
  estimated_value_usd: number;
  legality: DeckValidation;
  power: { bracket: number; label: string; score: number; signals: string[] };
}

export interface DeckImportResult {
  deck_id: number;
  imported: number;
  unmatched: string[];
}

export interface DeckVersionInfo {
  id: number;
  name: string;
  card_count: number;
  created_at: string;
  notes: string | null;
}

export interface DbStatus {
  game: GameKey;
  game_label: string;
  needs_setup: boolean;
  staging: boolean;
  data_dir: string;
  [member: string]: unknown;
}

export interface GameInfo {
  id: GameKey;
  label: string;
  short: string;
  cost_label: string;
  color_label: string;
  formats: string[];
  syncable: boolean;
  has_curve: boolean;
  has_power: boolean;
  card_count: number;
  active: boolean;
}

export interface CatalogSyncResult {
  cards_upserted: number;
  printings_upserted: number;
  sets_upserted: number;
  prices_recorded: number;
}

export interface SealedSyncResult {
  products: number;
}

export interface PriceRefreshResult {
  sets_total: number;
  sets_matched: number;
  cards_total: number;
  cards_priced: number;
}

export interface CardSet {
  code: string;
  name: string;
  set_type: string | null;
  released_at: string | null;
  card_count: number;
}

export interface CardSearchResult {
  cards: Card[];
  total: number;
  total_capped: boolean;
}

export interface CardRuling {
  published_at: string;
  comment: string;
}

export interface RelatedCard {
  name: string;
  component: string;
  type_line: string | null;
  scryfall_id: string | null;
  image_small: string | null;
}

export interface AppPaths {
  data_dir: string;
  db_path: string;
  cache_dir: string;
}

export interface BackupSummary {
  schema_version: number;
  collection_items: number;
  collection_cards: number;
  decks: number;
  wishlist_items: number;
  matches: number;
  size_bytes: number;
}

export interface CsvImportResult {
  total_rows: number;
  imported: number;
  unmatched: string[];
  /** Rows left out because they could not be read (a quote that never closes, text that is not UTF-8). */
  unreadable_rows?: number;
  /** The file line each of them starts on, the first thousand at most. */
  unreadable_lines?: number[];
}

export interface ImportCounts {
  imported: number;
  unmatched: string[];
}

export interface FetchedDeck {
  name: string;
  format: string;
  list: string;
}

export interface SealedItem {
  id: number;
  product_id: number | null;
  name: string;
  set_name: string | null;
  quantity: number;
  purchase_price: number | null;
  market_price: number | null;
  acquired_at: string | null;
  notes: string | null;
}

export interface SealedProduct {
  product_id: number;
  group_id: number;
  name: string;
  group_name: string | null;
  market_price: number | null;
}

export interface CollectionSummary {
  unique_cards: number;
  total_cards: number;
  estimated_value_usd: number;
  total_spent_usd: number;
}

export interface CollectionPnl {
  cost_basis: number;
  market_value: number;
  unrealized: number;
  roi_percent: number;
  tracked_cards: number;
  untracked_cards: number;
}

export interface WishlistSummary {
  unique_cards: number;
  total_cards: number;
  estimated_cost_usd: number;
}

export interface WishlistMatch {
  name: string;
  quantity: number;
  price: number | null;
}

export interface MissingCard {
  name: string;
  needed: number;
  owned: number;
  missing: number;
}

export interface PricePoint {
  captured_at: string;
  usd: number | null;
  usd_foil: number | null;
}

export interface PortfolioPoint {
  captured_at: string;
  value: number;
}

export interface TopMover {
  scryfall_id: string;
  name: string;
  owned: number;
  prev_usd: number;
  latest_usd: number;
  delta_usd: number;
  delta_total: number;
}

/** A deck as the dashboard lists it (`color_identity` is the stored JSON array text). */
export interface RecentDeck {
  id: number;
  name: string;
  format: string;
  description: string | null;
  color_identity: string | null;
  game: string;
  cover_image: string | null;
  created_at: string;
  updated_at: string;
}

/** Money fields keep their `_usd` names but hold the host's chosen currency. */
export interface DashboardSummary {
  collection_value_usd: number;
  cards_owned: number;
  unique_cards_owned: number;
  deck_count: number;
  wishlist_count: number;
  wishlist_value_usd: number;
  card_db_count: number;
  last_sync_at: string | null;
  recent_decks: RecentDeck[];
}

export interface InsightBucket {
  label: string;
  count: number;
  value: number;
}

export interface TopCard {
  scryfall_id: string;
  name: string;
  set_code: string | null;
  image_small: string | null;
  quantity: number;
  unit_usd: number;
  total_usd: number;
  foil: boolean;
}

export interface CollectionInsights {
  by_color: InsightBucket[];
  by_rarity: InsightBucket[];
  by_type: InsightBucket[];
  top_cards: TopCard[];
}

export interface SetCompletion {
  code: string;
  name: string;
  set_type: string | null;
  released_at: string | null;
  total: number;
  owned: number;
  value_owned: number;
}

export interface UnpricedSet {
  set_code: string;
  set_name: string;
  unpriced: number;
}

export interface PriceCoverage {
  game: string;
  printings: number;
  priced: number;
  recoverable_by_fallback: number;
  captured_at: string | null;
  worst_sets: UnpricedSet[];
}

/** `room_code` and `address` of a room just opened. */
export interface RoomInfo {
  room_code: string;
  address: string;
}

export interface ChatLine {
  from: string;
  text: string;
  system: boolean;
}

export interface SeatInfo {
  seat: number;
  /** Null until the seat's player has said hello. */
  name: string | null;
  deck_name: string | null;
  board: PublicBoard | null;
}

export interface NetplayStatus {
  role: 'host' | 'guest' | null;
  status: 'idle' | 'listening' | 'connecting' | 'connected' | 'disconnected';
  room_code: string | null;
  address: string | null;
  player: string | null;
  peer_name: string | null;
  peer_deck_name: string | null;
  local_deck_name: string | null;
  transport: 'lan' | 'relay' | null;
  seats: SeatInfo[];
  peer_board: PublicBoard | null;
  seat: number | null;
  table_seats: number | null;
  log: ChatLine[];
}

export interface PrintingVariant {
  oracle_id: string;
  scryfall_id: string;
}

export interface Profile {
  user_id: string;
  username: string;
  display_name: string | null;
  discoverable: boolean;
}

export interface Friend {
  id: string;
  user_id: string;
  username: string;
  display_name: string | null;
  status: 'pending' | 'accepted';
  incoming: boolean;
}

export interface Invite {
  id: string;
  incoming: boolean;
  other_username: string;
  code: string;
  game: string | null;
  format: string | null;
  [member: string]: unknown;
}

export interface Message {
  id: string;
  sender: string;
  recipient: string;
  body: string;
  created_at: string;
  read_at: string | null;
}

export interface Conversation {
  user_id: string;
  username: string;
  display_name: string | null;
  last_body: string | null;
  last_at: string | null;
  unread: number;
}

export interface DeviceInfo {
  device_id: string;
  name: string;
  platform: string | null;
  app_version: string | null;
  last_seen: string;
  is_this_device: boolean;
}

export interface SyncEvent {
  at: string;
  summary: string;
}

export interface SyncStatus {
  rows: number;
  tombstones: number;
  cursor: string;
  last_push: SyncEvent | null;
  last_pull: SyncEvent | null;
}

export interface FirstSyncCheck {
  first_sync: boolean;
  local_rows: number;
  /** The account's rows, deletions included: what the first-sync question counts. */
  remote_rows: number;
  needs_choice: boolean;
  /** The account's rows that are not deletions: what a restore brings. */
  remote_live_rows: number;
}

export interface PushResult {
  rows: number;
  tombstones: number;
  batches: number;
  cursor: string;
}

export interface PullSummary {
  inserted: number;
  updated: number;
  deleted: number;
  kept_local: number;
  unchanged: number;
  quantity_conflicts: string[];
  deferred: number;
  cursor: string;
  skipped: number;
}

export interface MergeResult {
  matched: number;
  considered: number;
  pulled: PullSummary;
}

export interface CheckoutResult {
  order_id: number;
  total: number;
  item_count: number;
}

export interface MarketplaceOverview {
  users: number;
  sellers: number;
  stores: number;
  listings: number;
  orders: number;
  messages: number;
}

export interface DeckComparisonRow {
  name: string;
  qty_a: number;
  qty_b: number;
}

export interface DeckComparison {
  deck_a: string;
  deck_b: string;
  shared: DeckComparisonRow[];
  only_a: DeckComparisonRow[];
  only_b: DeckComparisonRow[];
  value_a: number;
  value_b: number;
  shared_value: number;
}
export type DeckBuildability = HostRecord;
export type Suggestions = HostRecord;
export type VersionDiff = HostRecord;
export type ComboResult = HostRecord;
export type BasicsResult = HostRecord;
export type PrintingSwapResult = HostRecord;
/** Wins, losses and draws of one group, with the win rate over decisive games and its 95 % range (percent). */
export interface RecordBucket {
  label: string;
  wins: number;
  losses: number;
  draws: number;
  total: number;
  win_rate: number | null;
  low: number | null;
  high: number | null;
}

/** One entry of the play log; `deck_id` is 0 when the entry has none. */
export interface GameLogEntry {
  id: number;
  deck_id: number;
  deck_name: string;
  result: string;
  opponents: string | null;
  pod_size: number | null;
  notes: string | null;
  played_at: string;
}

export interface DeckPlayRecord {
  deck_id: number;
  deck_name: string;
  format: string;
  games: number;
  wins: number;
  losses: number;
  draws: number;
  rate: RecordBucket;
}

export interface PlayStats {
  total_games: number;
  total_wins: number;
  total_losses: number;
  total_draws: number;
  overall: RecordBucket;
  records: DeckPlayRecord[];
  recent: GameLogEntry[];
}

export interface MatchRecord {
  id: number;
  game: string;
  format: string | null;
  deck_id: number | null;
  deck_name: string;
  deck_version_id: number | null;
  deck_version_name: string | null;
  opponent: string | null;
  opponent_archetype: string | null;
  result: string;
  games_won: number | null;
  games_lost: number | null;
  on_play: boolean | null;
  duration_minutes: number | null;
  remote: boolean;
  connection_issues: boolean;
  notes: string | null;
  strong_cards: string | null;
  weak_cards: string | null;
  sideboard_notes: string | null;
  played_at: string;
}

export interface MatchStats {
  overall: RecordBucket;
  by_deck: RecordBucket[];
  by_version: RecordBucket[];
  by_matchup: RecordBucket[];
  remote: RecordBucket;
  in_person: RecordBucket;
  avg_duration_minutes: number | null;
  duration_sample: number;
  total_matches: number;
}

export interface CartLine {
  id: number;
  listing_id: number;
  card_name: string | null;
  image_small: string | null;
  condition: string;
  foil: boolean;
  unit_price: number;
  quantity: number;
  available: number;
}

export interface Cart {
  lines: CartLine[];
  total: number;
  item_count: number;
}

export interface ThreadMessage {
  id: number;
  from_me: boolean;
  body: string;
  read: boolean;
  created_at: string;
}

export interface StoreConversation {
  other_user_id: number;
  other_name: string;
  last_body: string | null;
  last_at: string | null;
  unread: number;
}

export interface MyListing {
  id: number;
  scryfall_id: string;
  card_name: string | null;
  condition: string;
  foil: boolean;
  language: string;
  price: number;
  quantity: number;
  status: 'draft' | 'active' | 'sold' | 'removed';
  created_at: string;
}

export interface OrderLine {
  card_name: string;
  quantity: number;
  unit_price: number;
}

export interface Order {
  id: number;
  status: string;
  total: number;
  created_at: string;
  item_count: number;
  lines: OrderLine[];
}

export interface StorefrontListing {
  id: number;
  scryfall_id: string;
  card_name: string | null;
  image_small: string | null;
  set_code: string | null;
  condition: string;
  foil: boolean;
  price: number;
  quantity: number;
  seller: string;
}

/** A page of the storefront; `next` continues it, null at its end. */
export interface StorefrontPage {
  listings: StorefrontListing[];
  next: string | null;
}

// ---- Events -----------------------------------------------------------------

export interface SyncProgress {
  phase: string;
  processed: number;
  total: number;
  message: string;
}

export interface TableSignal {
  from: number;
  payload: string;
}

export interface AuthRefused {
  message: string;
}

/** Payload type of each host event, by event name. */
export interface HostEvents {
  'sync://progress': SyncProgress;
  'netplay://status': NetplayStatus;
  'netplay://signal': string;
  'netplay://table-signal': TableSignal;
  'netplay://auth-refused': AuthRefused;
}
