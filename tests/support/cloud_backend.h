#pragma once

// The cloud backend for tests: our gateway (tools/cloud_gateway) in front of
// a throw-away PostgreSQL loaded with the hosted-project base,
// docs/social/schema.sql and docs/sync/schema.sql. One backend serves a whole test program (the
// first `shared()` starts it, the end of the program stops it), so each test
// makes its own users with fresh names.

#include <sys/types.h>

#include <string>
#include <vector>

#include "net/http_client.h"

namespace cv::test {

struct CloudUser {
  std::string id;
  std::string email;
  std::string username;
  std::string access_token;
  std::string refresh_token;
};

class CloudBackend {
 public:
  static CloudBackend& shared();
  ~CloudBackend();
  CloudBackend(const CloudBackend&) = delete;
  CloudBackend& operator=(const CloudBackend&) = delete;

  const std::string& url() const { return url_; }
  const std::string& anon_key() const { return anon_key_; }
  const std::string& service_key() const { return service_key_; }
  // The PostgreSQL connection string behind the gateway (for psql).
  const std::string& database() const { return database_; }
  // The secret the gateway signs and checks tokens with (tests mint their own).
  const std::string& jwt_secret() const { return secret_; }

  // One request with `apikey` set and, when given, `Authorization: Bearer token`.
  net::HttpResponse call(const std::string& method, const std::string& path, const std::string& token = {},
                         const std::string& body = {}, net::Headers headers = {}) const;
  // The same with the service key as the bearer: sees and writes everything.
  net::HttpResponse as_service(const std::string& method, const std::string& path, const std::string& body = {},
                               net::Headers headers = {}) const;

  // A confirmed, signed-in user: sign-up with a user name, the mailed code
  // from the outbox, verification. `username` gets a unique suffix unless
  // `exact`.
  CloudUser sign_up(const std::string& username, bool exact = false, const std::string& password = "correct horse 1");
  // The newest code mailed to `email` of that type ("signup", "recovery").
  std::string last_code(const std::string& email, const std::string& type) const;

  // An HS256 token over `claims_json` with the backend's secret.
  std::string mint(const std::string& claims_json) const;

 private:
  CloudBackend();
  net::HttpResponse send(const std::string& method, const std::string& path, net::Headers headers, const std::string& body) const;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string url_, anon_key_, service_key_, secret_, database_;
  int next_user_ = 0;
};

}  // namespace cv::test
