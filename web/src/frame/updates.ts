// The whole self-update flow: ask the shell's updater, show the notes, and on
// consent download, install and restart. The updater verifies the signature.

import { errorText, inShell } from '../host/bridge';
import { checkUpdate, downloadAndInstall, restartApp } from '../host/plugins';
import { confirmDialog, toast } from '../ui/toast';

export const QUIET_CHECK_DELAY_MS = 4000;

export async function checkForUpdates(options: { silent?: boolean } = {}): Promise<void> {
  const silent = options.silent ?? false;
  if (!inShell()) {
    if (!silent) toast('Updates are only available in the desktop app.');
    return;
  }
  try {
    const update = await checkUpdate();
    if (!update) {
      if (!silent) toast("You're on the latest version.");
      return;
    }
    const notes = (update.body ?? '').trim() || 'A newer version of Corvalunde is available.';
    const yes = await confirmDialog({
      title: `Update available — v${update.version}`,
      body: `${notes}\n\nDownload and install it now? The app will restart when it's done.`,
      confirmLabel: 'Install & restart',
    });
    if (!yes) return;
    toast('Downloading update…');
    await downloadAndInstall(update);
    await restartApp();
  } catch (err) {
    if (!silent) toast(`Update check failed: ${errorText(err)}`, 'error');
  }
}
