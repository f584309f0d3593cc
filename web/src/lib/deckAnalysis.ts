// The interface's own advice on a Magic deck, worked out from the rows and
// statistics already loaded: mana sources against coloured demand, structural
// red flags, per-format card legality, a curve per colour, the salt sum and a
// short list of well-known combos. Advice only; nothing here blocks an edit.

import type { DeckCard, DeckStats } from '../host/types';
import { commanderFormats } from './commanderRules';
import { legalityFor, parseJsonList } from './formatting';

export const COLOURS = ['W', 'U', 'B', 'R', 'G'] as const;
export type Colour = (typeof COLOURS)[number];
export const COLOUR_NAMES: Readonly<Record<Colour | 'C', string>> = {
  W: 'White',
  U: 'Blue',
  B: 'Black',
  R: 'Red',
  G: 'Green',
  C: 'Colorless',
};

const BASIC_TYPES: readonly [string, Colour][] = [
  ['plains', 'W'],
  ['island', 'U'],
  ['swamp', 'B'],
  ['mountain', 'R'],
  ['forest', 'G'],
];

const LAND_RANGE = { commander: [33, 42], constructed: [20, 28] } as const;

export const LEGALITY_FORMATS: readonly { key: string; label: string }[] = [
  { key: 'standard', label: 'Standard' },
  { key: 'pioneer', label: 'Pioneer' },
  { key: 'modern', label: 'Modern' },
  { key: 'legacy', label: 'Legacy' },
  { key: 'vintage', label: 'Vintage' },
  { key: 'pauper', label: 'Pauper' },
  { key: 'commander', label: 'Commander' },
  { key: 'brawl', label: 'Brawl' },
  { key: 'oathbreaker', label: 'Oathbreaker' },
  { key: 'premodern', label: 'Premodern' },
];

type SourceCard = { type_line: string | null; oracle_text: string | null };

export const isLandCard = (card: { type_line: string | null }) => /\bland\b/i.test(card.type_line ?? '');
const playing = (rows: readonly DeckCard[]) => rows.filter((r) => r.category === 'mainboard' || r.category === 'commander');
const mainRows = (rows: readonly DeckCard[]) => rows.filter((r) => r.category === 'mainboard');
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function manaSourcesOf(card: SourceCard): Colour[] {
  const type = (card.type_line ?? '').toLowerCase();
  const text = (card.oracle_text ?? '').toLowerCase();
  if (text.includes('any color') || text.includes('mana of any')) return [...COLOURS];
  const found = new Set<Colour>();
  for (const [word, colour] of BASIC_TYPES) if (type.includes(word)) found.add(colour);
  if (text.includes('add')) {
    for (const colour of COLOURS) if (text.includes(`{${colour.toLowerCase()}}`)) found.add(colour);
  }
  return COLOURS.filter((c) => found.has(c));
}

export interface ColourRow {
  colour: Colour;
  name: string;
  pips: number;
  sources: number;
  ok: boolean;
}

export interface ColourBalance {
  rows: ColourRow[];
  lands: number;
  totalSources: number;
  totalPips: number;
}

const share = (value: number, total: number) => (total > 0 ? value / total : 0);

export function colourBalance(rows: readonly DeckCard[], stats: Pick<DeckStats, 'color_distribution'>): ColourBalance {
  const sources: Record<Colour, number> = { W: 0, U: 0, B: 0, R: 0, G: 0 };
  let lands = 0;
  for (const row of playing(rows)) {
    if (isLandCard(row.card)) lands += row.quantity;
    for (const c of manaSourcesOf(row.card)) sources[c] += row.quantity;
  }
  const pips = (c: Colour) => stats.color_distribution?.[c.toLowerCase()] ?? 0;
  const totalPips = COLOURS.reduce((sum, c) => sum + pips(c), 0);
  const totalSources = COLOURS.reduce((sum, c) => sum + sources[c], 0);
  const out: ColourRow[] = [];
  for (const colour of COLOURS) {
    const p = pips(colour);
    const s = sources[colour];
    if (p === 0 && s === 0) continue;
    const ok = p === 0 || share(s, totalSources) >= 0.8 * share(p, totalPips);
    out.push({ colour, name: COLOUR_NAMES[colour], pips: p, sources: s, ok });
  }
  return { rows: out, lands, totalSources, totalPips };
}

export interface ManaWarning {
  kind: 'color' | 'lands';
  text: string;
}

