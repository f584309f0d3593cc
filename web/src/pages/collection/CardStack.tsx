// Stacks of card pictures for the collection's picture view: each card after
// the first shows only its top band until the pointer rests on one.

import type { ReactNode } from 'react';

/** Consecutive groups of at most `size` items, in order. */
export function chunk<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export function CardStack(props: { children: ReactNode[]; className?: string }) {
  return (
    <div className={`card-stack ${props.className ?? ''}`}>
      {props.children.map((child, i) => (
        <div key={i} className="stack-item">
          {child}
        </div>
      ))}
    </div>
  );
}
