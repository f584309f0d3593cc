import type { ReactNode } from 'react';
import { Sidebar } from './Sidebar';

/** The desktop layout: the sidebar and a main column that fills the rest; pages scroll inside it. */
export function DesktopFrame(props: { children: ReactNode }) {
  return (
    <div className="flex h-full">
      <Sidebar />
      <main className="relative flex min-w-0 flex-1 flex-col overflow-hidden">{props.children}</main>
    </div>
  );
}
