#pragma once

// The sign-in routes under /auth/v1/ that the interface's client library
// calls, in the shapes the backend's authentication service answers:
//   POST /signup                       account with e-mail, password, metadata
//   POST /token?grant_type=password    password sign-in
//   POST /token?grant_type=refresh_token
//   POST /verify                       one-time code (signup, email, recovery)
//   POST /resend, POST /recover        send a code again, password reset code
//   GET|PUT /user, POST /logout, GET /settings
// Users live in `auth.users`; the codes that a real service would mail are
// kept in an outbox that tests read (GET /__gateway/outbox with the service key).

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http.h"
#include "pg.h"

namespace gateway {

struct AuthSettings {
  std::string jwt_secret;
  std::string issuer;  // "{url}/auth/v1"
  std::chrono::seconds access_token_lifetime{3600};
  bool autoconfirm = false;
};

struct SentMail {
  std::string email;
  std::string type;  // signup, recovery
  std::string code;
  long long sent_at = 0;
};

class Auth {
 public:
  Auth(PgPool& pool, AuthSettings settings) : pool_(pool), settings_(std::move(settings)) {}

  // `route` is what follows "/auth/v1/".
  Response handle(const Request& request, std::string_view route);
  // The mails sent to `email` (all when empty), oldest first.
  std::string outbox_json(const std::string& email) const;
  const AuthSettings& settings() const { return settings_; }

 private:
  Response signup(const Request& request);
  Response token(const Request& request);
  Response verify(const Request& request);
  Response resend(const Request& request);
  Response recover(const Request& request);
  Response user(const Request& request);
  Response logout(const Request& request);

  std::string session_json(PgConnection& c, const std::string& user_id, const std::string& session_id, const std::string& method);
  std::string issue_code(PgConnection& c, const std::string& user_id, const std::string& email, const std::string& kind);

  PgPool& pool_;
  AuthSettings settings_;
  mutable std::mutex mail_mu_;
  std::vector<SentMail> outbox_;
};

}  // namespace gateway
