// The one client of the cloud backend. It is made on first use from the
// settings the host publishes, so a build without a configured backend simply
// has no client and stays signed out.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { cloudConfig } from './config';

let client: SupabaseClient | null | undefined;

/** The cloud client, or null when the host published no backend. */
export function getCloudClient(): SupabaseClient | null {
  if (client !== undefined) return client;
  const config = cloudConfig();
  client = config
    ? createClient(config.url, config.anonKey, {
        auth: {
          // The library's default key in local storage; no session is read from the address.
          persistSession: true,
          autoRefreshToken: true,
          detectSessionInUrl: false,
        },
      })
    : null;
  return client;
}

/** Component tests put their own client in place (null: none; undefined: make it again). */
export function setCloudClient(next: SupabaseClient | null | undefined): void {
  client = next;
}