export function manaBaseWarnings(balance: ColourBalance, mainSize: number, format: string): ManaWarning[] {
  const commander = commanderFormats.includes(format);
  if (mainSize < 0.7 * (commander ? 100 : 60)) return [];
  const warnings: ManaWarning[] = [];
  for (const row of balance.rows) {
    if (row.ok || row.pips === 0) continue;
    const expected = Math.round((row.pips / balance.totalPips) * balance.totalSources);
    const more = Math.max(1, expected - row.sources);
    warnings.push({
      kind: 'color',
      text:
        `${row.name} is under-sourced — ${plural(row.pips, 'pip')} but only ${plural(row.sources, 'source')}. ` +
        `Around ${more} more would match its share of the deck.`,
    });
  }
  const [low, high] = commander ? LAND_RANGE.commander : LAND_RANGE.constructed;
  const kind = commander ? 'Commander' : 'a 60-card deck';
  if (balance.lands < low) warnings.push({ kind: 'lands', text: `${balance.lands} lands is low for ${kind} — most run ${low}–${high}.` });
  else if (balance.lands > high) warnings.push({ kind: 'lands', text: `${balance.lands} lands is high for ${kind} — most run ${low}–${high}.` });
  return warnings;
}

export interface StructuralReport {
  messages: string[];
  cuts: { name: string; mv: number }[];
}

export function structuralFlags(
  rows: readonly DeckCard[],
  stats: Pick<DeckStats, 'land_count' | 'average_mana_value' | 'color_identity'>,
  format: string,
): StructuralReport {
  const commander = commanderFormats.includes((format ?? '').toLowerCase());
  const main = mainRows(rows);
  const mainSize = main.reduce((sum, r) => sum + r.quantity, 0);
  const spells = main.filter((r) => !isLandCard(r.card));
  const messages: string[] = [];

  const target = commander ? 37 : Math.round(mainSize * 0.4);
  if (mainSize > 0 && stats.land_count < target - 3) {
    messages.push(`Only ${stats.land_count} lands — most ${commander ? 'Commander' : '60-card'} decks want around ${target}.`);
  }
  const heavy = spells.filter((r) => r.card.cmc >= 5).reduce((sum, r) => sum + r.quantity, 0);
  if (heavy > (commander ? 15 : 8)) {
    messages.push(`${heavy} cards cost 5+ mana — the curve is top-heavy; consider trimming a few.`);
  }
  if (spells.length > 0 && stats.average_mana_value >= (commander ? 3.6 : 3)) {
    messages.push(`Average mana value is ${stats.average_mana_value.toFixed(2)} — high; cheaper cards would speed the deck up.`);
  }
  const identity = new Set(stats.color_identity ?? []);
  const offIdentity = main.filter((r) => parseJsonList(r.card.color_identity).some((c) => !identity.has(c))).length;
  if (offIdentity > 0) messages.push(`${offIdentity} card(s) fall outside the deck's color identity.`);
  if (messages.length === 0) messages.push('No structural red flags — curve, lands and colors look reasonable.');

  const cuts = [...spells]
    .sort((a, b) => b.card.cmc - a.card.cmc || a.card.name.localeCompare(b.card.name))
    .slice(0, 8)
    .map((r) => ({ name: r.card.name, mv: r.card.cmc }));
  return { messages, cuts };
}

export interface FormatLegality {
  format: string;
  label: string;
  legal: boolean;
  illegal: string[];
}

export function formatLegalityMatrix(rows: readonly DeckCard[]): FormatLegality[] {
  const counted = playing(rows).filter((r) => r.quantity > 0);
  return LEGALITY_FORMATS.map(({ key, label }) => {
    const illegal = new Set<string>();
    for (const r of counted) {
      const l = legalityFor(r.card.legalities, key);
      if (l === 'banned' || l === 'not_legal') illegal.add(r.card.name);
    }
    const names = [...illegal].sort((a, b) => a.localeCompare(b));
    return { format: key, label, legal: counted.length > 0 && names.length === 0, illegal: names };
  });
}

export const CURVE_COLOURS = [...COLOURS, 'C'] as const;
export type CurveColour = (typeof CURVE_COLOURS)[number];

