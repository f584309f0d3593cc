/*
 * Checks a release manifest for a newer version, then downloads, verifies and installs that
 * release in place of a file. check_for_update fetches the manifest within a deadline and passes
 * it to read_update_offer, which yields an offer only for a version newer than the running one.
 * download_and_install parses the public key and checks the signature's trusted comment before
 * fetching anything. It then verifies the downloaded bytes against that same signature, and only
 * then hands them to replace_file_atomically. Each failure surfaces as UpdateError; a signature or
 * key problem becomes a refusal that says nothing was changed.
 */
#include "shell/plugins/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/plugins/http_get.h"
#include "shell/plugins/minisign.h"
#include "shell/plugins/semver.h"

namespace cv::shell {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An empty string also counts as blank, so an unset or whitespace-only variable falls back to the
// configured value.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Absent or null gives an empty text; a present value of any other JSON type throws rather than
// being ignored.
std::string optional_text(const json::Value& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || it->is_null()) return {};
  if (!it->is_string()) throw UpdateError(std::string("The update manifest is malformed: `") + key + "` is not a text.");
  return it->get<std::string>();
}

// Closes its descriptor on scope exit; code that closes explicitly sets fd to -1 first so it is
// not closed twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Appends strerror(errno), so it reports whatever error the last failed system call left behind.
[[noreturn]] void io_failure(const std::string& what) {
  throw UpdateError("Could not install the update: " + what + ": " + std::strerror(errno) + ".");
}

UpdateError refused(const std::string& why) {
  return UpdateError("The update was refused: " + why + ". Nothing has been changed.");
}

// Strips a single leading v or V: "v0.14.0" and "V0.14.0" both give "0.14.0".
std::string without_v(std::string version) {
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.erase(0, 1);
  return version;
}

// The one value of `key:` among the comment's fields; refused when the field
// is missing or given twice.
std::string signed_field(std::string_view comment, std::string_view key) {
  // Fields are split on spaces and tabs; runs of separators yield empty fields, which never match.
  // For key "version", "version:0.14.0" gives "0.14.0", "versionx:1" is skipped because the
  // character after the key is not ':', and a bare "version:" gives an empty value.
  std::optional<std::string_view> value;
  size_t at = 0;
  while (at < comment.size()) {
    // find_first_of returns npos on the last field; min clamps it to the end so the substring
    // stops there.
    const size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
    const std::string_view field = comment.substr(at, end - at);
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':') {
      if (value) throw refused("the signature names more than one " + std::string(key));
      value = field.substr(key.size() + 1);
    }
    // Moving past the separator; after the last field this passes the end and the loop stops.
    at = end + 1;
  }
  if (!value) throw refused("the signature names no " + std::string(key));
  return std::string(*value);
}

// A signature for another version (an older build replayed under a newer
// number) or another platform is refused before anything is downloaded.
void check_signed_release(std::string_view comment, const UpdateOffer& offer) {
  // The v is stripped here as in read_update_offer, so "v0.14.0" in the comment matches an offered
  // "0.14.0".
  const std::string version = without_v(signed_field(comment, "version"));
  if (version != offer.version) {
    throw refused("the signature is for version " + version + ", not " + offer.version);
  }
  const std::string platform = signed_field(comment, "platform");
  if (platform != kUpdatePlatform) {
    throw refused("the signature is for " + platform + ", not " + std::string(kUpdatePlatform));
  }
  const auto signed_version = SemVer::parse(version);
  const auto current = SemVer::parse(offer.current_version);
  // A version that does not parse counts as not newer and is refused as well.
  if (!signed_version || !current || compare(*signed_version, *current) <= 0) {
    throw refused("version " + version + " is not newer than the running " + offer.current_version);
  }
}

}  // namespace

std::string update_manifest_url(const std::string& configured_endpoint) {
  std::string base = env("CORVALUNDE_UPDATE_URL");
  if (blank(base)) return configured_endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/latest.json";
}

std::string update_public_key(const std::string& configured_pubkey) {
  std::string key = env("CORVALUNDE_UPDATE_PUBKEY");
  return blank(key) ? configured_pubkey : key;
}

