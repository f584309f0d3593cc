// A round initial standing for a person on the friends page.

export function Avatar(props: { name: string; size?: 'sm' | 'md' }) {
  const size = props.size === 'sm' ? 'h-8 w-8 text-xs' : 'h-9 w-9 text-sm';
  return (
    <span
      aria-hidden="true"
      className={`flex shrink-0 items-center justify-center rounded-full bg-holo font-bold text-black ${size}`}
    >
      {(props.name.trim().charAt(0) || '?').toUpperCase()}
    </span>
  );
}
