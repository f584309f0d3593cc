-- Corvalunde cloud account: profiles, friends, game invites, direct messages,
-- blocks and reports.
--
-- Run this whole file once in your backend project's SQL editor (or with psql
-- as the database owner). It is safe to run again after an update: tables are
-- created only when missing, and functions, triggers and policies are
-- replaced.
--
-- Corvalunde confirms e-mail addresses and resets passwords with one-time
-- codes typed into the app, so the project's "Confirm signup" and "Reset
-- password" mail templates must show the code ({{ .Token }}), and e-mail
-- confirmation must be on. A new account's profile is made from the user
-- name chosen at sign-up (the trigger below).
--
-- Who may see and change what is decided here, by row-level security:
--   * everyone reads and writes only their own rows;
--   * a profile is visible to its owner, to anyone when it is discoverable,
--     and to its friends, the people it has sent a friend request to, and
--     the people it shares an invite with;
--   * messages are read by their two parties and sent only between accepted
--     friends; invites are sent only to accepted friends, and answered or
--     withdrawn only while they are pending and unexpired;
--   * someone who has blocked you is hidden from you: their profile, their
--     messages and their invites; nothing can be sent across a block;
--   * reports are written by users and read only by the project's staff
--     (the service role, or the dashboard).

create schema if not exists cv_private;
revoke all on schema cv_private from public;
grant usage on schema cv_private to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------
-- User names: 3-20 ASCII letters, digits or underscores, unique without regard
-- to letter case. A handful of names are reserved, compared without regard to
-- letter case only, as the app compares them: "Admin" is reserved, "Adm1n" and
-- "me_2" are not.

create or replace function cv_private.is_reserved_username(name text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select lower(name) = any (array[
    'admin', 'administrator', 'root', 'system', 'moderator', 'mod', 'support', 'help',
    'staff', 'official', 'corvalunde', 'zivovadavored', 'null', 'undefined', 'me', 'you'])
$$;

create or replace function cv_private.touch_updated_at()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end
$$;

-- ---------------------------------------------------------------------------
-- Tables

create table if not exists public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  username text not null,
  display_name text,
  discoverable boolean not null default true,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint profiles_username_form check (username ~ '^[A-Za-z0-9_]{3,20}$'),
  constraint profiles_username_not_reserved check (not cv_private.is_reserved_username(username)),
  constraint profiles_display_name_length check (display_name is null or char_length(display_name) <= 64)
);
create unique index if not exists profiles_username_key on public.profiles (lower(username));

create table if not exists public.cv_friendships (
  id uuid primary key default gen_random_uuid(),
  requester uuid not null references public.profiles (id) on delete cascade,
  addressee uuid not null references public.profiles (id) on delete cascade,
  status text not null default 'pending',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint cv_friendships_status check (status in ('pending', 'accepted')),
  constraint cv_friendships_not_self check (requester <> addressee)
);
-- One row per pair, whichever of the two asked first.
create unique index if not exists cv_friendships_pair_key
  on public.cv_friendships (least(requester, addressee), greatest(requester, addressee));
create index if not exists cv_friendships_addressee on public.cv_friendships (addressee);

create table if not exists public.cv_invites (
  id uuid primary key default gen_random_uuid(),
  inviter uuid not null references public.profiles (id) on delete cascade,
  invitee uuid not null references public.profiles (id) on delete cascade,
  code text not null,
  game text,
  format text,
  status text not null default 'pending',
  created_at timestamptz not null default now(),
  expires_at timestamptz not null default now() + interval '30 minutes',
  updated_at timestamptz not null default now(),
  constraint cv_invites_status check (status in ('pending', 'accepted', 'declined', 'cancelled')),
  constraint cv_invites_code check (char_length(code) between 1 and 64),
  constraint cv_invites_game check (game is null or char_length(game) <= 32),
  constraint cv_invites_format check (format is null or char_length(format) <= 64),
  constraint cv_invites_not_self check (inviter <> invitee)
);
create index if not exists cv_invites_inviter on public.cv_invites (inviter, status, expires_at);
create index if not exists cv_invites_invitee on public.cv_invites (invitee, status, expires_at);

create table if not exists public.cv_messages (
  id uuid primary key default gen_random_uuid(),
  sender uuid not null references public.profiles (id) on delete cascade,
  recipient uuid not null references public.profiles (id) on delete cascade,
  body text not null,
  created_at timestamptz not null default now(),
  read_at timestamptz,
  constraint cv_messages_body check (char_length(body) between 1 and 2000),
  constraint cv_messages_not_self check (sender <> recipient)
);
create index if not exists cv_messages_sender on public.cv_messages (sender, recipient, created_at desc);
create index if not exists cv_messages_recipient on public.cv_messages (recipient, sender, created_at desc);

