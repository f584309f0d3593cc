-- Corvalunde cloud sync: the synced rows of each account, its devices, and
-- the deletion of one's own account.
--
-- Run this whole file once in your backend project's SQL editor (or with psql
-- as the database owner), after docs/social/schema.sql. It is safe to run
-- again: tables are created only when missing, and functions, triggers and
-- policies are replaced.
--
-- Row-level security: every user reads and writes only their own rows.

create schema if not exists cv_private;
revoke all on schema cv_private from public;
grant usage on schema cv_private to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------
-- sync_rows: one row per synced local row, keyed by (user_id, table_name, uid).
-- `updated_at` and `deleted_at` are the devices' stamps, text in one
-- normalised form ("2024-05-01T10:00:00.000Z") that sorts as it reads.
-- `synced_at` is the backend's: when the row's last write became visible.

-- The one form of a device's stamp, UTC with milliseconds, as a pattern.
-- Stamps are compared as text, so another spelling of the same moment
-- ("…10:00:00Z") would sort wrongly against it. Days run to 31 in every
-- month, as the devices' own date functions read them.
create or replace function cv_private.sync_stamp_form()
returns text
language sql
immutable
set search_path = ''
as $$
  select '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3}Z$'
$$;

-- The latest stamp a write may carry: a day ahead of the backend's clock, in
-- the same form. A stamp further ahead would win against every later edit.
create or replace function cv_private.latest_sync_stamp()
returns text
language sql
stable
set search_path = ''
as $$
  select to_char((now() + interval '1 day') at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
$$;

grant execute on function cv_private.sync_stamp_form(), cv_private.latest_sync_stamp() to authenticated, service_role;

create table if not exists public.sync_rows (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  table_name text not null check (table_name in ('collection_items', 'decks', 'deck_cards', 'deck_categories',
                                                 'wishlist_items', 'sealed_items', 'matches')),
  uid text not null check (uid ~ '^[0-9a-f]{32}$'),
  updated_at text not null,
  deleted_at text,
  data jsonb,
  synced_at timestamptz not null default clock_timestamp(),
  primary key (user_id, table_name, uid)
);
create index if not exists sync_rows_user_synced on public.sync_rows (user_id, synced_at, uid);

-- Added apart from the table so that a project made before them gets them
-- too; rows stored before are left as they are and checked when next written.
-- The pattern goes in as text: a function call here would be planned again
-- for every row the commit-time restamp below updates.
do $$
begin
  if not exists (select 1 from pg_constraint where conrelid = 'public.sync_rows'::regclass
                                               and conname = 'sync_rows_updated_at_form') then
    execute format('alter table public.sync_rows add constraint sync_rows_updated_at_form check (updated_at ~ %L) not valid',
                   cv_private.sync_stamp_form());
  end if;
  if not exists (select 1 from pg_constraint where conrelid = 'public.sync_rows'::regclass
                                               and conname = 'sync_rows_deleted_at_form') then
    execute format('alter table public.sync_rows add constraint sync_rows_deleted_at_form check (deleted_at ~ %L) not valid',
                   cv_private.sync_stamp_form());
  end if;
end
$$;

-- A write never replaces a newer row with an older one (devices push in any
-- order), and every write that does land is stamped by the backend's clock,
-- never the client's. A stamp more than a day ahead of that clock is refused:
-- kept, it would beat every later edit of the row. One stored before this
-- rule, or in another form, is no newer than anything.
create or replace function cv_private.sync_rows_before_write()
returns trigger
language plpgsql
set search_path = ''
as $$
declare
  form text;
  latest text;
begin
  if tg_op = 'UPDATE' then
    new.user_id := old.user_id;
  end if;
  -- The commit-time restamp below runs one trigger level deeper and
  -- changes nothing but the stamp.
  if pg_trigger_depth() = 1 then
    form := cv_private.sync_stamp_form();
    latest := cv_private.latest_sync_stamp();
    if new.updated_at ~ form and (new.updated_at collate "C") > (latest collate "C") then
      raise exception 'updated_at % lies more than a day ahead of the server''s clock', new.updated_at
        using errcode = '23514';
    end if;
    if new.deleted_at ~ form and (new.deleted_at collate "C") > (latest collate "C") then
      raise exception 'deleted_at % lies more than a day ahead of the server''s clock', new.deleted_at
        using errcode = '23514';
    end if;
    if tg_op = 'UPDATE' and old.updated_at ~ form and (old.updated_at collate "C") <= (latest collate "C")
       and (new.updated_at collate "C") < (old.updated_at collate "C") then
      return null;
    end if;
  end if;
  new.synced_at := clock_timestamp();
  return new;
end
$$;

-- Pulls read "everything after the last `synced_at` I saw". A stamp taken
-- when the statement ran would let a transaction that commits late hide its
-- rows behind later ones already pulled, so each written row is stamped
-- again as its transaction commits.
create or replace function cv_private.sync_rows_commit_stamp()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  update public.sync_rows set synced_at = clock_timestamp()
  where user_id = new.user_id and table_name = new.table_name and uid = new.uid;
  return null;
end
$$;

drop trigger if exists sync_rows_before_write on public.sync_rows;
create trigger sync_rows_before_write before insert or update on public.sync_rows
  for each row execute function cv_private.sync_rows_before_write();

drop trigger if exists sync_rows_commit_stamp on public.sync_rows;
create constraint trigger sync_rows_commit_stamp after insert or update on public.sync_rows
  deferrable initially deferred
  for each row when (pg_trigger_depth() = 0)
  execute function cv_private.sync_rows_commit_stamp();

-- ---------------------------------------------------------------------------
-- sync_devices: the machines that sync an account. `last_seen` is the
-- backend's time of the device's last registration.

create table if not exists public.sync_devices (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  device_id text not null check (device_id ~ '^[A-Za-z0-9_-]{1,64}$'),
  name text not null check (length(name) between 1 and 200),
  platform text check (length(platform) <= 40),
  app_version text check (length(app_version) <= 40),
  last_seen timestamptz not null default now(),
  primary key (user_id, device_id)
);
create index if not exists sync_devices_user_seen on public.sync_devices (user_id, last_seen desc);

create or replace function cv_private.sync_devices_seen()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if tg_op = 'UPDATE' then
    new.user_id := old.user_id;
  end if;
  new.last_seen := clock_timestamp();
  return new;
end
$$;

drop trigger if exists sync_devices_seen on public.sync_devices;
create trigger sync_devices_seen before insert or update on public.sync_devices
  for each row execute function cv_private.sync_devices_seen();

-- ---------------------------------------------------------------------------
-- Row-level security: only one's own rows, for every operation.

alter table public.sync_rows enable row level security;
alter table public.sync_devices enable row level security;

drop policy if exists sync_rows_own on public.sync_rows;
create policy sync_rows_own on public.sync_rows for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

drop policy if exists sync_devices_own on public.sync_devices;
create policy sync_devices_own on public.sync_devices for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

-- Nothing beyond the four row operations: TRUNCATE ignores row-level
-- security, and TRIGGER or REFERENCES would let one user reach others' rows.
revoke all on public.sync_rows, public.sync_devices from anon, authenticated;
grant select, insert, update, delete on public.sync_rows, public.sync_devices to authenticated;

-- ---------------------------------------------------------------------------
-- rpc/delete_own_account: removes the caller's account; everything that
-- refers to it (profile, friendships, messages, sync rows, devices) goes with
-- it through its foreign keys.

create or replace function public.delete_own_account()
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  me uuid := auth.uid();
begin
  if me is null then
    raise exception 'not signed in' using errcode = '28000';
  end if;
  delete from auth.users where id = me;
end
$$;

revoke all on function public.delete_own_account() from public, anon;
grant execute on function public.delete_own_account() to authenticated;