export function curveByColour(rows: readonly DeckCard[]): Record<CurveColour, number[]> {
  const curve = Object.fromEntries(CURVE_COLOURS.map((c) => [c, new Array<number>(8).fill(0)])) as Record<CurveColour, number[]>;
  for (const r of playing(rows)) {
    if (isLandCard(r.card)) continue;
    const bucket = Math.min(7, Math.max(0, Math.round(r.card.cmc ?? 0)));
    const colours = parseJsonList(r.card.colors).filter((c): c is Colour => (COLOURS as readonly string[]).includes(c));
    if (parseJsonList(r.card.colors).length === 0) curve.C[bucket] += r.quantity;
    for (const c of new Set(colours)) curve[c][bucket] += r.quantity;
  }
  return curve;
}

export function saltScore(name: string): number {
  const lower = name.toLowerCase();
  return SALT_SCORES.get(lower) ?? SALT_SCORES.get(lower.split(' // ')[0]) ?? 0;
}

export function deckSalt(rows: readonly DeckCard[]): number {
  return playing(rows).reduce((sum, r) => sum + saltScore(r.card.name) * r.quantity, 0);
}

export interface BuiltInCombo {
  pieces: string[];
  result: string;
}

export function detectBuiltInCombos(rows: readonly DeckCard[]): BuiltInCombo[] {
  const names = new Set(playing(rows).map((r) => r.card.name.toLowerCase()));
  return BUILT_IN_COMBOS.filter((c) => c.pieces.every((p) => names.has(p.toLowerCase())));
}

// Saltiness per card, lower-case full name.
const SALT_SCORES: ReadonlyMap<string, number> = new Map([
  ['stasis', 3.06],
  ['winter orb', 2.96],
  ['vivi ornitier', 2.81],
  ['tergrid, god of fright', 2.8],
  ['rhystic study', 2.73],
  ['the tabernacle at pendrell vale', 2.68],
  ['armageddon', 2.67],
  ['static orb', 2.62],
  ['vorinclex, voice of hunger', 2.61],
  ["thassa's oracle", 2.59],
  ['grand arbiter augustin iv', 2.58],
  ['smothering tithe', 2.58],
  ['jin-gitaxias, core augur', 2.57],
  ['the one ring', 2.55],
  ['humility', 2.51],
  ['drannith magistrate', 2.46],
  ['expropriate', 2.45],
  ['sunder', 2.44],
  ['obliterate', 2.42],
  ['devastation', 2.41],
  ['ravages of war', 2.39],
  ['cyclonic rift', 2.36],
  ['jokulhaups', 2.36],
  ['apocalypse', 2.34],
  ['opposition agent', 2.32],
  ['urza, lord high artificer', 2.31],
  ['fierce guardianship', 2.3],
  ['hokori, dust drinker', 2.27],
  ['back to basics', 2.23],
  ['nether void', 2.23],
  ['jin-gitaxias, progress tyrant', 2.22],
  ['braids, cabal minion', 2.21],
  ['worldfire', 2.2],
  ['toxrill, the corrosive', 2.19],
  ['aura shards', 2.18],
  ["gaea's cradle", 2.17],
  ['kinnan, bonder prodigy', 2.15],
  ["yuriko, the tiger's shadow", 2.15],
  ["teferi's protection", 2.13],
  ['blood moon', 2.13],
  ['farewell', 2.13],
  ['rising waters', 2.11],
  ['decree of annihilation', 2.1],
  ['winter moon', 2.08],
  ['smokestack', 2.08],
  ['orcish bowmasters', 2.07],
  ['tectonic break', 2.05],
  ['edgar markov', 2.05],
  ['sen triplets', 2.04],
  ['warp world', 2.04],
  ['sheoldred, the apocalypse', 2.03],
  ['emrakul, the promised end', 2.03],
  ['scrambleverse', 2.02],
  ["thieves' auction", 2.02],
  ['force of will', 2.01],
  ['narset, parter of veils', 2.01],
  ['glacial chasm', 1.99],
  ['ruination', 1.99],
  ['mindslaver', 1.98],
  ['epicenter', 1.97],
  ['the ur-dragon', 1.97],
  ['notion thief', 1.96],
  ['void winnower', 1.96],
  ['jodah, the unifier', 1.94],
  ['storm, force of nature', 1.91],
  ['wake of destruction', 1.91],
  ['force of negation', 1.91],
  ['deadpool, trading card', 1.9],
  ['mana drain', 1.89],
  ['blightsteel colossus', 1.88],
  ['dictate of erebos', 1.88],
  ['boil', 1.87],
  ['winota, joiner of forces', 1.85],
  ['mana breach', 1.84],
  ['global ruin', 1.84],
  ['catastrophe', 1.83],
  ['emrakul, the world anew', 1.83],
  ['acid rain', 1.83],
  ['time stretch', 1.83],
  ['grave pact', 1.82],
  ['impending disaster', 1.82],
  ['ulamog, the defiler', 1.82],
  ['demonic consultation', 1.82],
  ['underworld breach', 1.81],
  ['consecrated sphinx', 1.8],
  ['divine intervention', 1.79],
  ['thoughts of ruin', 1.79],
  ['miirym, sentinel wyrm', 1.78],
  ['vorinclex, monstrous raider', 1.78],
  ['ad nauseam', 1.78],
  ['seedborn muse', 1.77],
  ['cataclysm', 1.76],
  ['elesh norn, mother of machines', 1.76],
  ['boiling seas', 1.76],
  ['magus of the moon', 1.75],
  ['elesh norn, grand cenobite', 1.74],
  ['sway of the stars', 1.74],
  ['hullbreaker horror', 1.74],
  ['necropotence', 1.73],
  ["atraxa, praetors' voice", 1.72],
]);