create table if not exists public.cv_blocks (
  blocker uuid not null references public.profiles (id) on delete cascade,
  blocked uuid not null references public.profiles (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (blocker, blocked),
  constraint cv_blocks_not_self check (blocker <> blocked)
);
create index if not exists cv_blocks_blocked on public.cv_blocks (blocked);

create table if not exists public.cv_reports (
  id uuid primary key default gen_random_uuid(),
  reporter uuid references public.profiles (id) on delete set null,
  reported uuid references public.profiles (id) on delete set null,
  message_id text,
  reason text not null,
  body_copy text,
  created_at timestamptz not null default now(),
  constraint cv_reports_reason check (char_length(reason) between 1 and 500),
  constraint cv_reports_body_copy check (body_copy is null or char_length(body_copy) <= 4000)
);

-- ---------------------------------------------------------------------------
-- What the access rules ask about the signed-in user and one other person.
-- They read the tables as their owner, so the rules of one table never
-- depend on the rules of another, and each answers only about the caller.

create or replace function cv_private.blocked_by(other uuid)
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (select 1 from public.cv_blocks b where b.blocker = other and b.blocked = auth.uid())
$$;

create or replace function cv_private.blocked_either(other uuid)
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.cv_blocks b
    where (b.blocker = other and b.blocked = auth.uid()) or (b.blocker = auth.uid() and b.blocked = other))
$$;

create or replace function cv_private.is_friend(other uuid)
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (
    select 1 from public.cv_friendships f
    where f.status = 'accepted'
      and ((f.requester = auth.uid() and f.addressee = other) or (f.requester = other and f.addressee = auth.uid())))
$$;

-- A friendship, a friend request the other person sent the caller, or an
-- invite. A request of the caller's own does not count: anyone who holds an
-- id could otherwise read a hidden profile just by asking.
create or replace function cv_private.knows(other uuid)
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (
      select 1 from public.cv_friendships f
      where (f.requester = other and f.addressee = auth.uid())
         or (f.status = 'accepted' and f.requester = auth.uid() and f.addressee = other))
    or exists (
      select 1 from public.cv_invites i
      where (i.inviter = auth.uid() and i.invitee = other) or (i.inviter = other and i.invitee = auth.uid()))
$$;

revoke all on function cv_private.blocked_by(uuid), cv_private.blocked_either(uuid), cv_private.is_friend(uuid),
  cv_private.knows(uuid) from public;
grant execute on function cv_private.blocked_by(uuid), cv_private.blocked_either(uuid), cv_private.is_friend(uuid),
  cv_private.knows(uuid) to authenticated;
grant execute on function cv_private.is_reserved_username(text) to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------
-- Triggers

-- A new account gets its profile from the user name chosen at sign-up.
create or replace function cv_private.create_profile_for_new_user()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  wanted text := btrim(coalesce(new.raw_user_meta_data ->> 'username', ''));
begin
  if wanted <> '' then
    insert into public.profiles (id, username) values (new.id, wanted);
  end if;
  return new;
end
$$;
drop trigger if exists cv_create_profile on auth.users;
create trigger cv_create_profile
  after insert on auth.users
  for each row execute function cv_private.create_profile_for_new_user();

-- Two people who ask each other become friends: a request that meets a
-- pending one in the other direction accepts it instead of adding a row.
create or replace function cv_private.accept_crossing_request()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  if new.requester is distinct from auth.uid() or cv_private.blocked_either(new.addressee) then
    return new;  -- the access rules decide
  end if;
  update public.cv_friendships
     set status = 'accepted'
   where requester = new.addressee and addressee = new.requester and status = 'pending';
  if found then
    return null;
  end if;
  return new;
end
$$;
drop trigger if exists cv_friendships_crossing on public.cv_friendships;
create trigger cv_friendships_crossing
  before insert on public.cv_friendships
  for each row execute function cv_private.accept_crossing_request();

-- The read mark takes the server's clock, once.
create or replace function cv_private.stamp_read_at()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if old.read_at is not null then
    new.read_at := old.read_at;
  elsif new.read_at is not null then
    new.read_at := now();
  end if;
  return new;
end
$$;
drop trigger if exists cv_messages_read_at on public.cv_messages;
create trigger cv_messages_read_at
  before update on public.cv_messages
  for each row execute function cv_private.stamp_read_at();

drop trigger if exists profiles_touch on public.profiles;
create trigger profiles_touch before update on public.profiles
  for each row execute function cv_private.touch_updated_at();
drop trigger if exists cv_friendships_touch on public.cv_friendships;
create trigger cv_friendships_touch before update on public.cv_friendships
  for each row execute function cv_private.touch_updated_at();
drop trigger if exists cv_invites_touch on public.cv_invites;
create trigger cv_invites_touch before update on public.cv_invites
  for each row execute function cv_private.touch_updated_at();

-- ---------------------------------------------------------------------------
-- Remote procedures

-- Sign-up asks whether a user name is free before the account is made.
create or replace function public.username_available(name text)
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select name ~ '^[A-Za-z0-9_]{3,20}$'
     and not cv_private.is_reserved_username(name)
     and not exists (select 1 from public.profiles p where lower(p.username) = lower(name))
$$;
revoke all on function public.username_available(text) from public;
grant execute on function public.username_available(text) to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------
-- Privileges: the signed-in role gets only the columns it may write; the
-- server fills ids, stamps and states itself. The anonymous role gets none.

