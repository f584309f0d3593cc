export function StagingBanner(props: { staging?: boolean; dataDir?: string }) {
  if (!props.staging) return null;
  return (
    <div
      className="sticky top-0 z-40 flex shrink-0 items-center justify-between gap-4 bg-amber-400 px-4 py-1 text-2xs font-bold text-black"
      title={props.dataDir}
      role="note"
    >
      <span className="shrink-0">TEST ENVIRONMENT — not your real collection</span>
      <span className="min-w-0 truncate font-mono font-semibold">{props.dataDir}</span>
    </div>
  );
}
