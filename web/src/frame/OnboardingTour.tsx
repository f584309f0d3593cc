// A five-step introduction shown over the desktop layout until it is
// finished or skipped once.

import { useState } from 'react';
import { Disclaimer } from '../ui/kit';

export const ONBOARDED_KEY = 'tq_onboarded';

export const TOUR_STEPS: readonly { title: string; text: string }[] = [
  {
    title: 'Welcome to Corvalunde',
    text: "Your local-first trading card collection, deck builder and price tracker. Everything is stored on your PC and works offline. Here's a 30-second tour.",
  },
  {
    title: 'Find cards fast',
    text: 'The Cards page has a Scryfall-style search (t:instant cmc<=3 c:wu). Press “/” anywhere to jump to search, or Ctrl+K for the command palette. Toggle grid/list and save searches.',
  },
  {
    title: 'Build & analyze decks',
    text: 'Drag card images between sections, group by type/color/etc, and right-click to switch art or set a commander. Use Analyze (mana base, combos, cuts), Playtest, Suggest, Compare, and Versions.',
  },
  {
    title: 'Track your collection',
    text: 'Add cards (or Quick add by set+number, or Import CSV), then see value, Insights, Set completion, and mark spares For trade. Wishlist supports price-target alerts.',
  },
  {
    title: 'Make it yours',
    text: 'In Settings you can switch the theme, choose your currency (USD/EUR/tix), enable auto-sync, and back up your data. Enjoy!',
  },
];

function onboarded(): boolean {
  try {
    return window.localStorage.getItem(ONBOARDED_KEY) === 'true';
  } catch {
    return false;
  }
}

export function OnboardingTour() {
  const [done, setDone] = useState(onboarded);
  const [step, setStep] = useState(0);
  if (done) return null;
  const finish = () => {
    try {
      window.localStorage.setItem(ONBOARDED_KEY, 'true');
    } catch {
      // The tour simply shows again next time.
    }
    setDone(true);
  };
  const last = step === TOUR_STEPS.length - 1;
  const { title, text } = TOUR_STEPS[step];
  return (
    <div className="fixed inset-0 z-[80] flex items-center justify-center bg-black/60 p-6 backdrop-blur-sm">
      <div role="dialog" aria-modal="true" aria-label={title} className="panel tq-pop w-full max-w-lg p-7">
        <div className="flex h-11 w-11 items-center justify-center rounded-xl border border-surface-border bg-surface-panel2 text-xl shadow-glow">
          <span className="text-holo">✦</span>
        </div>
        <h2 className="mt-5 font-display text-xl font-semibold">{title}</h2>
        <p className="mt-2 text-sm leading-relaxed text-surface-muted">{text}</p>
        {last && (
          <div className="mt-4">
            <Disclaimer />
          </div>
        )}
        <div className="mt-6 flex items-center justify-center gap-1.5" aria-hidden="true">
          {TOUR_STEPS.map((_, i) => (
            <span
              key={i}
              className={`h-1.5 rounded-full transition-all ${i === step ? 'w-6 bg-prism' : 'w-1.5 bg-surface-border'}`}
            />
          ))}
        </div>
        <div className="mt-6 flex items-center justify-between">
          <button type="button" className="btn-ghost border-transparent" onClick={finish}>
            Skip
          </button>
          <div className="flex gap-2">
            {step > 0 && (
              <button type="button" className="btn-ghost" onClick={() => setStep(step - 1)}>
                Back
              </button>
            )}
            <button type="button" className="btn-primary" onClick={() => (last ? finish() : setStep(step + 1))}>
              {last ? 'Get started' : 'Next'}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