export const BUILT_IN_COMBOS: readonly BuiltInCombo[] = [
  { pieces: ["Thassa's Oracle", "Demonic Consultation"], result: "Exile your library, then win with Thassa's Oracle." },
  { pieces: ["Thassa's Oracle", "Tainted Pact"], result: "Exile your library, then win with Thassa's Oracle." },
  { pieces: ["Laboratory Maniac", "Demonic Consultation"], result: "Empty your library and win on your next draw." },
  { pieces: ["Jace, Wielder of Mysteries", "Demonic Consultation"], result: "Empty your library and win." },
  { pieces: ["Kiki-Jiki, Mirror Breaker", "Zealous Conscripts"], result: "Infinite hasty tokens." },
  { pieces: ["Kiki-Jiki, Mirror Breaker", "Restoration Angel"], result: "Infinite hasty tokens." },
  { pieces: ["Kiki-Jiki, Mirror Breaker", "Combat Celebrant"], result: "Infinite combat steps." },
  { pieces: ["Splinter Twin", "Deceiver Exarch"], result: "Infinite hasty tokens." },
  { pieces: ["Splinter Twin", "Pestermite"], result: "Infinite hasty tokens." },
  { pieces: ["Isochron Scepter", "Dramatic Reversal"], result: "Infinite mana with nonland mana rocks." },
  { pieces: ["Mikaeus, the Unhallowed", "Triskelion"], result: "Infinite damage." },
  { pieces: ["Walking Ballista", "Heliod, Sun-Crowned"], result: "Infinite damage." },
  { pieces: ["Devoted Druid", "Vizier of Remedies"], result: "Infinite green mana." },
  { pieces: ["Grand Architect", "Pili-Pala"], result: "Infinite mana." },
  { pieces: ["Deadeye Navigator", "Peregrine Drake"], result: "Infinite mana." },
  { pieces: ["Deadeye Navigator", "Palinchron"], result: "Infinite mana." },
  { pieces: ["Exquisite Blood", "Sanguine Bond"], result: "Infinite life drain — opponents lose." },
  { pieces: ["Exquisite Blood", "Vito, Thorn of the Dusk Rose"], result: "Infinite life drain." },
  { pieces: ["Basalt Monolith", "Rings of Brighthearth"], result: "Infinite colorless mana." },
  { pieces: ["Nim Deathmantle", "Ashnod's Altar"], result: "Infinite mana + recursion with a token maker." },
  { pieces: ["Worldgorger Dragon", "Animate Dead"], result: "Infinite mana, ETBs and untaps." },
  { pieces: ["Godo, Bandit Warlord", "Helm of the Host"], result: "Infinite combat steps." },
  { pieces: ["Karmic Guide", "Reveillark"], result: "Reanimation loop (needs a sac outlet)." },
  { pieces: ["Dualcaster Mage", "Twinflame"], result: "Infinite hasty copies." },
  { pieces: ["Dualcaster Mage", "Ghostly Flicker"], result: "Infinite flicker / mana." },
  { pieces: ["Food Chain", "Eternal Scourge"], result: "Infinite creature-casting mana." },
  { pieces: ["Food Chain", "Squee, the Immortal"], result: "Infinite creature-casting mana." },
  { pieces: ["Underworld Breach", "Brain Freeze", "Lion's Eye Diamond"], result: "Storm mill / win loop." },
  { pieces: ["Painter's Servant", "Grindstone"], result: "Mill an opponent's entire library." },
];
