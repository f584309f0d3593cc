// The picture of one printing. Inside the shell it comes from the host's
// image cache through the asset address; outside it, from the card's own
// address. Without a picture a text tile stands in.

import { memo, useEffect, useState, type ReactNode } from 'react';
import { assetUrl, inShell } from '../host/bridge';
import { cacheImage, type ImageSize } from '../host/commands';
import type { Card } from '../host/types';
import { ManaCost } from './kit';

export const IMAGE_MEMORY_LIMIT = 3000;

// Resolved addresses for the life of the page, so lists re-render without asking again.
const memory = new Map<string, string>();

export function rememberImage(key: string, url: string): void {
  if (memory.size > IMAGE_MEMORY_LIMIT) memory.clear();
  memory.set(key, url);
}

export function rememberedImage(key: string): string | undefined {
  return memory.get(key);
}

/** Empties the memory (tests). */
export function forgetImages(): void {
  memory.clear();
  pending.clear();
}

// Requests in flight, so two views of one printing ask the host once.
const pending = new Map<string, Promise<string>>();

/**
 * The address to draw a printing's picture from: the host's image cache inside
 * the shell (same origin, so the page's policy admits it for every game),
 * else the card's own address, which is also the fallback when caching fails.
 */
export function pictureUrl(scryfallId: string, size: ImageSize, source: string): Promise<string> {
  const key = `${scryfallId}:${size}`;
  const known = memory.get(key);
  if (known) return Promise.resolve(known);
  if (!inShell()) {
    rememberImage(key, source);
    return Promise.resolve(source);
  }
  let request = pending.get(key);
  if (!request) {
    request = cacheImage(scryfallId, size)
      .then(
        (path) => assetUrl(path),
        () => source,
      )
      .then((url) => {
        rememberImage(key, url);
        pending.delete(key);
        return url;
      });
    pending.set(key, request);
  }
  return request;
}

type CardPicture = Pick<Card, 'scryfall_id' | 'name' | 'mana_cost' | 'type_line' | 'set_code' | 'image_small' | 'image_normal'>;

export interface CardImageProps {
  card: CardPicture;
  size?: ImageSize;
  className?: string;
  preview?: boolean;
  /**
   * The record carries only an id and a name (a card seen on another
   * player's board): ask the host's cache anyway, which knows the address.
   */
  bare?: boolean;
  /**
   * Small marks for the top right corner: over a picture, where the cost
   * is; beside the name of a text tile, which wraps around them.
   */
  corner?: ReactNode;
}

/**
 * The address a printing's picture is drawn from, once known, and whether it
 * failed (no address, or the picture did not load: call `fail`).
 */
export function usePicture(card: Pick<Card, 'scryfall_id' | 'image_small' | 'image_normal'>, size: ImageSize, bare = false) {
  const key = `${card.scryfall_id}:${size}`;
  const [shown, setShown] = useState<string | undefined>(() => memory.get(key));
  const [failed, setFailed] = useState(false);
  const source = size === 'small' ? card.image_small : card.image_normal;

  useEffect(() => {
    const known = memory.get(key);
    setFailed(false);
    if (known) {
      setShown(known);
      return;
    }
    setShown(undefined);
    // A bare record (a peer's card, say) has no addresses, only its id: the
    // host's cache may still have or fetch its picture.
    if (!source && !(bare && inShell() && card.scryfall_id)) {
      setFailed(true);
      return;
    }
    let current = true;
    pictureUrl(card.scryfall_id, size, source ?? '').then((url) => {
      if (!current) return;
      if (url) setShown(url);
      else setFailed(true);
    });
    return () => {
      current = false;
    };
    // The picture depends on the printing and size only, not on the record's identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  return { shown, failed, fail: () => setFailed(true) };
}

function CardImageView({ card, size = 'normal', className = '', preview = true, bare = false, corner }: CardImageProps) {
  const { shown, failed, fail } = usePicture(card, size, bare);

  const frame = `relative aspect-[5/7] overflow-hidden rounded-[4.5%] border border-surface-border ${className}`;
  const previewUrl = preview ? card.image_normal || card.image_small || (bare ? shown : undefined) || undefined : undefined;

  if (failed) {
    // The name has the whole width, the cost a line of its own below it: a
    // long cost beside the name left it no room in narrow tiles. Tiles the
    // size of a thumbnail keep only the name and the set.
    return (
      <div
        className={`${frame} @container flex flex-col bg-surface-panel2 p-[7%] text-left`}
        data-card-image={previewUrl}
        data-card-id={previewUrl ? card.scryfall_id : undefined}
      >
        <p className="max-h-[3.75em] overflow-hidden text-xs font-semibold leading-tight [overflow-wrap:anywhere] @max-[4rem]:text-[0.5625rem]">
          {corner && <span className="float-right ml-1 flex flex-row-reverse items-center gap-0.5 text-2xs font-bold leading-none">{corner}</span>}
          <span data-testid="card-tile-name">{card.name}</span>
        </p>
        <span className="mt-1 @max-[4rem]:hidden">
          <ManaCost cost={card.mana_cost} wrap />
        </span>
        <div className="mt-auto text-3xs leading-snug text-surface-muted">
          <div className="line-clamp-2 @max-[4rem]:hidden">{card.type_line}</div>
          <div className="mt-0.5 uppercase tracking-wider">{card.set_code}</div>
        </div>
      </div>
    );
  }
  const overlay = corner && (
    <div className="absolute right-1 top-[var(--card-corner-top,0.25rem)] flex flex-row-reverse items-center gap-0.5 text-2xs font-bold leading-none" data-card-corner>
      {corner}
    </div>
  );
  if (!shown) return <div className={`${frame} bg-surface-panel2`}>{overlay}<div className="h-full w-full animate-pulse bg-surface-panel2" /></div>;
  return (
    <div className={frame} data-card-image={previewUrl} data-card-id={previewUrl ? card.scryfall_id : undefined}>
      <img
        src={shown}
        alt={card.name}
        loading="lazy"
        draggable={false}
        className="h-full w-full object-cover"
        onError={fail}
      />
      {overlay}
    </div>
  );
}

export const CardImage = memo(
  CardImageView,
  (a, b) =>
    a.card.scryfall_id === b.card.scryfall_id &&
    a.size === b.size &&
    a.className === b.className &&
    a.preview === b.preview &&
    a.bare === b.bare &&
    a.corner === b.corner,
);
