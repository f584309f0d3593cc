/*
 * Starts the gateway as a child process once for the whole test program and waits for a JSON line
 * on its standard output that gives its URL and keys. It holds the write end of the child's
 * standard input and passes `--exit-on-stdin-eof`. Every request goes through `send`: `call` adds
 * the anon key and an optional bearer token, and `as_service` puts the service key in both
 * headers. `sign_up` chains three steps: the sign-up request, the code read back from the outbox,
 * and verification. `mint` signs tokens with the same random secret handed to the child in its
 * environment, so tokens minted here match what the gateway checks.
 */
#include "support/cloud_backend.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cv::test {

namespace {

// `sodium_base64_encoded_len` counts the terminating NUL, so `strlen` trims the string to the
// encoded text. The variant is URL-safe and unpadded, which is the form token parts use.
std::string base64url(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// 32 random bytes become 64 hex characters, and `hex` has 65 places to hold the NUL as well.
std::string random_secret() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Reads one line from `fd`, waiting at most `seconds`.
std::string read_line(int fd, int seconds) {
  // Reads one byte at a time so nothing after the newline is consumed. EINTR is retried. End of
  // file or any other error returns whatever was read so far.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line += c;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return line;
}

}  // namespace

CloudBackend& CloudBackend::shared() {
  static CloudBackend backend;
  return backend;
}

CloudBackend::CloudBackend() : secret_(random_secret()) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  int out_pipe[2];
  int in_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of the executed program. Only the copies made by `dup2`
  // onto descriptors 0 and 1 survive, because `dup2` clears the flag on the copy.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string root = CORVALUNDE_REPO_DIR;
  std::vector<std::string> argv = {CORVALUNDE_GATEWAY_BINARY, "--temp-postgres",
                                   "--sql", root + "/tools/cloud_gateway/sql/hosted_base.sql",
                                   "--sql", root + "/docs/social/schema.sql",
                                   "--sql", root + "/docs/sync/schema.sql", "--exit-on-stdin-eof"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The environment is built before fork: the child only execs.
  std::vector<std::string> env_text = {"CORVALUNDE_GATEWAY_JWT_SECRET=" + secret_};
  // Any inherited value of the secret variable is dropped, so the child sees only the generated
  // secret. 30 is the length of the compared prefix.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "CORVALUNDE_GATEWAY_JWT_SECRET=", 30) != 0) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // Taken before the fork so the child can tell whether the parent had already exited before the
  // death signal was armed. In that case the child exits with 125.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    // The child is sent SIGTERM when its parent goes away.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(125);
    execve(args[0], args.data(), env.data());
    // Reached only when `execve` fails.
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  // Waits up to 120 seconds for the ready line. The read end is closed right after, so later
  // output from the child goes nowhere.
  const std::string line = read_line(out_pipe[0], 120);
  ::close(out_pipe[0]);
  // The non-throwing parse turns a bad or empty line into a discarded value. That fails the check
  // below, which kills and reaps the child before throwing with the line it got.
  auto ready = nlohmann::json::parse(line, nullptr, false);
  if (!ready.is_object() || !ready.contains("url")) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the cloud gateway did not start (its standard error says why): " + line);
  }
  url_ = ready["url"].get<std::string>();
  anon_key_ = ready["anon_key"].get<std::string>();
  service_key_ = ready["service_key"].get<std::string>();
  // `database` is optional and stays empty when the reply lacks it or it is not a string.
  if (ready.contains("database") && ready["database"].is_string()) database_ = ready["database"].get<std::string>();
}

// Runs at program end as the function-local static is destroyed. It stops and reaps the child
// first, then closes the standard input pipe.
CloudBackend::~CloudBackend() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

net::HttpResponse CloudBackend::send(const std::string& method, const std::string& path, net::Headers headers,
                                     const std::string& body) const {
  net::HttpOptions options;
  options.total_timeout = std::chrono::seconds(30);
  net::HttpRequest request;
  request.method = method;
  request.url = url_ + path;
  request.headers = std::move(headers);
  // An empty body means no Content-Type header and no body at all.
  if (!body.empty()) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body;
  }
  return net::HttpClient(options).send(request);
}

net::HttpResponse CloudBackend::call(const std::string& method, const std::string& path, const std::string& token,
                                     const std::string& body, net::Headers headers) const {
  // `apikey` always goes first and Authorization second. An empty token sends no Authorization
  // header.
  headers.insert(headers.begin(), {"apikey", anon_key_});
  if (!token.empty()) headers.insert(headers.begin() + 1, {"Authorization", "Bearer " + token});
  return send(method, path, std::move(headers), body);
}

net::HttpResponse CloudBackend::as_service(const std::string& method, const std::string& path, const std::string& body,
                                           net::Headers headers) const {
  headers.insert(headers.begin(), {{"apikey", service_key_}, {"Authorization", "Bearer " + service_key_}});
  return send(method, path, std::move(headers), body);
}

std::string CloudBackend::last_code(const std::string& email, const std::string& type) const {
  // Reads the outbox with the service key and scans from the newest mail back, so the latest code
  // of that type wins. The email is appended to the query unencoded.
  auto mails = nlohmann::json::parse(as_service("GET", "/__gateway/outbox?email=" + email).body);
  for (auto it = mails.rbegin(); it != mails.rend(); ++it)
    if ((*it)["type"] == type) return (*it)["code"].get<std::string>();
  throw std::runtime_error("no " + type + " code was mailed to " + email);
}

CloudUser CloudBackend::sign_up(const std::string& username, bool exact, const std::string& password) {
  // The counter keeps names unique within the process. For example, the third user asked for as
  // "ann" becomes "ann_3", and its email carries 3 and the process id.
  const int n = ++next_user_;
  CloudUser user;
  user.username = exact ? username : username + "_" + std::to_string(n);
  user.email = "user" + std::to_string(n) + "." + std::to_string(getpid()) + "@example.test";
  nlohmann::json signup = {{"email", user.email}, {"password", password}, {"data", {{"username", user.username}}}};
  auto made = call("POST", "/auth/v1/signup", {}, signup.dump());
  if (made.status != 200) throw std::runtime_error("sign-up of " + user.username + " failed: " + made.body);
  nlohmann::json verify = {{"type", "signup"}, {"email", user.email}, {"token", last_code(user.email, "signup")}};
  auto session = call("POST", "/auth/v1/verify", {}, verify.dump());
  if (session.status != 200) throw std::runtime_error("verification of " + user.username + " failed: " + session.body);
  auto s = nlohmann::json::parse(session.body);
  user.id = s["user"]["id"].get<std::string>();
  user.access_token = s["access_token"].get<std::string>();
  user.refresh_token = s["refresh_token"].get<std::string>();
  return user;
}

std::string CloudBackend::mint(const std::string& claims_json) const {
  // The header and claims are encoded separately and joined with a dot. The HMAC-SHA256 is taken
  // over exactly that text with the secret, and its encoding becomes the third part.
  const std::string head = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims_json);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret_.data()), secret_.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(head.data()), head.size());
  crypto_auth_hmacsha256_final(&st, mac);
  return head + "." + base64url(std::string_view(reinterpret_cast<const char*>(mac), sizeof mac));
}

}  // namespace cv::test
