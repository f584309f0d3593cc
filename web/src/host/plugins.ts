// Calls to the application shell's own plugins and the typed event
// subscription. The shell checks every plugin call against the capability
// list of the configuration before it runs.

import { invoke, listen, type HostEvent, type UnlistenFn } from './bridge';
import type { HostEvents } from './types';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** What `plugin:updater|check` offers when a newer release exists. */
export interface UpdateHandle {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string;
  [member: string]: unknown;
}

/** The shell's plugin command names the interface calls. */
export const PLUGIN_COMMANDS = {
  appVersion: 'plugin:app|version',
  openUrl: 'plugin:opener|open_url',
  dialogOpen: 'plugin:dialog|open',
  dialogSave: 'plugin:dialog|save',
  updaterCheck: 'plugin:updater|check',
  updaterDownloadAndInstall: 'plugin:updater|download_and_install',
  processRestart: 'plugin:process|restart',
  // These two stand behind the bridge's `listen`.
  eventListen: 'plugin:event|listen',
  eventUnlisten: 'plugin:event|unlisten',
} as const;

/** The application's version text. */
export const appVersion = () => invoke<string>(PLUGIN_COMMANDS.appVersion);

/** Opens an http(s), mailto or tel address in the system browser. */
export const openUrl = (url: string) => invoke<null>(PLUGIN_COMMANDS.openUrl, { url });

/** The native open dialog: the chosen path, or null when cancelled. */
export const openDialog = (options: OpenDialogOptions) =>
  invoke<string | null>(PLUGIN_COMMANDS.dialogOpen, { options });

/** The native save dialog: the chosen path, or null when cancelled. It writes nothing. */
export const saveDialog = (options: SaveDialogOptions) =>
  invoke<string | null>(PLUGIN_COMMANDS.dialogSave, { options });

/** Null when no newer release is offered. */
export const checkUpdate = () => invoke<UpdateHandle | null>(PLUGIN_COMMANDS.updaterCheck);

/**
 * Downloads, verifies and installs the offered release. Progress is not
 * followed: the channel is left without a listener.
 */
export const downloadAndInstall = (update: UpdateHandle) =>
  invoke<null>(PLUGIN_COMMANDS.updaterDownloadAndInstall, { update });

/** Restarts the application; the promise never settles in practice. */
export const restartApp = () => invoke<never>(PLUGIN_COMMANDS.processRestart);

/** Subscribes to one of the host's named events with its payload typed. */
export function onHostEvent<E extends keyof HostEvents>(
  event: E,
  handler: (event: HostEvent<HostEvents[E]>) => void,
): Promise<UnlistenFn> {
  return listen<HostEvents[E]>(event, handler);
}
