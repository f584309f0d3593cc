// Which layout the interface runs in: the `mobile` query parameter (kept in
// local storage), then the stored choice, then the user agent.

export const FORCE_MOBILE_KEY = 'cv_force_mobile';

export function isMobileUi(): boolean {
  try {
    const param = new URLSearchParams(window.location.search).get('mobile');
    if (param === '1' || param === '0') {
      window.localStorage.setItem(FORCE_MOBILE_KEY, param);
      return param === '1';
    }
    const stored = window.localStorage.getItem(FORCE_MOBILE_KEY);
    if (stored === '1' || stored === '0') return stored === '1';
  } catch {
    // Without storage or address the user agent decides.
  }
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent || '';
  return /android|iphone|ipad|ipod/i.test(agent);
}
