// corvalunde-cloud-gateway: a stand-in for the cloud backend's REST and
// sign-in services over a real PostgreSQL, for tests and local trials.
//
//   corvalunde-cloud-gateway --temp-postgres --sql FILE [--sql FILE…] [options]
//   corvalunde-cloud-gateway --database CONNINFO [options]
//
// It prints one JSON line when it serves — {"url","anon_key","service_key",
// "database"} — and runs until SIGINT/SIGTERM (or, with --exit-on-stdin-eof,
// until its standard input closes), then stops its PostgreSQL and removes it.
// The token secret comes from CORVALUNDE_GATEWAY_JWT_SECRET (random when unset);
// it is never built in.

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "auth.h"
#include "jwt.h"
#include "pg.h"
#include "rest.h"
#include "server.h"
#include "temp_cluster.h"

namespace {

// Command-line settings. parse requires exactly one of temp_postgres and database. The printed URL
// takes its port from the bound listener, not from port.
struct Options {
  bool temp_postgres = false;
  std::string database;
  std::string pg_bindir;
  std::vector<std::string> sql_files;
  std::string listen = "127.0.0.1";
  uint16_t port = 0;
  bool autoconfirm = false;
  long jwt_expiry = 3600;
  bool exit_on_stdin_eof = false;
};

// Usage errors exit with 2, apart from the 1 that main returns for failures after parsing.
[[noreturn]] void usage(const std::string& why) {
  std::cerr << "corvalunde-cloud-gateway: " << why << "\n"
            << "usage: corvalunde-cloud-gateway (--temp-postgres | --database CONNINFO) [--sql FILE]... [--pg-bindir DIR]\n"
            << "       [--listen ADDRESS] [--port N] [--autoconfirm] [--jwt-expiry SECONDS] [--exit-on-stdin-eof]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as this option's value and advances i past it; a missing value ends
    // the program through usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--temp-postgres") o.temp_postgres = true;
    else if (a == "--database") o.database = value();
    else if (a == "--pg-bindir") o.pg_bindir = value();
    else if (a == "--sql") o.sql_files.push_back(value());
    else if (a == "--listen") o.listen = value();
    else if (a == "--port") o.port = static_cast<uint16_t>(std::stoi(value()));
    else if (a == "--autoconfirm") o.autoconfirm = true;
    else if (a == "--jwt-expiry") o.jwt_expiry = std::stol(value());
    else if (a == "--exit-on-stdin-eof") o.exit_on_stdin_eof = true;
    else usage("unknown option " + a);
  }
  // Both given makes true == true, and neither makes false == false; either case is refused.
  if (o.temp_postgres == !o.database.empty()) usage("give exactly one of --temp-postgres and --database");
  return o;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // libsodium is initialised before anything draws random bytes or hashes through jwt.cpp.
  if (sodium_init() < 0) {
    std::cerr << "corvalunde-cloud-gateway: libsodium did not start\n";
    return 1;
  }
  // Signals are taken by sigwait below, on this thread only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The mask is set before any thread starts, so later threads inherit it and SIGINT/SIGTERM wait
  // for sigwait instead of ending the process. SIGPIPE is ignored so that writing to a closed
  // client socket gives an error rather than a kill.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    std::optional<gateway::TempCluster> cluster;
    std::string conninfo = options.database;
    if (options.temp_postgres) {
      // The started cluster's conninfo replaces the empty --database value.
      cluster.emplace(options.pg_bindir);
      conninfo = cluster->conninfo();
    }
    {
      // Schema files run in the order given on this one connection, which closes before the pool
      // opens its own. The first failure ends start-up with the file name, PostgreSQL's message
      // and its detail.
      gateway::PgConnection setup(conninfo);
      for (const auto& file : options.sql_files) {
        try {
          setup.run_script(slurp(file));
        } catch (const gateway::PgError& e) {
          throw std::runtime_error(file + ": " + e.message + (e.detail.empty() ? "" : " (" + e.detail + ")"));
        }
      }
    }

    const char* secret_env = std::getenv("CORVALUNDE_GATEWAY_JWT_SECRET");
    gateway::Keys keys;
    // An unset or empty variable both give a fresh random secret, so keys from one run do not
    // verify in another.
    keys.jwt_secret = secret_env && *secret_env ? secret_env : gateway::random_hex(32);
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 3650 days, leap days ignored: 315,360,000 seconds.
    const long long ten_years = 10LL * 365 * 24 * 3600;
    // The two keys differ only in the role claim; the rest of the gateway learns the caller's role
    // from such verified claims.
    keys.anon_key = gateway::sign_hs256({{"iss", "corvalunde-cloud-gateway"}, {"role", "anon"}, {"iat", now}, {"exp", now + ten_years}},
                                        keys.jwt_secret);
    keys.service_key = gateway::sign_hs256(
        {{"iss", "corvalunde-cloud-gateway"}, {"role", "service_role"}, {"iat", now}, {"exp", now + ten_years}}, keys.jwt_secret);

    // At most 8 connections are open at once; further requests wait in acquire until one is given
    // back.
    gateway::PgPool pool(conninfo, 8);
    gateway::Rest rest(pool);
    gateway::AuthSettings auth_settings;
    auth_settings.jwt_secret = keys.jwt_secret;
    auth_settings.access_token_lifetime = std::chrono::seconds(options.jwt_expiry);
    auth_settings.autoconfirm = options.autoconfirm;
    // The issuer names the address, known once the listener is bound.
    std::optional<gateway::Auth> auth;
    std::optional<gateway::Gateway> gate;
    // The handler reaches gate by reference when a request arrives; gate is filled in just below,
    // once the bound port gives the issuer URL.
    gateway::HttpServer server([&](const gateway::Request& r) { return gate->route(r); }, options.listen, options.port);
    const std::string host = options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
    const std::string url = "http://" + host + ":" + std::to_string(server.port());
    auth_settings.issuer = url + "/auth/v1";
    auth.emplace(pool, auth_settings);
    gate.emplace(rest, *auth, keys);

    nlohmann::json ready = {{"url", url}, {"anon_key", keys.anon_key}, {"service_key", keys.service_key}, {"database", conninfo}};
    // std::endl flushes, so a parent reading the pipe sees the ready line at once.
    std::cout << ready.dump() << std::endl;

    if (options.exit_on_stdin_eof) {
      // read returns 0 at end of input and -1 on error, and both end the loop. The thread then
      // sends SIGTERM to its own process, which the sigwait below takes.
      std::thread([] {
        char buf[256];
        while (read(0, buf, sizeof buf) > 0) {
        }
        kill(getpid(), SIGTERM);
      }).detach();
    }
    int signal_number = 0;
    // Blocks until SIGINT or SIGTERM arrives. The server is stopped before the cluster, so it is
    // not left serving over a database that is gone.
    sigwait(&stop_signals, &signal_number);
    server.stop();
    if (cluster) cluster->stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "corvalunde-cloud-gateway: " << e.what() << "\n";
    return 1;
  }
}
