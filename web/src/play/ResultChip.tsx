// A match result ("win", "loss", "draw") as a small coloured chip.

const TONES: Record<string, string> = {
  win: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-300',
  loss: 'border-red-500/40 bg-red-500/10 text-red-300',
};

export function ResultChip(props: { result: string }) {
  const tone = TONES[props.result] ?? 'border-surface-border bg-surface-panel2 text-surface-muted';
  return (
    <span className={`inline-flex w-12 shrink-0 justify-center rounded-md border px-1.5 py-0.5 text-2xs font-semibold uppercase tracking-wider ${tone}`}>
      {props.result}
    </span>
  );
}
