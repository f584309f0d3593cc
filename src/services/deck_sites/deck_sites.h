#pragma once

// Decks fetched from a Moxfield or Archidekt link through the sites' public
// JSON answers, handed back as a name, a format of our vocabulary and a card
// list that the deck-list import reads. Nothing is stored, and every failure
// is a sentence for the user (AppError InvalidInput).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/app_error.h"
#include "json/record.h"
#include "net/http_client.h"

namespace cv::deck_sites {

struct FetchedDeck {
  std::string name;
  std::string format;
  // Sections Commander, Companion, Deck, Sideboard, Maybeboard (the empty
  // ones left out), one "N Name" line per card, an empty line between
  // sections, every line ended by LF.
  std::string list;
};

// The base addresses (CORVALUNDE_MOXFIELD_API, CORVALUNDE_ARCHIDEKT) are
// read on every fetch; the time limit is the whole request's.
struct FetchOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

inline constexpr const char* kMoxfieldEnv = "CORVALUNDE_MOXFIELD_API";
inline constexpr const char* kArchidektEnv = "CORVALUNDE_ARCHIDEKT";

// Recognises the site and deck id of a link and fetches the deck. Throws
// AppError InvalidInput "That link isn't a supported deck URL (Archidekt and
// Moxfield are supported)." without any request for another link.
FetchedDeck fetch_deck_by_url(std::string_view url, const FetchOptions& options = {});

// The rest of the trimmed url after the first match of the lower-case
// `marker`, compared without regard to ASCII letter case.
std::optional<std::string> text_after_marker(std::string_view url, std::string_view marker);

FetchedDeck fetch_moxfield_deck(std::string_view deck_id, const FetchOptions& options = {});
FetchedDeck fetch_archidekt_deck(std::string_view deck_id, const FetchOptions& options = {});

// The decks read from the sites' answers (throw the empty-or-private sentence).
FetchedDeck moxfield_deck(const json::Value& answer);
FetchedDeck archidekt_deck(const json::Value& answer);

// The sentence for an answer outside 200–299. A 403 that is not the site's
// own JSON answer (a firewall page, for instance) says that the site refused
// the request rather than that the deck is private.
AppError deck_site_http_error(std::string_view site, const net::HttpResponse& response);
// The sentence for a request that got no answer.
AppError deck_site_request_error(std::string_view site, const net::TransportError& error);

}  // namespace cv::deck_sites

namespace cv::json {

template <>
struct Record<deck_sites::FetchedDeck> {
  using R = deck_sites::FetchedDeck;
  static constexpr const char* name = "FetchedDeck";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("format", &R::format), field("list", &R::list));
};

}  // namespace cv::json
