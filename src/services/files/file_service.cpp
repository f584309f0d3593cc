/*
 * Helpers behind the file and cache-folder commands: UTF-8 repair for interface text, bounded
 * reading of UTF-8 text files, Base64 decoding of pictures to be saved, and deletion of cache
 * contents. utf8_sequence is the one validator, shared by lossy_utf8, which replaces bad runs, and
 * first_invalid_utf8, which reports the first one. Folder clearing works through open descriptors
 * and the *at calls, descending with clear_open_folder so a link never redirects the walk. The
 * AppState commands take the cache-folder lock and the database lock one after the other, each in
 * its own scope, never nested.
 */
#include "services/files/file_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "base/app_error.h"
#include "state/app_state.h"
#include "base/data_dir.h"
#include "services/files/atomic_write.h"
#include "services/files/regular_file.h"
#include "services/settings/settings_store.h"
#include "services/sync/work_files.h"

namespace cv::files {
namespace fs = std::filesystem;

namespace {

std::string os_message(int err) { return std::generic_category().message(err); }

[[noreturn]] void throw_io(int err) { throw AppError::io(os_message(err)); }

// The UTF-8 encoding of U+FFFD, written by lossy_utf8 once for each ill-formed run.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at `i`, or the length of
// its longest ill-formed prefix (at least 1) as a negative number.
long utf8_sequence(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t need = 0;
  // Bounds for the first continuation byte; later ones always use 80..BF. E0, ED, F0 and F4 narrow
  // them to exclude overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    // 80..C1 and F5..FF never start a sequence: they are continuation bytes, overlong two-byte
    // leads, or beyond U+10FFFF.
    return -1;
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    // Truncated by the end of the input: the bytes seen so far are the ill-formed prefix, so E2 82
    // at the very end returns -2.
    if (j >= s.size()) return -static_cast<long>(j - i);
    const auto d = static_cast<unsigned char>(s[j]);
    // The mismatching byte is not counted, so it is examined again as the start of the next
    // sequence: E0 80 returns -1, and 80 then yields its own -1.
    if (d < (k == 0 ? lo : 0x80) || d > (k == 0 ? hi : 0xBF)) return -static_cast<long>(j - i);
  }
  return static_cast<long>(need + 1);
}

std::optional<size_t> first_invalid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const long n = utf8_sequence(s, i);
    if (n < 0) return i;
    i += static_cast<size_t>(n);
  }
  return std::nullopt;
}

bool is_base64_symbol(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string describe_char(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", c);
  return std::string("byte ") + buf;
}

// Why libsodium refused `s`: the first fault, in the words users can act on.
std::string base64_fault(std::string_view s) {
  // Everything before the first '=' is data; everything from it on must be padding.
  const size_t pad = s.find('=');
  const size_t body = pad == std::string_view::npos ? s.size() : pad;
  for (size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!is_base64_symbol(c)) return "invalid character " + describe_char(c) + " at offset " + std::to_string(i);
  }
  for (size_t i = body; i < s.size(); ++i) {
    // At most two '=' are allowed, and nothing else may follow the first: "QQ=A" and "Q===" both
    // fail at offset 3.
    if (s[i] != '=' || i - body >= 2) return "invalid padding at offset " + std::to_string(i);
  }
  if (s.size() % 4 != 0) return "invalid length " + std::to_string(s.size()) + " (not a multiple of 4)";
  if (body % 4 == 1) return "invalid padding at offset " + std::to_string(body);
  // With characters, padding and length all sound, the refusal is put on the last data symbol, as
  // in "QR==", whose leftover bits are not zero.
  return "invalid last symbol at offset " + std::to_string(body - 1);
}

// Takes ownership of `dfd`.
uint64_t clear_open_folder(int dfd) {
  // On success the DIR owns dfd and closedir closes it; on failure the descriptor is closed here.
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    const int err = errno;
    ::close(dfd);
    throw_io(err);
  }
  // Names first, deletions after: the listing is not disturbed by our own removals.
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(dir);
        throw_io(err);
      }
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }

  // The listing's own descriptor anchors every *at call, so names resolve inside this folder even
  // if its path changes.
  const int fd = ::dirfd(dir);
  uint64_t count = 0;
  try {
    for (const std::string& name : names) {
      struct stat st {};
      // AT_SYMLINK_NOFOLLOW classifies a link as a link, so none of the branches below follows
      // one.
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw_io(errno);
      if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW: a folder swapped for a link meanwhile is refused, not entered.
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) throw_io(errno);
        // The recursive call owns sub and closes it. The emptied folder is removed afterwards; one
        // still holding entries stays.
        count += clear_open_folder(sub);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
      } else if (S_ISREG(st.st_mode)) {
        // Only successful removals are counted. Pipes, sockets and devices match no branch and are
        // left in place.
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++count;
      } else if (S_ISLNK(st.st_mode)) {
        ::unlinkat(fd, name.c_str(), 0);  // the link only; its target is not ours
      }
    }
  } catch (...) {
    ::closedir(dir);
    // The listing is closed on any failure, including one thrown from a nested call, before the
    // error passes on.
    throw;
  }
  ::closedir(dir);
  return count;
}

}  // namespace

