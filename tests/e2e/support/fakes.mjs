// Loopback fakes of outside services for the browser tests. Each listens on
// 127.0.0.1 at a free port and gives its `base`, the value of the host's
// CORVALUNDE_… override, a log of the requests it saw, and `close()`.

import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import zlib from 'node:zlib';

/**
 * A small HTTP server answering from `routes`: path → handler(req, res, url) or
 * { status, type, body }. Unknown paths answer 404.
 */
export async function startServer(routes = {}) {
  const requests = [];
  const table = new Map(Object.entries(routes));
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, search: url.search });
    let route = table.get(url.pathname);
    if (!route) {
      for (const [prefix, handler] of table) {
        if (prefix.endsWith('*') && url.pathname.startsWith(prefix.slice(0, -1))) route = handler;
      }
    }
    try {
      if (!route) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"object":"error","code":"not_found","status":404}');
      } else if (typeof route === 'function') {
        await route(req, res, url);
      } else {
        res.writeHead(route.status ?? 200, { 'content-type': route.type ?? 'application/json' });
        res.end(route.body);
      }
    } catch (err) {
      if (!res.headersSent) res.writeHead(500);
      res.end(String(err));
    }
  });
  server.listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    /** Adds or replaces a route while the server runs. */
    route(p, handler) {
      table.set(p, handler);
    },
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(() => r());
      }),
  };
}

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(zlib.crc32(body) >>> 0, 8 + data.length);
  return out;
}

