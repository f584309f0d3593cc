// The panel a route shows until its page is built: what the page will do,
// and where to go meanwhile. It shows no data of its own.

import { Link } from 'react-router';
import { Command, Settings as SettingsIcon, Sparkles } from 'lucide-react';
import { COMING_PAGES, type ComingPageKey } from './coming';
import { PageBody, PageHeader } from '../ui/kit';

export default function ComingSoon(props: { page: ComingPageKey }) {
  const page = COMING_PAGES[props.page];
  const Icon = page.icon;
  return (
    <div className="flex h-full flex-col" data-page={props.page}>
      <PageHeader title={page.title} subtitle={page.subtitle} />
      <PageBody className="flex items-center justify-center">
        <div className="panel tq-pop w-full max-w-xl overflow-hidden">
          <div className="relative border-b border-surface-border/70 bg-gradient-to-br from-prism/10 via-transparent to-facet/10 px-8 py-9 text-center">
            <div className="mx-auto flex h-16 w-16 items-center justify-center rounded-2xl border border-surface-border bg-surface-panel2 text-prism shadow-glow">
              <Icon size={28} strokeWidth={1.6} />
            </div>
            <span className="chip mt-5 border-prism/30 text-prism">
              <Sparkles size={12} /> Coming in a later version
            </span>
            <h2 className="mt-3 font-display text-xl font-semibold">{page.title} isn’t here yet</h2>
            <p className="mx-auto mt-2 max-w-md text-sm leading-relaxed text-surface-muted">{page.promise}</p>
          </div>
          <ul className="grid gap-2.5 px-8 py-6 text-sm">
            {page.points.map((point) => (
              <li key={point} className="flex items-start gap-2.5 text-surface-muted">
                <span className="mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full bg-prism" />
                {point}
              </li>
            ))}
          </ul>
          <div className="flex items-center justify-between gap-3 border-t border-surface-border/70 px-8 py-4 text-xs text-surface-faint">
            <span className="inline-flex items-center gap-1.5">
              <Command size={13} /> Ctrl+K opens the command palette
            </span>
            <Link to="/settings" className="btn-ghost px-3 py-1.5 text-xs">
              <SettingsIcon size={14} /> Card databases &amp; backups
            </Link>
          </div>
        </div>
      </PageBody>
    </div>
  );
}