std::optional<UpdateOffer> read_update_offer(const json::Value& manifest, const std::string& current_version) {
  if (!manifest.is_object()) throw UpdateError("The update manifest is malformed: it is not a JSON object.");
  auto current = SemVer::parse(current_version);
  if (!current) throw UpdateError("This program's version " + current_version + " is not a semantic version.");
  auto v = manifest.find("version");
  if (v == manifest.end() || !v->is_string()) {
    throw UpdateError("The update manifest is malformed: it has no `version` text.");
  }
  auto offered = SemVer::parse(v->get<std::string>());
  if (!offered) {
    throw UpdateError("The update manifest is malformed: “" + v->get<std::string>() + "” is not a semantic version.");
  }
  // An equal or older version ends here, before platforms are read, so such a manifest needs no
  // entry for this platform.
  if (compare(*offered, *current) <= 0) return std::nullopt;

  UpdateOffer offer;
  offer.version = without_v(v->get<std::string>());
  offer.current_version = current_version;
  // date and body stay nullopt when the key is absent or null; a non-text value throws through
  // optional_text.
  if (auto it = manifest.find("pub_date"); it != manifest.end() && !it->is_null()) offer.date = optional_text(manifest, "pub_date");
  if (auto it = manifest.find("notes"); it != manifest.end() && !it->is_null()) offer.body = optional_text(manifest, "notes");

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    throw UpdateError("The update manifest is malformed: it has no `platforms` object.");
  }
  auto entry = platforms->find(std::string(kUpdatePlatform));
  if (entry == platforms->end()) {
    throw UpdateError("Version " + offer.version + " offers no download for " + std::string(kUpdatePlatform) + ".");
  }
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (!entry->is_object() || url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string()) {
    throw UpdateError("The update manifest is malformed: the " + std::string(kUpdatePlatform) +
                      " entry needs a `url` and a `signature` text.");
  }
  offer.url = url->get<std::string>();
  offer.signature = sig->get<std::string>();
  offer.raw = manifest;
  return offer;
}

std::optional<UpdateOffer> check_for_update(const std::string& manifest_url, const std::string& current_version,
                                            std::chrono::milliseconds deadline) {
  std::string text;
  try {
    text = http_get(manifest_url, kManifestMaxBytes, deadline);
  } catch (const HttpGetError& e) {
    throw UpdateError(std::string("Could not read the update manifest: ") + e.what() + ".");
  }
  // Parses without throwing; invalid JSON comes back as a discarded value, checked next.
  json::Value manifest = json::Value::parse(text, nullptr, false);
  if (manifest.is_discarded()) throw UpdateError("The update manifest is malformed: it is not valid JSON.");
  return read_update_offer(manifest, current_version);
}

// The steps run in order: trusted comment before the download, so a replayed or foreign signature
// costs no download; file signature before the replace, so the target is never touched by
// unverified bytes.
void download_and_install(const UpdateOffer& offer, const std::string& public_key,
                          const std::filesystem::path& target) {
  MinisignPublicKey key;
  try {
    key = parse_minisign_public_key(public_key);
  } catch (const MinisignError& e) {
    throw UpdateError(std::string("The update public key is unusable: ") + e.what() + ".");
  }
  try {
    check_signed_release(verified_trusted_comment(key, offer.signature), offer);
  } catch (const MinisignError& e) {
    throw refused(e.what());
  }
  std::string bytes;
  try {
    bytes = http_get(offer.url, kDownloadMaxBytes);
  } catch (const HttpGetError& e) {
    throw UpdateError(std::string("Could not download the update: ") + e.what() + ".");
  }
  try {
    verify_minisign(key, offer.signature, bytes);
  } catch (const MinisignError& e) {
    throw refused(e.what());
  }
  replace_file_atomically(target, bytes);
}

void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  std::error_code ec;
  // Resolving links makes the rename replace the file a link points to rather than the link
  // itself; when resolution fails, the path is used as given.
  std::filesystem::path path = std::filesystem::canonical(target, ec);
  if (ec) path = target;
  const std::filesystem::path dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // The temporary file sits in the target's own directory so the rename stays on one file system;
  // for "/opt/app/corv" it is "/opt/app/.corv.update-XXXXXX", with the X's filled in by mkstemp.
  std::string temp = (dir / ("." + path.filename().string() + ".update-XXXXXX")).string();

  Fd file;
  file.fd = mkstemp(temp.data());
  if (file.fd < 0) io_failure("cannot create a file in " + dir.string());
  // Removes the temporary file on any throw until it is disarmed after a successful rename.
  struct Unlink {
    const std::string* path;
    bool armed = true;
    ~Unlink() {
      if (armed) unlink(path->c_str());
    }
  } unlink_temp{&temp};

  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may write fewer bytes than asked, so it loops until all are written; an interrupted call
  // is retried.
  while (left > 0) {
    ssize_t n = write(file.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      io_failure("cannot write " + temp);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fchmod(file.fd, 0755) != 0) io_failure("cannot make " + temp + " executable");
  if (fsync(file.fd) != 0) io_failure("cannot flush " + temp);
  // The descriptor is taken out of Fd before closing so that a close error can be reported and the
  // destructor does not close it again.
  int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0) io_failure("cannot close " + temp);
  if (rename(temp.c_str(), path.c_str()) != 0) io_failure("cannot replace " + path.string());
  unlink_temp.armed = false;

  // The rename itself must reach the disk before the program restarts.
  Fd dir_fd;
  dir_fd.fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed open or fsync of the directory is ignored: by then the file is already in place.
  if (dir_fd.fd >= 0) fsync(dir_fd.fd);
}

std::filesystem::path running_executable() {
  std::error_code ec;
  // On Linux this link names the running program's file.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw UpdateError("Could not install the update: the program's own file cannot be found.");
  return exe;
}

}  // namespace cv::shell
