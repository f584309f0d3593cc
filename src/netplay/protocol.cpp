/*
 * Converts netplay messages between wire text and the NetMessage variant. Reading parses text into
 * a WireValue tree (or converts a json::Value with from_json); read_message then finds the "type"
 * tag and fills the chosen variant through a table of FieldSpec entries. Every record and message
 * is accepted either as an object with named members or as an array of values in declared order.
 * Failures come back as strings such as "invalid type: …, expected …", and out-values are assigned
 * only when reading succeeds. Writing always produces the object form through json::Writer, with
 * "type" first.
 */
#include "netplay/protocol.h"

#include <array>
#include <limits>

#include "netplay/wire_value.h"

namespace cv::netplay {

namespace {

using Type = WireValue::Type;
using Err = std::optional<std::string>;

// Floats keep only their dumped text, which the readers use only in error messages. JSON kinds not
// matched by any case leave w as default-constructed.
WireValue from_json(const json::Value& v) {
  WireValue w;
  switch (v.type()) {
    case json::Value::value_t::boolean:
      w.type = Type::Bool;
      w.b = v.get<bool>();
      break;
    case json::Value::value_t::number_integer:
      w.type = Type::Int;
      w.i = v.get<int64_t>();
      break;
    case json::Value::value_t::number_unsigned:
      w.type = Type::Uint;
      w.u = v.get<uint64_t>();
      break;
    case json::Value::value_t::number_float:
      w.type = Type::Float;
      w.s = v.dump();
      break;
    case json::Value::value_t::string:
      w.type = Type::String;
      w.s = v.get_ref<const std::string&>();
      break;
    case json::Value::value_t::array:
      w.type = Type::Array;
      w.items.reserve(v.size());
      for (const auto& el : v) w.items.push_back(from_json(el));
      break;
    case json::Value::value_t::object:
      w.type = Type::Object;
      for (auto it = v.begin(); it != v.end(); ++it) w.members.emplace_back(it.key(), from_json(it.value()));
      break;
    default:
      break;
  }
  return w;
}

// Renders the value part of an error message; for example, a Uint holding 5 gives "integer `5`".
// Arrays and objects are named only by their kind.
std::string describe(const WireValue& v) {
  switch (v.type) {
    case Type::Null: return "null";
    case Type::Bool: return std::string("boolean `") + (v.b ? "true" : "false") + "`";
    case Type::Int: return "integer `" + std::to_string(v.i) + "`";
    case Type::Uint: return "integer `" + std::to_string(v.u) + "`";
    case Type::Float: return "floating point `" + v.s + "`";
    case Type::String: return "string \"" + v.s + "\"";
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const WireValue& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const WireValue& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

// --- value kinds -------------------------------------------------------------

Err read_value(const WireValue& v, std::string& out) {
  if (v.type != Type::String) return invalid_type(v, "a string");
  out = v.s;
  return std::nullopt;
}

Err read_value(const WireValue& v, bool& out) {
  if (v.type != Type::Bool) return invalid_type(v, "a boolean");
  out = v.b;
  return std::nullopt;
}

// An unsigned value is accepted up to INT64_MAX. For example, 9223372036854775808 gives "invalid
// value: integer `9223372036854775808`, expected i64".
Err read_value(const WireValue& v, int64_t& out) {
  if (v.type == Type::Int) {
    out = v.i;
    return std::nullopt;
  }
  if (v.type == Type::Uint) {
    if (v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return invalid_value(v, "i64");
    out = static_cast<int64_t>(v.u);
    return std::nullopt;
  }
  return invalid_type(v, "i64");
}

// An Int-typed value is reported as an invalid value rather than an invalid type, as is anything
// above 4294967295.
Err read_value(const WireValue& v, uint32_t& out) {
  if (v.type == Type::Uint) {
    if (v.u > std::numeric_limits<uint32_t>::max()) return invalid_value(v, "u32");
    out = static_cast<uint32_t>(v.u);
    return std::nullopt;
  }
  if (v.type == Type::Int) return invalid_value(v, "u32");
  return invalid_type(v, "u32");
}

// The primary template is only declared. The four specializations are defined after the field
// tables, which need the vector and optional overloads that come first.
template <class R>
Err read_value(const WireValue& v, R& out);  // records, below
template <>
Err read_value(const WireValue& v, NetCard& out);
template <>
Err read_value(const WireValue& v, NetDeck& out);
template <>
Err read_value(const WireValue& v, PublicCard& out);
template <>
Err read_value(const WireValue& v, PublicBoard& out);

template <class T>
Err read_value(const WireValue& v, std::vector<T>& out) {
  if (v.type != Type::Array) return invalid_type(v, "a sequence");
  // Elements are read into a fresh vector, so out stays untouched when any element fails; the
  // first failing element's error is returned.
  std::vector<T> items(v.items.size());
  for (size_t i = 0; i < v.items.size(); ++i) {
    if (auto e = read_value(v.items[i], items[i])) return e;
  }
  out = std::move(items);
  return std::nullopt;
}

// `deck`: null means no deck.
Err read_value(const WireValue& v, std::optional<NetDeck>& out) {
  if (v.type == Type::Null) {
    out.reset();
    return std::nullopt;
  }
  NetDeck d;
  if (auto e = read_value(v, d)) return e;
  out = std::move(d);
  return std::nullopt;
}

// --- records -----------------------------------------------------------------

// How one declared member is read. `has_default`: may be absent in both
// forms. `optional`: may be absent in the object form only (`deck`).
template <class R>
struct FieldSpec {
  const char* name;
  Err (*read)(const WireValue&, R&);
  bool has_default = false;
  bool optional = false;
};

// The member name is stringized, so each wire key equals the C++ member name, and renaming a
// member changes the protocol.
#define CV_FIELD(R, member) \
  FieldSpec<R> { #member, [](const WireValue& v, R& r) -> Err { return read_value(v, r.member); } }
#define CV_FIELD_WITH(R, member, has_default, optional)                                                       \
  FieldSpec<R> {                                                                                               \
    #member, [](const WireValue& v, R& r) -> Err { return read_value(v, r.member); }, has_default, optional \
  }

// Each key is matched against the declared names. Unknown keys are ignored, a repeated known key
// is an error, and the first read error ends the scan. Members that are absent keep the value the
// caller's default-constructed record gave them.
template <class R, size_t N>
Err read_members(const std::vector<std::pair<std::string, WireValue>>& members, R& out,
                 const std::array<FieldSpec<R>, N>& fields) {
  std::array<bool, N> met{};
  for (const auto& [key, value] : members) {
    for (size_t i = 0; i < N; ++i) {
      if (key != fields[i].name) continue;
      if (met[i]) return "duplicate field `" + key + "`";
      met[i] = true;
      if (auto e = fields[i].read(value, out)) return e;
      break;
    }
  }
  for (size_t i = 0; i < N; ++i) {
    if (!met[i] && !fields[i].has_default && !fields[i].optional)
      return std::string("missing field `") + fields[i].name + "`";
  }
  return std::nullopt;
}

template <class R, size_t N>
Err read_elements(const WireValue* first, size_t count, R& out, const std::array<FieldSpec<R>, N>& fields,
                  std::string_view what) {
  // Element i fills field i. has_default tells read_in_order which fields may be missing, and both
  // its own messages and the fields' read errors are returned as Err.
  return json::read_in_order<Err>(
      count, N, what, [&](size_t i) { return fields[i].has_default; },
      [&](size_t i) { return fields[i].read(first[i], out); }, [](std::string text) { return Err(std::move(text)); });
}

template <class R, size_t N>
Err read_record(const WireValue& v, R& out, const std::array<FieldSpec<R>, N>& fields, std::string_view what) {
  // Reads into a fresh R, so out changes only on success and absent defaulted fields keep their
  // R{} values.
  R r{};
  Err e;
  if (v.type == Type::Object) {
    e = read_members(v.members, r, fields);
  } else if (v.type == Type::Array) {
    e = read_elements(v.items.data(), v.items.size(), r, fields, what);
  } else {
    return invalid_type(v, what);
  }
  if (e) return e;
  out = std::move(r);
  return std::nullopt;
}

// Each table fixes both the accepted member names and the positional order, so reordering entries
// changes which array element fills which member.
const std::array<FieldSpec<NetCard>, 4> kNetCardFields = {
    CV_FIELD(NetCard, id), CV_FIELD(NetCard, name), CV_FIELD(NetCard, qty), CV_FIELD(NetCard, category)};
const std::array<FieldSpec<NetDeck>, 3> kNetDeckFields = {CV_FIELD(NetDeck, name), CV_FIELD(NetDeck, format),
                                                          CV_FIELD(NetDeck, cards)};
// tapped, face_down and counters may be left out in either form.
const std::array<FieldSpec<PublicCard>, 5> kPublicCardFields = {
    CV_FIELD(PublicCard, id), CV_FIELD(PublicCard, name), CV_FIELD_WITH(PublicCard, tapped, true, false),
    CV_FIELD_WITH(PublicCard, face_down, true, false), CV_FIELD_WITH(PublicCard, counters, true, false)};
const std::array<FieldSpec<PublicBoard>, 7> kPublicBoardFields = {
    CV_FIELD(PublicBoard, life),        CV_FIELD(PublicBoard, hand_count), CV_FIELD(PublicBoard, library_count),
    CV_FIELD(PublicBoard, battlefield), CV_FIELD(PublicBoard, graveyard),  CV_FIELD(PublicBoard, exile),
    CV_FIELD(PublicBoard, command)};

template <>
Err read_value(const WireValue& v, NetCard& out) {
  return read_record(v, out, kNetCardFields, "struct NetCard");
}
template <>
Err read_value(const WireValue& v, NetDeck& out) {
  return read_record(v, out, kNetDeckFields, "struct NetDeck");
}
template <>
Err read_value(const WireValue& v, PublicCard& out) {
  return read_record(v, out, kPublicCardFields, "struct PublicCard");
}
template <>
Err read_value(const WireValue& v, PublicBoard& out) {
  return read_record(v, out, kPublicBoardFields, "struct PublicBoard");
}

// --- messages ----------------------------------------------------------------

template <class M>
const std::array<FieldSpec<M>, 3> kGreetingFields = {CV_FIELD(M, protocol), CV_FIELD(M, player),
                                                     CV_FIELD_WITH(M, deck, false, true)};
const std::array<FieldSpec<msg::Chat>, 1> kChatFields = {CV_FIELD(msg::Chat, text)};
const std::array<FieldSpec<msg::Board>, 1> kBoardFields = {CV_FIELD(msg::Board, board)};
const std::array<FieldSpec<msg::Signal>, 1> kSignalFields = {CV_FIELD(msg::Signal, payload)};
const std::array<FieldSpec<msg::Bye>, 1> kByeFields = {CV_FIELD(msg::Bye, reason)};

#undef CV_FIELD
#undef CV_FIELD_WITH

// message_tag indexes this array with m.index(), so its order must follow NetMessage's
// alternatives. The same list names the choices in the unknown-variant error.
constexpr std::array<std::string_view, 8> kTags = {"hello", "welcome", "chat", "board", "signal", "ping", "pong", "bye"};

// The members of a message: the object's members (the tag among them, never
// a declared member) or the array's elements after the tag.
struct MessageBody {
  // Holds a reference to the root value, which must outlive it.
  const WireValue& value;
  bool positional() const { return value.type == Type::Array; }
};

// In array form element 0 is the tag, so fields start one element later; for example,
// ["chat","hi"] reads text "hi". In object form the "type" member matches no declared field, so
// read_members ignores it.
template <class M, size_t N>
Err read_variant(const MessageBody& body, std::optional<NetMessage>& out, const std::array<FieldSpec<M>, N>& fields,
                 std::string_view what) {
  M m{};
  Err e = body.positional()
              ? read_elements(body.value.items.data() + 1, body.value.items.size() - 1, m, fields, what)
              : read_members(body.value.members, m, fields);
  if (e) return e;
  out = NetMessage(std::move(m));
  return std::nullopt;
}

// Ping and Pong carry no fields. Extra object members are ignored, but an array must hold only the
// tag; for example, ["ping",1] gives "invalid length 1, expected unit variant NetMessage::Ping".
template <class M>
Err read_unit(const MessageBody& body, std::optional<NetMessage>& out, std::string_view what) {
  if (body.positional() && body.value.items.size() != 1)
    return "invalid length " + std::to_string(body.value.items.size() - 1) + ", expected " + std::string(what);
  out = NetMessage(M{});
  return std::nullopt;
}

// In object form "type" may appear anywhere but only once; in array form it is the first element.
// The tag string then selects the variant's reader by comparing it with each name in turn.
Err read_message(const WireValue& root, std::optional<NetMessage>& out) {
  const WireValue* tag = nullptr;
  if (root.type == Type::Object) {
    for (const auto& [key, value] : root.members) {
      if (key != "type") continue;
      if (tag) return std::string("duplicate field `type`");
      tag = &value;
    }
    if (!tag) return std::string("missing field `type`");
  } else if (root.type == Type::Array) {
    if (root.items.empty()) return std::string("missing field `type`");
    tag = &root.items.front();
  } else {
    return invalid_type(root, "internally tagged enum NetMessage");
  }
  if (tag->type != Type::String) return invalid_type(*tag, "variant identifier");
  const MessageBody body{root};
  const std::string& t = tag->s;
  if (t == "hello") return read_variant(body, out, kGreetingFields<msg::Hello>, "struct variant NetMessage::Hello");
  if (t == "welcome")
    return read_variant(body, out, kGreetingFields<msg::Welcome>, "struct variant NetMessage::Welcome");
  if (t == "chat") return read_variant(body, out, kChatFields, "struct variant NetMessage::Chat");
  if (t == "board") return read_variant(body, out, kBoardFields, "struct variant NetMessage::Board");
  if (t == "signal") return read_variant(body, out, kSignalFields, "struct variant NetMessage::Signal");
  if (t == "ping") return read_unit<msg::Ping>(body, out, "unit variant NetMessage::Ping");
  if (t == "pong") return read_unit<msg::Pong>(body, out, "unit variant NetMessage::Pong");
  if (t == "bye") return read_variant(body, out, kByeFields, "struct variant NetMessage::Bye");
  // Builds the list "`hello`, `welcome`, …" from kTags.
  std::string list;
  for (auto name : kTags) list += (list.empty() ? "`" : ", `") + std::string(name) + "`";
  return "unknown variant `" + t + "`, expected one of " + list;
}

// --- writing -----------------------------------------------------------------

void write_card(json::Writer& w, const PublicCard& c) {
  // All five fields are always written, including those the reader treats as defaulted.
  w.begin_object();
  w.key("id").string(c.id);
  w.key("name").string(c.name);
  w.key("tapped").boolean(c.tapped);
  w.key("face_down").boolean(c.face_down);
  w.key("counters").integer(c.counters);
  w.end_object();
}

void write_zone(json::Writer& w, std::string_view name, const std::vector<PublicCard>& cards) {
  w.key(name).begin_array();
  for (const auto& c : cards) write_card(w, c);
  w.end_array();
}

// A missing deck is written as null, which the optional<NetDeck> reader turns back into nullopt.
void write_deck(json::Writer& w, const std::optional<NetDeck>& deck) {
  if (!deck) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("name").string(deck->name);
  w.key("format").string(deck->format);
  w.key("cards").begin_array();
  for (const auto& c : deck->cards) {
    w.begin_object();
    w.key("id").string(c.id);
    w.key("name").string(c.name);
    w.key("qty").integer(c.qty);
    w.key("category").string(c.category);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

template <class M>
void write_greeting(json::Writer& w, const M& m) {
  w.key("protocol").uinteger(m.protocol);
  w.key("player").string(m.player);
  w.key("deck");
  write_deck(w, m.deck);
}

}  // namespace

std::string_view message_tag(const NetMessage& m) noexcept { return kTags[m.index()]; }

// Zones are written in a fixed order, while the reader accepts object members in any order.
void write_public_board(json::Writer& w, const PublicBoard& b) {
  w.begin_object();
  w.key("life").integer(b.life);
  w.key("hand_count").integer(b.hand_count);
  w.key("library_count").integer(b.library_count);
  write_zone(w, "battlefield", b.battlefield);
  write_zone(w, "graveyard", b.graveyard);
  write_zone(w, "exile", b.exile);
  write_zone(w, "command", b.command);
  w.end_object();
}

std::string write_public_board(const PublicBoard& b) {
  json::Writer w;
  write_public_board(w, b);
  return w.take();
}

// Ping and Pong get only the tag, as in {"type":"ping"}.
std::string write_net_message(const NetMessage& m) {
  json::Writer w;
  w.begin_object();
  w.key("type").string(message_tag(m));
  std::visit(
      [&w](const auto& v) {
        using M = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<M, msg::Hello> || std::is_same_v<M, msg::Welcome>) {
          write_greeting(w, v);
        } else if constexpr (std::is_same_v<M, msg::Chat>) {
          w.key("text").string(v.text);
        } else if constexpr (std::is_same_v<M, msg::Board>) {
          w.key("board");
          write_public_board(w, v.board);
        } else if constexpr (std::is_same_v<M, msg::Signal>) {
          w.key("payload").string(v.payload);
        } else if constexpr (std::is_same_v<M, msg::Bye>) {
          w.key("reason").string(v.reason);
        }
      },
      m);
  w.end_object();
  return w.take();
}

ReadOutcome read_net_message(std::string_view text) {
  ReadOutcome outcome;
  auto root = parse_wire_value(text, &outcome.error);
  // When parsing fails, the outcome is returned as parse_wire_value left it.
  if (!root) return outcome;
  if (auto e = read_message(*root, outcome.message)) {
    // On a read error only the error is returned, never a message alongside it.
    outcome.message.reset();
    outcome.error = std::move(*e);
  }
  return outcome;
}

// Applies the same rules as a board inside a Board message. Returns the error text, or nullopt
// after out has been filled.
std::optional<std::string> read_public_board(const json::Value& v, PublicBoard& out) {
  return read_value(from_json(v), out);
}

}  // namespace cv::netplay
