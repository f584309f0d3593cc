#pragma once

// A throw-away PostgreSQL server: `initdb` into a fresh temporary folder,
// `postgres` listening only on a Unix socket in that folder, removed again
// at the end. Run as root (as CI does), both programs run under the
// `postgres` account, which initdb requires; the server is our child and
// ends with us even when we are killed.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace gateway {

class TempCluster {
 public:
  // `bindir` holds initdb and postgres; empty picks the newest under
  // /usr/lib/postgresql/*/bin.
  explicit TempCluster(std::filesystem::path bindir = {});
  ~TempCluster();
  TempCluster(const TempCluster&) = delete;
  TempCluster& operator=(const TempCluster&) = delete;

  // libpq's connection string for the superuser on the socket.
  std::string conninfo() const;
  const std::filesystem::path& folder() const { return folder_; }
  void stop();

 private:
  std::filesystem::path bindir_;
  std::filesystem::path folder_;
  pid_t server_ = -1;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool drop_privileges_ = false;
};

}  // namespace gateway
