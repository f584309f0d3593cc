// What the host publishes to the page at run time about the cloud backend:
// its base address and public anonymous key. The bundle is built once, so
// these come from the shell's bridge script rather than from the build.

export interface CloudConfig {
  url: string;
  anonKey: string;
}

declare global {
  interface Window {
    __CORVALUNDE_CLOUD__?: Partial<CloudConfig>;
  }
}

/** The published cloud settings, or undefined outside the shell or when the host published none. */
export function cloudConfig(): CloudConfig | undefined {
  const c = typeof window === 'undefined' ? undefined : window.__CORVALUNDE_CLOUD__;
  if (!c || typeof c.url !== 'string' || typeof c.anonKey !== 'string' || !c.url) return undefined;
  return { url: c.url, anonKey: c.anonKey };
}
