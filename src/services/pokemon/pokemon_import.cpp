#include "services/pokemon/pokemon_import.h"

#include "base/app_error.h"
#include "json/record.h"
#include "net/http_client.h"
#include "services/pokemon/pokemon_cards.h"
#include "services/sync/catalog_job.h"

namespace cv::pokemon {

namespace {

using json::Value;

net::HttpClient make_client(const PokemonOptions& options) {
  net::HttpOptions http;
  http.user_agent = kUserAgent;
  http.total_timeout = options.request_timeout;
  http.max_body_bytes = options.max_body_bytes;
  try {
    return net::HttpClient(std::move(http));
  } catch (const std::exception& e) {
    throw AppError::network(e.what());
  }
}

// The JSON array of a body, or the reason it is none.
std::optional<Value> json_array(const std::string& body, std::string& error) {
  try {
    Value v = Value::parse(body);
    if (v.is_array()) return v;
    error = "invalid type: " + json::describe(v) + ", expected a sequence";
  } catch (const Value::exception& e) {
    error = e.what();
  }
  return std::nullopt;
}

const std::string* text_id(const Value& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("id");
  return it != entry.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The stub every card of a set carries under `set`: the list entry's id,
// name and release date, null where the entry has none.
Value set_stub(const Value& entry) {
  Value stub = Value::object();
  for (const char* key : {"id", "name", "releaseDate"}) {
    auto it = entry.find(key);
    stub[key] = it == entry.end() ? Value() : *it;
  }
  return stub;
}

std::string refused_clause(uint64_t refused) {
  return refused == 0 ? std::string() : ", " + std::to_string(refused) + " of them for an id that is not allowed";
}

}  // namespace

PokemonOptions PokemonOptions::from_environment() {
  PokemonOptions o;
  o.data_base = net::service_base(kDataVariable, kDefaultDataBase);
  return o;
}

bool pokemon_set_id_allowed(std::string_view id) noexcept {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string import_message(uint64_t position, uint64_t total) {
  return "Importing Pokémon cards… (set " + std::to_string(position) + "/" + std::to_string(total) + ")";
}

std::string done_message(uint64_t failed, uint64_t refused, uint64_t total) {
  if (failed == 0) return std::string(kDoneMessage);
  return std::string(kDoneMessage) + " — " + std::to_string(failed) + " of " + std::to_string(total) +
         " sets could not be imported and were skipped" + refused_clause(refused) + ".";
}

sync::CatalogSyncResult import_pokemon(db::Connection& conn, const sync::ProgressReporter& report) {
  return import_pokemon(conn, report, PokemonOptions::from_environment());
}

sync::CatalogSyncResult import_pokemon(db::Connection& conn, const sync::ProgressReporter& report,
                                       const PokemonOptions& options) {
  report(sync::phase::kIndex, 0, 0, kIndexMessage);
  const net::HttpClient client = make_client(options);

  net::HttpResponse list_response;
  try {
    list_response = client.get(options.data_base + std::string(kSetListPath));
  } catch (const net::TransportError& e) {
    throw AppError::network(e.what());
  }
  if (list_response.status >= 400)
    throw AppError::invalid_input("Pokémon set list failed: " + net::status_error_text(list_response));
  std::string error;
  std::optional<Value> sets = json_array(list_response.body, error);
  if (!sets) throw AppError::network("error decoding response body: " + error);
  list_response = {};

  const uint64_t total = sets->size();
  sync::CatalogSyncResult counts;
  uint64_t position = 0;
  uint64_t attempted = 0;
  uint64_t failed = 0;
  uint64_t refused = 0;
  for (const Value& entry : *sets) {
    ++position;
    const std::string* id = text_id(entry);
    if (!id) continue;
    ++attempted;
    const std::string& set_id = *id;
    // The id goes into the request path unescaped: anything that could leave
    // the data set's card folder (a slash, "%2e", a query) is never sent.
    if (!pokemon_set_id_allowed(set_id)) {
      ++failed;
      ++refused;
      continue;
    }

    net::HttpResponse response;
    try {
      response = client.get(options.data_base + std::string(kCardsPath) + "/" + set_id + ".json");
    } catch (const net::TransportError&) {
      ++failed;
      continue;
    }
    if (!response.success()) {
      ++failed;
      continue;
    }

    Value document = Value::object();
    if (std::optional<Value> cards = json_array(response.body, error)) {
      const Value stub = set_stub(entry);
      for (Value& card : *cards)
        if (card.is_object()) card["set"] = stub;
      document["data"] = std::move(*cards);
    } else {
      // Read as an empty set, so its event still shows, but not a success.
      ++failed;
    }
    response = {};
    import_pokemon_set(conn, document, counts);
    report(sync::phase::kImport, static_cast<uint64_t>(counts.printings_upserted), 0, import_message(position, total));
  }

  if (failed == attempted) {
    throw AppError::other(
        attempted == 0
            ? "The Pokémon set list holds no set, so nothing was imported. The catalogue is unchanged; try the sync "
              "again later."
            : "None of the " + std::to_string(attempted) + " Pokémon sets could be imported" +
                  refused_clause(refused) + ". The catalogue is unchanged; try the sync again later.");
  }

  {
    // One transaction: a failure half-way must not leave every game's cards
    // without a default printing.
    db::Transaction tx(conn);
    sync::rebuild_default_printing(conn);
    tx.commit();
  }

  const auto printings = static_cast<uint64_t>(counts.printings_upserted);
  report(sync::phase::kDone, printings, printings, done_message(failed, refused, total));
  return counts;
}

}  // namespace cv::pokemon
