/*
 * Prepares the embedded interface files for serving and checks request paths. The SiteFiles
 * constructor maps each embedded path to its compressed body, size, tag and Content-Type, passing
 * HTML pages through with_bridge_tag and keeping their new gzip(page) text in owned_; lookup
 * answers request paths from that map. resolve_asset percent-decodes a path, canonicalizes it and
 * each root, and accepts it only below a root.
 */
#include "shell/files.h"

#include <algorithm>
#include <cctype>

namespace cv::shell {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char keeps bytes above 127 valid for tolower; the length never changes, so
// offsets found in the copy apply to the input.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_html(std::string_view name) { return name.ends_with(".html") || name.ends_with(".htm"); }

// True when `p` is `root` or lies below it, comparing whole components.
bool inside(const fs::path& p, const fs::path& root) {
  // mismatch walks both component lists together; reaching root's end means every root component
  // matched, so /srv/a holds /srv/a/x but not /srv/ab.
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

}  // namespace

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string_view mime_type(std::string_view file_name) {
  static const std::map<std::string, std::string_view, std::less<>> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"gz", "application/gzip"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  // Only the last path component counts, so a dot in a folder name is ignored: "a.b/readme" has no
  // extension and gets application/octet-stream.
  size_t slash = file_name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // The extension after the last dot is lowercased, so "LOGO.PNG" maps to image/png and "x.tar.gz"
  // to application/gzip.
  auto it = kTypes.find(lower(base.substr(dot + 1)));
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

bool accepts_gzip(std::string_view header) {
  while (!header.empty()) {
    size_t end = header.find(',');
    std::string item = lower(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return c == ' ' || c == '\t'; }), item.end());
    size_t semi = item.find(';');
    std::string coding = item.substr(0, semi);
    // The first entry that names gzip or * decides the answer; a q of 0 refuses, any positive q or
    // no q accepts.
    if (coding != "gzip" && coding != "*") continue;
    if (semi == std::string::npos) return true;
    std::string params = item.substr(semi + 1);
    if (params.starts_with("q=")) {
      double q = std::atof(params.c_str() + 2);
      return q > 0;
    }
    return true;
  }
  return false;
}

std::string with_bridge_tag(std::string_view html) {
  if (html.find(kBridgePath) != std::string_view::npos) return std::string(html);
  const std::string tag = "<script src=\"" + std::string(kBridgePath) + "\"></script>";
  std::string l = lower(html);
  size_t at = 0;
  for (size_t pos = l.find("<head"); pos != std::string::npos; pos = l.find("<head", pos + 1)) {
    // The character after "<head" must end the tag name, so "<header>" is skipped while "<HEAD
    // lang=x>" matches; the tag goes after the next '>', or at 0 if none follows.
    char next = pos + 5 < l.size() ? l[pos + 5] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      size_t close = l.find('>', pos);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  std::string out(html);
  out.insert(at, tag);
  return out;
}

SiteFiles::SiteFiles(EmbeddedSet files) {
  for (const EmbeddedFile& f : files.files()) {
    File served{f.gzip, f.size, std::string(f.tag), mime_type(f.path)};
    if (is_html(f.path)) {
      // The rewritten page replaces the embedded body: size becomes its uncompressed length, and
      // "b" is appended to the tag so it differs from the embedded file's.
      std::string page = with_bridge_tag(content_of(f));
      served.size = page.size();
      // deque growth never moves stored strings, so the view in served.gzip stays valid as later
      // pages are added.
      served.gzip = owned_.emplace_back(gzip(page));
      served.tag = std::string(f.tag) + "b";
    }
    files_.emplace(std::string(f.path), std::move(served));
  }
}

const SiteFiles::File* SiteFiles::lookup(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty()) {
    auto it = files_.find(path);
    if (it != files_.end()) return &it->second;
  }
  auto index = files_.find(std::string_view("index.html"));
  return index == files_.end() ? nullptr : &index->second;
}

std::optional<fs::path> resolve_asset(std::string_view encoded, const std::vector<fs::path>& roots) {
  std::string decoded = percent_decode(encoded);
  // Decoding can produce a NUL byte from "%00", which a file path cannot hold, so such requests
  // are refused.
  if (decoded.empty() || decoded.find('\0') != std::string::npos) return std::nullopt;
  fs::path requested(decoded);
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  // canonical resolves "..", "." and symbolic links and fails for a missing file; each root is
  // resolved the same way on every call, and one that fails is skipped.
  fs::path real = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(real, ec) || ec) return std::nullopt;
  for (const auto& root : roots) {
    if (root.empty()) continue;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) continue;
    if (inside(real, real_root) && real != real_root) return real;
  }
  return std::nullopt;
}

}  // namespace cv::shell