/** PNG bytes of a w×h picture whose colour at (x, y) is `pixel(x, y)` → [r, g, b]. */
export function encodePng(w, h, pixel) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y += 1) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x += 1) {
      const [r, g, b] = pixel(x, y);
      const o = y * (w * 3 + 1) + 1 + x * 3;
      raw[o] = r;
      raw[o + 1] = g;
      raw[o + 2] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', zlib.deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

const hex = (n, width) => n.toString(16).padStart(width, '0');

/**
 * `count` made-up Magic cards in Scryfall's bulk layout, one printing each, in the set `set`:
 * named by `name(i)`, priced $0.25 / €0.20 + i cents, in the five colours in turn. Their picture addresses
 * point at Scryfall's domain, which the fake rewrites to itself like the sample's.
 */
export function generatedCards({ count, name, set = 'pgr', setName = 'Proving Grounds', released = '2030-01-01', salt = 1 }) {
  const colors = ['W', 'U', 'B', 'R', 'G'];
  return Array.from({ length: count }, (_, i) => {
    const id = `${hex(salt, 8)}-0000-4000-8000-${hex(i + 1, 12)}`;
    const color = colors[i % colors.length];
    const image = (size) => `https://cards.scryfall.io/${size}/front/0/0/${id}.jpg`;
    return {
      object: 'card',
      id,
      oracle_id: `${hex(salt, 8)}-1111-4000-8000-${hex(i + 1, 12)}`,
      name: name(i),
      lang: 'en',
      released_at: released,
      layout: 'normal',
      image_uris: { small: image('small'), normal: image('normal') },
      mana_cost: `{${1 + (i % 5)}}{${color}}`,
      cmc: 2 + (i % 5),
      type_line: 'Artifact Creature — Golem',
      oracle_text: 'Vigilance',
      power: String(1 + (i % 6)),
      toughness: String(1 + (i % 4)),
      colors: [color],
      color_identity: [color],
      keywords: ['Vigilance'],
      legalities: { standard: 'legal', modern: 'legal', legacy: 'legal', vintage: 'legal', commander: 'legal', pauper: 'not_legal' },
      games: ['paper'],
      finishes: ['nonfoil', 'foil'],
      set,
      set_name: setName,
      set_type: 'expansion',
      collector_number: String(i + 1),
      rarity: ['common', 'uncommon', 'rare', 'mythic'][i % 4],
      prices: { usd: (0.25 + i / 100).toFixed(2), usd_foil: (1 + i / 50).toFixed(2), eur: (0.2 + i / 100).toFixed(2), tix: null },
    };
  });
}

/**
 * A card-shaped picture (244×340 PNG) in a colour taken from `seed`: a dark
 * frame around a soft gradient, so screenshots show real pictures, not holes.
 */
export function cardPicture(seed) {
  const w = 244;
  const h = 340;
  let hash = 0;
  for (const c of seed) hash = (hash * 31 + c.charCodeAt(0)) >>> 0;
  const hue = hash % 360;
  const rgb = (l) => {
    const a = 0.45 * Math.min(l, 1 - l);
    const f = (n) => {
      const k = (n + hue / 30) % 12;
      return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
    };
    return [f(0), f(8), f(4)];
  };
  return encodePng(w, h, (x, y) => {
    const border = x < 10 || y < 10 || x >= w - 10 || y >= h - 10;
    const art = y > 38 && y < 190 && x > 20 && x < w - 20;
    return border ? [18, 18, 24] : art ? rgb(0.35 + (0.3 * y) / h) : rgb(0.78 - (0.2 * y) / h);
  });
}

/**
 * Scryfall: `/bulk-data` (the index), `/bulk/<type>.json` (the bulk file), `/cards/<id>/rulings`
 * (no rulings) and `/img/…` (card pictures). The bulk file is the real sample
 * `scryfall/default_cards_sample.json` (or `file`, relative to the shared data) with its picture
 * addresses moved to this server (kept on Scryfall's hosts with `realPictureHosts`). `throttleMs`
 * spreads the bulk download over that time in 20 pieces, so a test (or a screenshot) can see the
 * progress. `extraCards` (see `generatedCards`) are added to the file; `edit(cards)` changes the card
 * objects before they are served; `picture(path)` may answer a picture path with PNG bytes of its own.
 */
export async function startScryfallFake({
  sharedData,
  file = 'scryfall/default_cards_sample.json',
  throttleMs = 0,
  extraCards = [],
  edit = (cards) => cards,
  picture = () => null,
  realPictureHosts = false,
} = {}) {
  // Read before the server starts: a missing sample must not leave a server behind.
  const all = edit([...JSON.parse(await readFile(path.join(sharedData, file), 'utf8')), ...extraCards]);
  const server = await startServer();
  // Kept in the bulk files' layout: one object a line inside the array.
  const original = `[\n${all.map((c) => JSON.stringify(c)).join(',\n')}\n]\n`;
  const bulk = Buffer.from(
    realPictureHosts ? original : original.replace(/https:\/\/(?:cards|c1|img)\.scryfall\.(?:io|com)\//g, `${server.base}/img/`),
  );
  const entry = (type) => ({
    object: 'bulk_data',
    type,
    name: type,
    download_uri: `${server.base}/bulk/${type}.json`,
    size: bulk.length,
    content_type: 'application/json',
    content_encoding: 'identity',
  });
  server.route('/bulk-data', {
    body: JSON.stringify({ object: 'list', has_more: false, data: [entry('oracle_cards'), entry('default_cards')] }),
  });
  server.route('/bulk/*', async (_req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': bulk.length });
    const pieces = throttleMs > 0 ? 20 : 1;
    const size = Math.ceil(bulk.length / pieces);
    for (let i = 0; i < pieces; i += 1) {
      res.write(bulk.subarray(i * size, (i + 1) * size));
      if (throttleMs > 0) await new Promise((r) => setTimeout(r, throttleMs / pieces));
    }
    res.end();
  });
  server.route('/cards/*', { body: JSON.stringify({ object: 'list', has_more: false, data: [] }) });
  server.route('/img/*', (req, res, url) => {
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(picture(url.pathname) ?? cardPicture(url.pathname));
  });
  return { ...server, cardCount: JSON.parse(original).length };
}

/**
 * Commander Spellbook's backend: `POST /find-my-combos` answers the real sample
 * `spellbook/find_my_combos_response.json` (or `body`, or `status` with it). The
 * request bodies are kept in `bodies`, parsed.
 */
export async function startSpellbookFake({ sharedData, body, status = 200 } = {}) {
  const answer = body ?? (await readFile(path.join(sharedData, 'spellbook/find_my_combos_response.json'), 'utf8'));
  const server = await startServer();
  const bodies = [];
  server.route('/find-my-combos', async (req, res) => {
    let text = '';
    for await (const chunk of req) text += chunk;
    bodies.push(JSON.parse(text || 'null'));
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(answer);
  });
  return { ...server, bodies };
}

/**
 * The Pokémon TCG data set's file host: the real set list (`pokemon/sets/en.json`) and the real card
 * files of the sets the shared data holds (`pokemon/cards/en/<set>.json`); other sets answer 404,
 * as sets missing from the host do. The cards' picture addresses are moved to this server unless
 * `realPictureHosts`.
 */
export async function startPokemonFake({ sharedData, realPictureHosts = false } = {}) {
  const root = '/gh/PokemonTCG/pokemon-tcg-data@master';
  const server = await startServer({
    [`${root}/sets/en.json`]: { body: await readFile(path.join(sharedData, 'pokemon/sets/en.json')) },
  });
  const pictures = servePictures(server, 'https://images.pokemontcg.io', realPictureHosts);
  server.route(`${root}/cards/en/*`, async (_req, res, url) => {
    const file = path.basename(url.pathname);
    try {
      const body = pictures(await readFile(path.join(sharedData, 'pokemon/cards/en', file), 'utf8'));
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end('404: Not Found');
    }
  });
  return server;
}

/**
 * Card pictures at `/img/…` of `server` (see `cardPicture`), and a function that moves the picture
 * addresses of a text from `origin` (a service's picture host) to there, or keeps them with `keep`.
 */
function servePictures(server, origin, keep) {
  server.route('/img/*', (_req, res, url) => {
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(cardPicture(url.pathname));
  });
  return (text) => (keep ? text : text.split(`${origin}/`).join(`${server.base}/img/`));
}

/**
 * YGOPRODeck: `/api/v7/cardinfo.php` answers the real sample `ygoprodeck/cardinfo_v7_2020_sample.json`
 * with its picture addresses on the host the service uses now (`https://images.ygoprodeck.com/images/
 * cards/<id>.jpg` and `cards_small/`, where the 2020 answer had a storage bucket), moved to this server
 * unless `realPictureHosts`.
 */
export async function startYgoprodeckFake({ sharedData, realPictureHosts = false } = {}) {
  const server = await startServer();
  const pictures = servePictures(server, 'https://images.ygoprodeck.com', realPictureHosts);
  const sample = await readFile(path.join(sharedData, 'ygoprodeck/cardinfo_v7_2020_sample.json'), 'utf8');
  const current = sample.replace(
    /https:\/\/storage\.googleapis\.com\/ygoprodeck\.com\/pics(_small)?\//g,
    (_, small) => `https://images.ygoprodeck.com/images/cards${small ?? ''}/`,
  );
  server.route('/api/v7/cardinfo.php', { body: pictures(current) });
  return server;
}

/**
 * Lorcast: `/v0/bulk/cards` answers the real sample `lorcast/bulk_cards_sample_sets_5_6_7_10.json`, its
 * picture addresses moved to this server unless `realPictureHosts`.
 */
export async function startLorcastFake({ sharedData, realPictureHosts = false } = {}) {
  const server = await startServer();
  const pictures = servePictures(server, 'https://cards.lorcast.io', realPictureHosts);
  const sample = await readFile(path.join(sharedData, 'lorcast/bulk_cards_sample_sets_5_6_7_10.json'), 'utf8');
  server.route('/v0/bulk/cards', { body: pictures(sample) });
  return server;
}

/**
 * tcgcsv: answers laid out by request path in `fixtures` (the repository's tests/fixtures/tcgcsv,
 * made from the real answers). `setPriceFactor(f)` multiplies every market price from then on, so a
 * second refresh sees prices move; `delayMs` holds each answer back, so the progress can be watched.
 */
export async function startTcgcsvFake({ fixtures, delayMs = 0 } = {}) {
  let factor = 1;
  const server = await startServer();
  server.route('/tcgplayer/*', async (_req, res, url) => {
    const file = path.join(fixtures, path.normalize(url.pathname).replace(/^\/+/, ''));
    if (!file.startsWith(fixtures + path.sep)) {
      res.writeHead(404);
      res.end();
      return;
    }
    let body;
    try {
      body = await readFile(file, 'utf8');
    } catch {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"success":false,"errors":["Not Found"],"results":[]}');
      return;
    }
    if (factor !== 1 && url.pathname.endsWith('/prices')) {
      const doc = JSON.parse(body);
      for (const row of doc.results) {
        if (typeof row.marketPrice === 'number') row.marketPrice = Math.round(row.marketPrice * factor * 100) / 100;
      }
      body = JSON.stringify(doc);
    }
    if (delayMs > 0) await new Promise((r) => setTimeout(r, delayMs));
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(body);
  });
  return {
    ...server,
    setPriceFactor(f) {
      factor = f;
    },
  };
}
