#include "services/pokemon/pokemon_import.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/app_error.h"
#include "json/record.h"
#include "net/http_client.h"
#include "services/cards/stamp.h"
#include "services/pokemon/pokemon_cards.h"
#include "services/sync/catalog_job.h"
#include "services/sync/import_transaction.h"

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

// Sets fetched and read at once, and read ahead of the writer at most: a
// handful of bodies and sets of rows in memory, whatever the list's length.
constexpr size_t kReaders = 4;
constexpr size_t kReadAhead = 8;
// Sets per write of a first import.
constexpr size_t kSetsPerWrite = 8;

// Runs `make(i)` for i = 0, 1, … `count` − 1 on threads of its own, at most
// `window` results ahead of the taker, and hands the results over in that
// order. What a call threw, `next()` throws in its place.
template <class T>
class InOrder {
 public:
  InOrder(size_t count, std::function<T(size_t)> make, size_t threads, size_t window)
      : make_(std::move(make)), slots_(count), window_(window) {
    for (size_t t = 0; t < std::min(threads, count); ++t) threads_.emplace_back([this] { work(); });
  }
  ~InOrder() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  // The next result; call at most `count` times.
  T next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return slots_[taken_].ready; });
    Slot slot = std::move(slots_[taken_]);
    ++taken_;
    lock.unlock();
    changed_.notify_all();
    if (slot.failure) std::rethrow_exception(slot.failure);
    return std::move(*slot.value);
  }

 private:
  struct Slot {
    bool ready = false;
    std::optional<T> value;
    std::exception_ptr failure;
  };

  void work() {
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stop_ || next_ >= slots_.size() || next_ < taken_ + window_; });
        if (stop_ || next_ >= slots_.size()) return;
        i = next_++;
      }
      Slot slot;
      slot.ready = true;
      try {
        slot.value.emplace(make_(i));
      } catch (...) {
        slot.failure = std::current_exception();
      }
      {
        std::lock_guard lock(mu_);
        slots_[i] = std::move(slot);
      }
      changed_.notify_all();
    }
  }

  std::function<T(size_t)> make_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  size_t window_;
  size_t next_ = 0;   // the next index a thread takes up
  size_t taken_ = 0;  // the next index handed over
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: they use the members above
};

// A set of the list that is asked for.
struct Wanted {
  uint64_t position;  // in the list, from 1
  const Value* entry;
  std::string id;
};

// Sets read and written together, in list order: one at a time into a
// filled catalogue (a transaction each), several into an empty one (fewer,
// larger statements in its one transaction; the rows are those of writing
// each set in turn).
struct SetGroup {
  enum class Kind { NotFetched, NotCards, Read };
  struct Member {
    Kind kind;
    int64_t printings;  // the group's printings up to and with this set
  };
  std::unique_ptr<PokemonSetRows> rows;
  std::vector<Member> members;
  bool any_rows = false;
};

// A set's card file, or none when it could not be fetched.
std::optional<std::string> fetch_set(const net::HttpClient& client, const PokemonOptions& options,
                                     const std::string& set_id) {
  net::HttpResponse response;
  try {
    response = client.get(options.data_base + std::string(kCardsPath) + "/" + set_id + ".json");
  } catch (const net::TransportError&) {
    return std::nullopt;
  }
  if (!response.success()) return std::nullopt;
  return std::move(response.body);
}