// Valid sequences are copied as they are; each ill-formed prefix becomes one U+FFFD, so C3 28
// gives U+FFFD then '('.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const long n = utf8_sequence(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::string display_text(const fs::path& p) { return lossy_utf8(p.native()); }

std::string file_uri(const fs::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute.native()) {
    // Unreserved characters and '/' stay literal; every other byte, each byte of a multi-byte
    // character included, becomes %XX: a space gives %20, é (C3 A9) gives %C3%A9.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

std::string read_text_file(const fs::path& path) {
  struct stat st {};
  // stat follows links and supplies the size for the early check; a missing or unreadable path
  // becomes InvalidInput with the system's text.
  if (::stat(path.c_str(), &st) != 0) throw AppError::invalid_input("could not read that file: " + os_message(errno));
  if (static_cast<uint64_t>(st.st_size) > kMaxTextFileBytes)
    throw AppError::invalid_input("that file is too large to import");

  auto unreadable = [](const std::string& why) { return AppError::invalid_input("could not read that file as text: " + why); };
  // RegularFile refuses folders, pipes, devices and sockets without blocking, so such a path fails
  // here instead of hanging the read.
  const RegularFile file(path);
  if (!file.ok()) throw unreadable(file.error());
  // Read one byte past the limit, so a file that grew since its size was read
  // is refused rather than read without end.
  std::string text;
  // The buffer starts at the size fstat reported, capped at the limit plus one; a file reporting 0
  // bytes starts empty and is grown below.
  text.resize(static_cast<size_t>(std::min<uint64_t>(file.size(), kMaxTextFileBytes + 1)));
  size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > kMaxTextFileBytes) break;
      // Doubling with a floor of 4096 and a cap of the limit plus one: an empty start becomes
      // 4096, then 8192.
      text.resize(std::min<size_t>(std::max<size_t>(text.size() * 2, 4096), kMaxTextFileBytes + 1));
    }
    const ssize_t n = ::read(file.fd(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw unreadable(os_message(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  // Reaching the limit plus one bytes means the file is over the limit, however far it grew.
  if (text.size() > kMaxTextFileBytes) throw AppError::invalid_input("that file is too large to import");
  if (auto bad = first_invalid_utf8(text)) {
    throw unreadable("invalid UTF-8 at byte " + std::to_string(*bad));
  }
  return text;
}

std::string decode_image_data(std::string_view base64) {
  // Every 4 symbols decode to at most 3 bytes, so the buffer always has room: 8 symbols need at
  // most 6 bytes and get 9.
  std::string bytes(base64.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(), base64.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw AppError::invalid_input("invalid image data: " + base64_fault(base64));
  }
  bytes.resize(len);
  return bytes;
}

void save_binary(const fs::path& path, std::string_view data_base64, const fs::path& live_database) {
  const std::string bytes = decode_image_data(data_base64);
  // Decoding comes first, so bad data throws before anything is written.
  write_file_atomically(path, bytes, AtomicWriteOptions{live_database, std::nullopt});
}

uint64_t clear_directory_files(const fs::path& folder) {
  struct stat st {};
  // Any lstat failure, a missing folder included, counts as nothing to clear.
  if (::lstat(folder.c_str(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return 0;
  // O_NOFOLLOW also refuses a folder replaced by a link after the lstat check.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_io(errno);
  return clear_open_folder(fd);
}

uint64_t clear_image_cache(const fs::path& cache_dir) {
  uint64_t count = 0;
  // Only the fixed subfolder names are touched, so other content of a user-chosen cache folder
  // survives.
  for (const char* sub : kImageCacheSubfolders) {
    const fs::path folder = cache_dir / sub;
    count += clear_directory_files(folder);
    ::rmdir(folder.c_str());  // kept when something in it could not be deleted
  }
  return count;
}

uint64_t clear_cache(AppState& state) {
  uint64_t pictures = 0;
  {
    auto cache = state.cache.lock();
    pictures = clear_image_cache(*cache);
  }
  // A running import's download stays (see work_files.h).
  const uint64_t downloads = sync::remove_unowned_work_files(state.data_dir / kBulkFolderName);
  auto conn = state.db.lock();
  // The total adds deleted pictures, removed download files and the hash-cache row count reported
  // by run.
  const uint64_t hashes = static_cast<uint64_t>(conn->prepare("DELETE FROM card_hash_cache").run());
  return pictures + downloads + hashes;
}

void set_cache_location(AppState& state, const std::string& path) {
  // An empty path is refused as an Io error carrying the text for ENOENT.
  if (path.empty()) throw_io(ENOENT);
  // The folder is made before anything changes, so if that throws, neither the state nor the
  // stored setting moves.
  create_data_dir(path);
  {
    auto cache = state.cache.lock();
    *cache = fs::path(path);
  }
  auto conn = state.db.lock();
  settings::upsert_setting(*conn, "cache_dir", path);
}

AppPaths get_paths(AppState& state) {
  auto cache = state.cache.lock();
  // The cache lock stays held while the three texts are built; display_text turns ill-formed names
  // into valid UTF-8 for the interface.
  return AppPaths{display_text(state.data_dir), display_text(*cache), display_text(state.database_path())};
}

}  // namespace cv::files