revoke all on public.profiles, public.cv_friendships, public.cv_invites, public.cv_messages,
  public.cv_blocks, public.cv_reports from anon, authenticated;

grant select on public.profiles to authenticated;
grant insert (id, username, display_name, discoverable) on public.profiles to authenticated;
grant update (id, username, display_name, discoverable) on public.profiles to authenticated;

grant select, delete on public.cv_friendships to authenticated;
grant insert (requester, addressee, status) on public.cv_friendships to authenticated;
grant update (status) on public.cv_friendships to authenticated;

grant select on public.cv_invites to authenticated;
grant insert (inviter, invitee, code, game, format) on public.cv_invites to authenticated;
grant update (status) on public.cv_invites to authenticated;

grant select on public.cv_messages to authenticated;
grant insert (sender, recipient, body) on public.cv_messages to authenticated;
grant update (read_at) on public.cv_messages to authenticated;

grant select, delete on public.cv_blocks to authenticated;
grant insert (blocker, blocked) on public.cv_blocks to authenticated;

grant insert (reporter, reported, message_id, reason, body_copy) on public.cv_reports to authenticated;

grant all on public.profiles, public.cv_friendships, public.cv_invites, public.cv_messages,
  public.cv_blocks, public.cv_reports to service_role;

-- ---------------------------------------------------------------------------
-- Row-level security

alter table public.profiles enable row level security;
alter table public.cv_friendships enable row level security;
alter table public.cv_invites enable row level security;
alter table public.cv_messages enable row level security;
alter table public.cv_blocks enable row level security;
alter table public.cv_reports enable row level security;

drop policy if exists profiles_read on public.profiles;
create policy profiles_read on public.profiles for select to authenticated
  using (id = auth.uid() or ((discoverable or cv_private.knows(id)) and not cv_private.blocked_by(id)));
drop policy if exists profiles_create on public.profiles;
create policy profiles_create on public.profiles for insert to authenticated
  with check (id = auth.uid());
drop policy if exists profiles_change on public.profiles;
create policy profiles_change on public.profiles for update to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

drop policy if exists cv_friendships_read on public.cv_friendships;
create policy cv_friendships_read on public.cv_friendships for select to authenticated
  using (auth.uid() in (requester, addressee));
drop policy if exists cv_friendships_request on public.cv_friendships;
create policy cv_friendships_request on public.cv_friendships for insert to authenticated
  with check (requester = auth.uid() and status = 'pending' and not cv_private.blocked_either(addressee));
drop policy if exists cv_friendships_accept on public.cv_friendships;
create policy cv_friendships_accept on public.cv_friendships for update to authenticated
  using (addressee = auth.uid() and status = 'pending')
  with check (addressee = auth.uid() and status = 'accepted');
drop policy if exists cv_friendships_end on public.cv_friendships;
create policy cv_friendships_end on public.cv_friendships for delete to authenticated
  using (auth.uid() in (requester, addressee));

drop policy if exists cv_invites_read on public.cv_invites;
create policy cv_invites_read on public.cv_invites for select to authenticated
  using (auth.uid() in (inviter, invitee)
         and not cv_private.blocked_either(case when inviter = auth.uid() then invitee else inviter end));
drop policy if exists cv_invites_send on public.cv_invites;
create policy cv_invites_send on public.cv_invites for insert to authenticated
  with check (inviter = auth.uid() and cv_private.is_friend(invitee) and not cv_private.blocked_either(invitee));
drop policy if exists cv_invites_answer on public.cv_invites;
create policy cv_invites_answer on public.cv_invites for update to authenticated
  using (auth.uid() in (inviter, invitee) and status = 'pending' and expires_at > now())
  with check ((inviter = auth.uid() and status = 'cancelled')
              or (invitee = auth.uid() and status in ('accepted', 'declined')));

drop policy if exists cv_messages_read on public.cv_messages;
create policy cv_messages_read on public.cv_messages for select to authenticated
  using (auth.uid() in (sender, recipient)
         and not cv_private.blocked_by(case when sender = auth.uid() then recipient else sender end));
drop policy if exists cv_messages_send on public.cv_messages;
create policy cv_messages_send on public.cv_messages for insert to authenticated
  with check (sender = auth.uid() and cv_private.is_friend(recipient) and not cv_private.blocked_either(recipient));
drop policy if exists cv_messages_mark_read on public.cv_messages;
create policy cv_messages_mark_read on public.cv_messages for update to authenticated
  using (recipient = auth.uid()) with check (recipient = auth.uid());

drop policy if exists cv_blocks_read on public.cv_blocks;
create policy cv_blocks_read on public.cv_blocks for select to authenticated
  using (blocker = auth.uid());
drop policy if exists cv_blocks_add on public.cv_blocks;
create policy cv_blocks_add on public.cv_blocks for insert to authenticated
  with check (blocker = auth.uid());
drop policy if exists cv_blocks_lift on public.cv_blocks;
create policy cv_blocks_lift on public.cv_blocks for delete to authenticated
  using (blocker = auth.uid());

drop policy if exists cv_reports_file on public.cv_reports;
create policy cv_reports_file on public.cv_reports for insert to authenticated
  with check (reporter = auth.uid());