// Adds a card file's rows to `group`, each card carrying the list entry's
// stub as its set.
void read_set(std::optional<std::string> body, const Value& entry, SetGroup& group) {
  SetGroup::Kind kind = SetGroup::Kind::NotFetched;
  if (body) {
    std::string error;
    std::optional<Value> cards = json_array(*body, error);
    body.reset();
    if (cards) {
      const Value stub = set_stub(entry);
      for (Value& card : *cards)
        if (card.is_object()) card["set"] = stub;
      Value document = Value::object();
      document["data"] = std::move(*cards);
      if (gather_pokemon_set(document, *group.rows) > 0) group.any_rows = true;
      kind = SetGroup::Kind::Read;
    } else {
      kind = SetGroup::Kind::NotCards;
    }
  }
  group.members.push_back({kind, group.rows->counts.printings_upserted});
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
  std::vector<Wanted> wanted;
  uint64_t position = 0;
  uint64_t attempted = 0;
  uint64_t failed = 0;
  uint64_t refused = 0;
  for (const Value& entry : *sets) {
    ++position;
    const std::string* id = text_id(entry);
    if (!id) continue;
    ++attempted;
    // The id goes into the request path unescaped: anything that could leave
    // the data set's card folder (a slash, "%2e", a query) is never sent.
    if (!pokemon_set_id_allowed(*id)) {
      ++failed;
      ++refused;
      continue;
    }
    wanted.push_back({position, &entry, *id});
  }
  const auto fail_if_nothing_read = [&] {
    if (failed != attempted) return;
    throw AppError::other(
        attempted == 0
            ? "The Pokémon set list holds no set, so nothing was imported. The catalogue is unchanged; try the sync "
              "again later."
            : "None of the " + std::to_string(attempted) + " Pokémon sets could be imported" +
                  refused_clause(refused) + ". The catalogue is unchanged; try the sync again later.");
  };

  sync::CatalogSyncResult counts;
  // Reads groups of `group_size` sets, the body of the i-th set wanted from
  // `body_of(i)`, on threads of their own, and hands each to `write` in list
  // order, counting and reporting its sets as they always were.
  const auto read_and_write = [&](bool catalogue_filled, size_t group_size,
                                  const std::function<std::optional<std::string>(size_t)>& body_of,
                                  const std::function<void(PokemonSetRows&)>& write) {
    const size_t groups = (wanted.size() + group_size - 1) / group_size;
    InOrder<SetGroup> ahead(
        groups,
        [&](size_t g) {
          SetGroup group;
          group.rows = std::make_unique<PokemonSetRows>(cards::rfc3339_now(), catalogue_filled);
          for (size_t i = g * group_size; i < std::min(wanted.size(), (g + 1) * group_size); ++i)
            read_set(body_of(i), *wanted[i].entry, group);
          return group;
        },
        kReaders, kReadAhead);
    for (size_t g = 0; g < groups; ++g) {
      SetGroup group;
      {
        const sync::StepTimer timer(&counts.phases, sync::ImportPhases::kRead);
        group = ahead.next();
      }
      if (group.any_rows) write(*group.rows);
      const int64_t before = counts.printings_upserted;
      group.rows->count_into(counts);
      for (size_t k = 0; k < group.members.size(); ++k) {
        const SetGroup::Member& m = group.members[k];
        if (m.kind != SetGroup::Kind::Read) ++failed;
        // A body that is no card list is reported as an empty set, so its
        // place still shows; a set not fetched is not.
        if (m.kind == SetGroup::Kind::NotFetched) continue;
        report(sync::phase::kImport, static_cast<uint64_t>(before + m.printings), 0,
               import_message(wanted[g * group_size + k].position, total));
      }
    }
  };

  if (sync::ImportTransaction::for_game(conn, "pokemon") == sync::ImportTransaction::Indexes::SetAside) {
    // A first import: one transaction with the indexes set aside, as the
    // other games' first imports. That transaction must not wait for the
    // network, so every card file is fetched first (their bodies only: a few
    // hundred kilobytes a set) and read while the rows are written.
    std::vector<std::optional<std::string>> bodies;
    bodies.reserve(wanted.size());
    {
      const sync::StepTimer timer(&counts.phases, sync::ImportPhases::kRead);
      InOrder<std::optional<std::string>> fetched(
          wanted.size(), [&](size_t i) { return fetch_set(client, options, wanted[i].id); }, kReaders,
          wanted.size());
      for (size_t i = 0; i < wanted.size(); ++i) bodies.push_back(fetched.next());
    }
    sync::ImportTransaction tx(conn, sync::ImportTransaction::Indexes::SetAside, &counts.phases);
    read_and_write(
        false, kSetsPerWrite, [&](size_t i) { return std::exchange(bodies[i], std::nullopt); },
        [&](PokemonSetRows& rows) {
          const sync::StepTimer timer(&counts.phases, sync::ImportPhases::kWrite);
          // Every card is new: the closing choice of default printings covers them.
          rows.rows.flush(conn);
        });
    fail_if_nothing_read();
    tx.restore();
    {
      const sync::StepTimer timer(&counts.phases, sync::ImportPhases::kDefaults);
      sync::rebuild_default_printing(conn);
    }
    tx.commit();
  } else {
    // Into a filled catalogue: a transaction per set as before, the next
    // sets fetched and read meanwhile, never inside one.
    // One writer keeps its statements from set to set: preparing them for
    // each of some hundreds of sets was a fifth of the writing.
    PokemonSetRows writer{std::string()};
    read_and_write(
        true, 1, [&](size_t i) { return fetch_set(client, options, wanted[i].id); },
        [&](PokemonSetRows& rows) { write_pokemon_set(conn, rows, &counts.phases, &writer.rows); });
    fail_if_nothing_read();
    // One transaction: a failure half-way must not leave every game's cards
    // without a default printing.
    const sync::StepTimer timer(&counts.phases, sync::ImportPhases::kDefaults);
    db::Transaction tx(conn, db::Transaction::Mode::Immediate);
    sync::rebuild_default_printing_if_stale(conn);
    tx.commit();
  }

  const auto printings = static_cast<uint64_t>(counts.printings_upserted);
  report(sync::phase::kDone, printings, printings, done_message(failed, refused, total));
  return counts;
}

}  // namespace cv::pokemon
