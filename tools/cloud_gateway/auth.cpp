/*
 * Serves email-and-password sign-up, sign-in, one-time-code verification, password recovery, user
 * lookup and update, and logout against auth tables in Postgres, answering in the JSON shapes a
 * Supabase auth client reads. Auth::handle dispatches on route and method. Each handler parses the
 * body, takes a pooled connection and runs its queries through in_transaction. Any AuthFailure
 * thrown by fail(), or any PgError, is turned into an error response in handle. Sessions come from
 * session_json, which stores only the hash of a fresh refresh token and signs an HS256 access
 * token. One-time codes come from issue_code, which stores their hash and keeps the plain code in
 * an in-memory outbox guarded by mail_mu_.
 */
#include "auth.h"

#include <sodium.h>

#include <algorithm>
#include <regex>

#include "jwt.h"

namespace gateway {

using nlohmann::json;

namespace {

constexpr const char* kApiVersion = "2024-01-01";

// Unix time in whole seconds, used for iat, exp, the amr timestamp, outbox entries and token
// verification.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An error in the shape the client library reads: the dated format when it
// asked for it (it always does), the older one otherwise.
struct AuthFailure {
  int status;
  std::string code;
  std::string message;
};

// Throws rather than returns, so it can end a value-returning function; Auth::handle catches what
// it throws.
[[noreturn]] void fail(int status, std::string code, std::string message) {
  throw AuthFailure{status, std::move(code), std::move(message)};
}

// When the client sends x-supabase-api-version, the body is {code, message} with a text code, and
// the version constant is echoed back. Otherwise the body is {code, error_code, msg}, where code
// is the numeric HTTP status.
Response failure_response(const Request& request, const AuthFailure& f) {
  json body;
  Response r;
  if (request.header("x-supabase-api-version")) {
    body = {{"code", f.code}, {"message", f.message}};
    r = Response::json(f.status, body.dump());
    r.headers.emplace_back("X-Supabase-Api-Version", kApiVersion);
  } else {
    body = {{"code", f.status}, {"error_code", f.code}, {"msg", f.message}};
    r = Response::json(f.status, body.dump());
  }
  return r;
}

json body_of(const Request& request) {
  // With exceptions off, malformed JSON yields a discarded value instead of throwing; that, an
  // array, or any other non-object ends in the 400.
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) fail(400, "bad_json", "Could not parse request body as JSON");
  return body;
}

std::string text_member(const json& body, const char* name) {
  auto it = body.find(name);
  // A missing or non-string member reads as an empty string, so callers need no separate presence
  // check; an empty email then fails looks_like_email.
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string s) {
  // The unsigned char parameter keeps std::tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool looks_like_email(const std::string& email) {
  static const std::regex shape(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
  return email.size() <= 255 && std::regex_match(email, shape);
}

std::string hash_password(const std::string& password) {
  // The encoded libsodium string carries its own salt and limits, so password_matches needs
  // nothing else from the row.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    fail(500, "unexpected_failure", "could not hash the password");
  return out;
}

bool password_matches(const std::string& stored, const std::string& password) {
  // An empty stored hash, which find_user returns for a NULL encrypted_password, fails without
  // calling libsodium.
  return !stored.empty() && crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

void check_password(const std::string& password) {
  // Counts bytes, not characters.
  if (password.size() < 6) fail(422, "weak_password", "Password should be at least 6 characters.");
}

// Builds the user object in SQL: phone is always empty, identities is an empty array, and
// confirmed_at repeats email_confirmed_at.
const char* kUserJson =
    "json_build_object('id', id, 'aud', aud, 'role', role, 'email', email, 'email_confirmed_at', email_confirmed_at, "
    "'phone', '', 'confirmation_sent_at', confirmation_sent_at, 'confirmed_at', email_confirmed_at, "
    "'recovery_sent_at', recovery_sent_at, 'last_sign_in_at', last_sign_in_at, 'app_metadata', raw_app_meta_data, "
    "'user_metadata', raw_user_meta_data, 'identities', '[]'::json, 'created_at', created_at, 'updated_at', updated_at, "
    "'is_anonymous', is_anonymous)::text";

std::string user_json(PgConnection& c, const std::string& id) {
  auto r = c.exec(std::string("select ") + kUserJson + " from auth.users where id = $1", {id});
  // A token whose sub names no user gets a 403 here, which is why user() calls this first as an
  // existence check.
  if (r.rows() == 0) fail(403, "user_not_found", "User from sub claim in JWT does not exist");
  return json::parse(r.text(0, 0)).dump();
}

struct UserRow {
  std::string id;
  std::string password_hash;
  bool confirmed = false;
};

std::optional<UserRow> find_user(PgConnection& c, const std::string& email) {
  // Matches the address case-insensitively; a NULL password becomes an empty string, and the
  // boolean comes back as Postgres text, 't' or 'f'.
  auto r = c.exec("select id, coalesce(encrypted_password, ''), email_confirmed_at is not null from auth.users where lower(email) = lower($1)",
                  {email});
  if (r.rows() == 0) return std::nullopt;
  return UserRow{r.text(0, 0), r.text(0, 1), r.text(0, 2) == "t"};
}

}  // namespace

std::string Auth::session_json(PgConnection& c, const std::string& user_id, const std::string& session_id, const std::string& method) {
  // Stamps last_sign_in_at before user_json reads the row, so the returned user shows this
  // sign-in.
  c.exec("update auth.users set last_sign_in_at = now() where id = $1", {user_id});
  const std::string refresh = random_hex(16);
  // Only the SHA-256 of the refresh token is stored; the plain value exists only in the response,
  // and token() finds the row by hashing what the client sends back.
  c.exec("insert into auth.refresh_tokens (token_hash, user_id, session_id) values ($1, $2, $3)",
         {sha256_hex(refresh), user_id, session_id});
  json user = json::parse(user_json(c, user_id));
  const long long now = now_seconds();
  // With a lifetime of 3600 at now 1000, exp and expires_at are 4600 and expires_in is 3600.
  const long long lifetime = settings_.access_token_lifetime.count();
  // email and both metadata objects come from the freshly read row, so changes made through user()
  // appear in the next issued token.
  json claims = {{"aud", "authenticated"},
                 {"exp", now + lifetime},
                 {"iat", now},
                 {"iss", settings_.issuer},
                 {"sub", user_id},
                 {"email", user["email"]},
                 {"phone", ""},
                 {"app_metadata", user["app_metadata"]},
                 {"user_metadata", user["user_metadata"]},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
                 {"session_id", session_id},
                 {"is_anonymous", false}};
  json session = {{"access_token", sign_hs256(claims, settings_.jwt_secret)},
                  {"token_type", "bearer"},
                  {"expires_in", lifetime},
                  {"expires_at", now + lifetime},
                  {"refresh_token", refresh},
                  {"user", user}};
  return session.dump();
}

std::string Auth::issue_code(PgConnection& c, const std::string& user_id, const std::string& email, const std::string& kind) {
  // randombytes_uniform gives 0 to 999999 without modulo bias; the padding makes six digits, so
  // 4217 becomes 004217.
  std::string code = std::to_string(randombytes_uniform(1000000));
  code.insert(0, 6 - code.size(), '0');
  // The upsert keeps one live code per user and kind: a new code replaces the old hash and
  // restarts the one-hour window that verify() checks.
  c.exec("insert into auth.one_time_codes (user_id, kind, code_hash) values ($1, $2, $3) "
         "on conflict (user_id, kind) do update set code_hash = excluded.code_hash, created_at = now()",
         {user_id, kind, sha256_hex(code)});
  // The outbox is shared between requests, so this append and outbox_json both hold mail_mu_.
  std::lock_guard lock(mail_mu_);
  outbox_.push_back({email, kind, code, now_seconds()});
  return code;
}

std::string Auth::outbox_json(const std::string& email) const {
  std::lock_guard lock(mail_mu_);
  json out = json::array();
  for (const auto& m : outbox_)
    if (email.empty() || lower(m.email) == lower(email))
      out.push_back({{"email", m.email}, {"type", m.type}, {"code", m.code}, {"sent_at", m.sent_at}});
  return out.dump();
}

Response Auth::handle(const Request& request, std::string_view route) {
  // Each route accepts only its listed methods; an unknown route, or a known route with another
  // method, falls through to the 404.
  try {
    if (route == "signup" && request.method == "POST") return signup(request);
    if (route == "token" && request.method == "POST") return token(request);
    if (route == "verify" && request.method == "POST") return verify(request);
    if (route == "resend" && request.method == "POST") return resend(request);
    if (route == "recover" && request.method == "POST") return recover(request);
    if (route == "user" && (request.method == "GET" || request.method == "PUT")) return user(request);
    if (route == "logout" && request.method == "POST") return logout(request);
    if (route == "settings" && request.method == "GET") {
      json s = {{"external", {{"email", true}, {"phone", false}}},
                {"disable_signup", false},
                {"mailer_autoconfirm", settings_.autoconfirm},
                {"phone_autoconfirm", false},
                {"sms_provider", ""}};
      return Response::json(200, s.dump());
    }
    // fail throws, so control never leaves the try block without a response.
    fail(404, "not_found", "Not Found");
  } catch (const AuthFailure& f) {
    return failure_response(request, f);
  } catch (const PgError& e) {
    // Database errors become a 500 whose message carries the PgError text.
    return failure_response(request, {500, "unexpected_failure", "Database error: " + e.message});
  }
}

Response Auth::signup(const Request& request) {
  const json body = body_of(request);
  const std::string email = text_member(body, "email");
  const std::string password = text_member(body, "password");
  if (!looks_like_email(email)) fail(400, "validation_failed", "Unable to validate email address: invalid format");
  check_password(password);
  // Only an object under data is kept as user metadata; anything else becomes {}.
  json data = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();

  auto lease = pool_.acquire();
  PgConnection& c = *lease;
  return in_transaction(c, [&]() -> Response {
    // A known address has three outcomes. Confirmed with autoconfirm on gives a 422. Confirmed
    // without autoconfirm gives the fake user below. Unconfirmed gets a fresh signup code and its
    // real record, and the password sent this time is not stored.
    if (auto existing = find_user(c, email)) {
      if (existing->confirmed) {
        if (settings_.autoconfirm) fail(422, "user_already_exists", "User already registered");
        // As the real service does, a confirmed address gets a look-alike user
        // and no session, so sign-up does not tell who has an account.
        json fake = {{"id", random_uuid()}, {"aud", "authenticated"}, {"role", "authenticated"}, {"email", email},
                     {"phone", ""}, {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                     {"user_metadata", json::object()}, {"identities", json::array()}, {"is_anonymous", false}};
        return Response::json(200, fake.dump());
      }
      issue_code(c, existing->id, email, "signup");
      c.exec("update auth.users set confirmation_sent_at = now() where id = $1", {existing->id});
      return Response::json(200, user_json(c, existing->id));
    }
    std::string id;
    try {
      // Postgres aborts the whole transaction after a failed statement; the savepoint lets the
      // catch roll back just this insert before reporting the failure.
      c.exec("savepoint new_user");
      auto r = c.exec(
          "insert into auth.users (email, encrypted_password, email_confirmed_at, confirmation_sent_at, raw_app_meta_data, "
          "raw_user_meta_data) values ($1, $2, case when $3 then now() end, case when $3 then null else now() end, "
          "'{\"provider\":\"email\",\"providers\":[\"email\"]}', $4::jsonb) returning id",
          {email, hash_password(password), settings_.autoconfirm ? "true" : "false", data.dump()});
      id = r.text(0, 0);
      c.exec("release savepoint new_user");
    } catch (const PgError&) {
      // What a trigger on new users refused (a taken user name, say) stays inside the database.
      c.exec("rollback to savepoint new_user");
      fail(500, "unexpected_failure", "Database error saving new user");
    }
    // Autoconfirmed users get a session with a new session id at once; others get a code and their
    // user record, with no session.
    if (settings_.autoconfirm) return Response::json(200, session_json(c, id, random_uuid(), "password"));
    issue_code(c, id, email, "signup");
    return Response::json(200, user_json(c, id));
  });
}

Response Auth::token(const Request& request) {
  // The grant type comes from the query string; the credentials come from the JSON body.
  const std::string grant = request.param("grant_type").value_or("");
  const json body = body_of(request);
  auto lease = pool_.acquire();
  PgConnection& c = *lease;
  if (grant == "password") {
    const std::string email = text_member(body, "email");
    const std::string password = text_member(body, "password");
    return in_transaction(c, [&]() -> Response {
      auto user = find_user(c, email);
      // A missing user and a wrong password give the same error, and the unconfirmed check runs
      // only after the password matched.
      if (!user || !password_matches(user->password_hash, password)) fail(400, "invalid_credentials", "Invalid login credentials");
      if (!user->confirmed) fail(400, "email_not_confirmed", "Email not confirmed");
      return Response::json(200, session_json(c, user->id, random_uuid(), "password"));
    });
  }
  if (grant == "refresh_token") {
    const std::string refresh = text_member(body, "refresh_token");
    return in_transaction(c, [&]() -> Response {
      // for update locks the token row, so two refreshes with the same token run one after the
      // other, and the second sees revoked = t.
      auto r = c.exec("select user_id, session_id, revoked from auth.refresh_tokens where token_hash = $1 for update",
                      {sha256_hex(refresh)});
      if (r.rows() == 0) fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      if (r.text(0, 2) == "t") fail(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      // Each refresh token works once: it is revoked, and session_json issues a new one under the
      // same session_id, which a local logout revokes as a group.
      c.exec("update auth.refresh_tokens set revoked = true where token_hash = $1", {sha256_hex(refresh)});
      return Response::json(200, session_json(c, r.text(0, 0), r.text(0, 1), "password"));
    });
  }
  // Any other grant type, including none, is rejected.
  fail(400, "validation_failed", "unsupported_grant_type");
}

Response Auth::verify(const Request& request) {
  const json body = body_of(request);
  const std::string type = text_member(body, "type");
  const std::string email = text_member(body, "email");
  const std::string token = text_member(body, "token");
  std::vector<std::string> kinds;
  // type "email" accepts a signup or a magiclink code, tried in that order; an unknown type fails
  // before a connection is taken.
  if (type == "signup") kinds = {"signup"};
  else if (type == "email") kinds = {"signup", "magiclink"};
  else if (type == "recovery") kinds = {"recovery"};
  else if (type == "magiclink") kinds = {"magiclink"};
  else fail(400, "validation_failed", "Verify requires a verification type");
  auto lease = pool_.acquire();
  PgConnection& c = *lease;
  return in_transaction(c, [&]() -> Response {
    auto user = find_user(c, email);
    // An unknown address gets the same 403 as a wrong or stale code.
    if (!user) fail(403, "otp_expired", "Token has expired or is invalid");
    for (const auto& kind : kinds) {
      // The delete both checks and consumes the code: it matches by hash, kind and an age under
      // one hour, and a second use finds no row.
      auto r = c.exec("delete from auth.one_time_codes where user_id = $1 and kind = $2 and code_hash = $3 "
                      "and created_at > now() - interval '1 hour' returning kind",
                      {user->id, kind, sha256_hex(token)});
      if (r.rows() == 0) continue;
      // coalesce keeps the first confirmation time when the address was already confirmed.
      if (kind == "signup") c.exec("update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1", {user->id});
      return Response::json(200, session_json(c, user->id, random_uuid(), "otp"));
    }
    fail(403, "otp_expired", "Token has expired or is invalid");
  });
}

Response Auth::resend(const Request& request) {
  const json body = body_of(request);
  const std::string type = text_member(body, "type");
  const std::string email = text_member(body, "email");
  if (type != "signup") fail(400, "validation_failed", "Unsupported type for resend: " + type);
  auto lease = pool_.acquire();
  PgConnection& c = *lease;
  return in_transaction(c, [&]() -> Response {
    // Codes go only to known, unconfirmed users, but the answer is {} either way.
    if (auto user = find_user(c, email); user && !user->confirmed) {
      issue_code(c, user->id, email, "signup");
      c.exec("update auth.users set confirmation_sent_at = now() where id = $1", {user->id});
    }
    return Response::json(200, "{}");
  });
}

Response Auth::recover(const Request& request) {
  const json body = body_of(request);
  const std::string email = text_member(body, "email");
  if (!looks_like_email(email)) fail(400, "validation_failed", "Unable to validate email address: invalid format");
  auto lease = pool_.acquire();
  PgConnection& c = *lease;
  return in_transaction(c, [&]() -> Response {
    // Any known user, confirmed or not, gets a recovery code; unknown addresses get the same empty
    // answer.
    if (auto user = find_user(c, email)) {
      issue_code(c, user->id, email, "recovery");
      c.exec("update auth.users set recovery_sent_at = now() where id = $1", {user->id});
    }
    return Response::json(200, "{}");
  });
}

namespace {

// The signed-in user's claims from the bearer token.
json bearer_claims(const Request& request, const AuthSettings& settings) {
  auto h = request.header("authorization").value_or("");
  // Both accepted prefixes are seven characters, so substr(7) strips either; other capitalisations
  // are refused with 401.
  if (h.rfind("Bearer ", 0) != 0 && h.rfind("bearer ", 0) != 0) fail(401, "no_authorization", "This endpoint requires a Bearer token");
  // The signature is checked with the shared secret against the current time; on failure, the
  // checker's error text is appended to the message.
  auto check = verify_hs256(h.substr(7), settings.jwt_secret, now_seconds());
  if (!check.claims) fail(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + check.error);
  // sub must be text because user() and logout() read it with get<std::string>.
  if (!check.claims->contains("sub") || !(*check.claims)["sub"].is_string()) fail(403, "bad_jwt", "invalid claim: missing sub claim");
  return *check.claims;
}

}  // namespace

Response Auth::user(const Request& request) {
  const json claims = bearer_claims(request, settings_);
  const std::string id = claims["sub"].get<std::string>();
  auto lease = pool_.acquire();
  PgConnection& c = *lease;
  // GET only reads, so it runs without in_transaction.
  if (request.method == "GET") return Response::json(200, user_json(c, id));
  const json body = body_of(request);
  return in_transaction(c, [&]() -> Response {
    // Called only for the 403 it throws when sub names no user.
    user_json(c, id);  // the user must exist
    if (body.contains("password")) {
      // A non-string password becomes empty and so fails check_password.
      const std::string password = body["password"].is_string() ? body["password"].get<std::string>() : "";
      check_password(password);
      c.exec("update auth.users set encrypted_password = $2, updated_at = now() where id = $1", {id, hash_password(password)});
    }
    if (body.contains("data") && body["data"].is_object())
      c.exec("update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb, updated_at = now() where id = $1",
             {id, body["data"].dump()});
    // This check runs after the updates above, inside the same transaction callback.
    if (body.contains("email")) fail(422, "email_change_not_supported", "Changing the e-mail address is not served here");
    return Response::json(200, user_json(c, id));
  });
}

Response Auth::logout(const Request& request) {
  const json claims = bearer_claims(request, settings_);
  auto lease = pool_.acquire();
  PgConnection& c = *lease;
  // Without a scope parameter, every refresh token of the user is revoked.
  const std::string scope = request.param("scope").value_or("global");
  // local revokes only the tokens sharing this access token's session_id; if that claim is missing
  // or not text, the user-wide branch runs instead.
  if (scope == "local" && claims.contains("session_id") && claims["session_id"].is_string()) {
    c.exec("update auth.refresh_tokens set revoked = true where session_id = $1", {claims["session_id"].get<std::string>()});
  } else {
    c.exec("update auth.refresh_tokens set revoked = true where user_id = $1", {claims["sub"].get<std::string>()});
  }
  // Only refresh-token rows change here; the access token itself is checked by bearer_claims from
  // its signature and time, with no stored state.
  return Response::empty(204);
}

}  // namespace gateway
