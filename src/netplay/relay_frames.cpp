#include "netplay/relay_frames.h"

#include <array>
#include <limits>

#include "json/writer.h"
#include "netplay/wire_value.h"

namespace cv::netplay {

namespace {

using Type = WireValue::Type;

// --- member values: strict kinds, no conversions --------------------------------

bool read_into(const WireValue& v, std::string& out) {
  if (v.type != Type::String) return false;
  out = v.s;
  return true;
}

template <class N>
bool read_unsigned(const WireValue& v, N& out) {
  uint64_t n = 0;
  if (v.type == Type::Uint) {
    n = v.u;
  } else if (v.type == Type::Int && v.i >= 0) {
    n = static_cast<uint64_t>(v.i);
  } else {
    return false;
  }
  if (n > std::numeric_limits<N>::max()) return false;
  out = static_cast<N>(n);
  return true;
}
bool read_into(const WireValue& v, uint8_t& out) { return read_unsigned(v, out); }
bool read_into(const WireValue& v, uint32_t& out) { return read_unsigned(v, out); }

bool read_into(const WireValue& v, std::vector<uint8_t>& out) {
  if (v.type != Type::Array) return false;
  std::vector<uint8_t> items(v.items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (!read_into(v.items[i], items[i])) return false;
  out = std::move(items);
  return true;
}

template <class T>
bool read_into(const WireValue& v, std::optional<T>& out) {
  T inner{};
  if (!read_into(v, inner)) return false;
  out = std::move(inner);
  return true;
}

// --- frames ------------------------------------------------------------------------

// One declared member of a variant. An optional member may be absent or null
// (then it stays absent); a required one must be present with its kind.
template <class F>
struct Member {
  std::string_view name;
  bool required;
  bool (*read)(const WireValue&, F&);
};

#define CV_MEMBER(F, field, required) \
  Member<F> { #field, required, [](const WireValue& v, F& f) { return read_into(v, f.field); } }

template <class F, size_t N>
std::optional<F> read_members(const WireValue& root, const std::array<Member<F>, N>& members) {
  F f{};
  if (root.type == Type::Array) {
    // [tag, members in declaration order...]; trailing optional ones may be left out.
    const size_t count = root.items.size() - 1;
    if (count > N) return std::nullopt;
    for (size_t i = 0; i < N; ++i) {
      if (i >= count) {
        if (members[i].required) return std::nullopt;
        continue;
      }
      const WireValue& v = root.items[i + 1];
      if (v.type == Type::Null && !members[i].required) continue;
      if (!members[i].read(v, f)) return std::nullopt;
    }
    return f;
  }
  std::array<bool, N> met{};
  for (const auto& [key, v] : root.members) {
    for (size_t i = 0; i < N; ++i) {
      if (key != members[i].name) continue;
      if (met[i]) return std::nullopt;
      met[i] = true;
      if (v.type == Type::Null && !members[i].required) break;
      if (!members[i].read(v, f)) return std::nullopt;
      break;
    }
  }
  for (size_t i = 0; i < N; ++i)
    if (members[i].required && !met[i]) return std::nullopt;
  return f;
}

template <class Frame, class F, size_t N>
std::optional<Frame> read_variant(const WireValue& root, const std::array<Member<F>, N>& members) {
  auto f = read_members(root, members);
  if (!f) return std::nullopt;
  return Frame(std::move(*f));
}

const std::array<Member<client::Host>, 2> kHost = {CV_MEMBER(client::Host, v, true),
                                                   CV_MEMBER(client::Host, token, false)};
const std::array<Member<client::Join>, 3> kJoin = {
    CV_MEMBER(client::Join, v, true), CV_MEMBER(client::Join, token, false), CV_MEMBER(client::Join, code, true)};
const std::array<Member<client::Data>, 2> kClientData = {CV_MEMBER(client::Data, payload, true),
                                                         CV_MEMBER(client::Data, to, false)};
const std::array<Member<client::Bye>, 0> kBye = {};

const std::array<Member<server::Hosting>, 3> kHosting = {CV_MEMBER(server::Hosting, code, true),
                                                         CV_MEMBER(server::Hosting, seat, false),
                                                         CV_MEMBER(server::Hosting, seats, false)};
const std::array<Member<server::Joined>, 3> kJoined = {CV_MEMBER(server::Joined, seat, false),
                                                       CV_MEMBER(server::Joined, peers, false),
                                                       CV_MEMBER(server::Joined, seats, false)};
const std::array<Member<server::PeerJoined>, 1> kPeerJoined = {CV_MEMBER(server::PeerJoined, seat, false)};
const std::array<Member<server::PeerLeft>, 1> kPeerLeft = {CV_MEMBER(server::PeerLeft, seat, false)};
const std::array<Member<server::Data>, 2> kServerData = {CV_MEMBER(server::Data, payload, true),
                                                         CV_MEMBER(server::Data, from, false)};
const std::array<Member<server::Error>, 2> kError = {CV_MEMBER(server::Error, message, true),
                                                     CV_MEMBER(server::Error, code, false)};

#undef CV_MEMBER

// The tag of a frame: "t" exactly once in an object, or an array's first
// element; it must be a string.
const WireValue* find_tag(const WireValue& root) {
  const WireValue* tag = nullptr;
  if (root.type == Type::Object) {
    for (const auto& [key, value] : root.members) {
      if (key != "t") continue;
      if (tag) return nullptr;
      tag = &value;
    }
  } else if (root.type == Type::Array && !root.items.empty()) {
    tag = &root.items.front();
  }
  return tag && tag->type == Type::String ? tag : nullptr;
}

std::optional<ServerFrame> read_server_frame(const WireValue& root, std::string_view t) {
  if (t == "hosting") return read_variant<ServerFrame>(root, kHosting);
  if (t == "joined") return read_variant<ServerFrame>(root, kJoined);
  if (t == "peer_joined") return read_variant<ServerFrame>(root, kPeerJoined);
  if (t == "peer_left") return read_variant<ServerFrame>(root, kPeerLeft);
  if (t == "data") return read_variant<ServerFrame>(root, kServerData);
  if (t == "error") return read_variant<ServerFrame>(root, kError);
  return std::nullopt;
}

std::optional<ClientFrame> read_client_frame(const WireValue& root, std::string_view t) {
  if (t == "host") return read_variant<ClientFrame>(root, kHost);
  if (t == "join") return read_variant<ClientFrame>(root, kJoin);
  if (t == "data") return read_variant<ClientFrame>(root, kClientData);
  if (t == "bye") return read_variant<ClientFrame>(root, kBye);
  return std::nullopt;
}

template <class Frame>
std::optional<Frame> parse_frame(std::string_view text,
                                 std::optional<Frame> (*read)(const WireValue&, std::string_view)) {
  auto root = parse_wire_value(text);
  if (!root) return std::nullopt;
  const WireValue* tag = find_tag(*root);
  if (!tag) return std::nullopt;
  return read(*root, tag->s);
}

void optional_u8(json::Writer& w, std::string_view key, const std::optional<uint8_t>& v) {
  if (v) w.key(key).uinteger(*v);
}

}  // namespace

std::string relay_frame_json(const ClientFrame& f) {
  json::Writer w;
  w.begin_object();
  std::visit(
      [&w](const auto& v) {
        using F = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<F, client::Host>) {
          w.key("t").string("host").key("v").uinteger(v.v).key("token").string(v.token);
        } else if constexpr (std::is_same_v<F, client::Join>) {
          w.key("t").string("join").key("v").uinteger(v.v).key("token").string(v.token).key("code").string(v.code);
        } else if constexpr (std::is_same_v<F, client::Data>) {
          w.key("t").string("data").key("payload").string(v.payload);
          optional_u8(w, "to", v.to);
        } else {
          w.key("t").string("bye");
        }
      },
      f);
  w.end_object();
  return w.take();
}

std::optional<ServerFrame> parse_server_frame(bool is_text, std::string_view data) {
  if (!is_text) return std::nullopt;
  return parse_frame<ServerFrame>(data, read_server_frame);
}

std::string server_frame_json(const ServerFrame& f) {
  json::Writer w;
  w.begin_object();
  std::visit(
      [&w](const auto& v) {
        using F = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<F, server::Hosting>) {
          w.key("t").string("hosting").key("code").string(v.code);
          optional_u8(w, "seat", v.seat);
          optional_u8(w, "seats", v.seats);
        } else if constexpr (std::is_same_v<F, server::Joined>) {
          w.key("t").string("joined");
          optional_u8(w, "seat", v.seat);
          if (v.peers) {
            w.key("peers").begin_array();
            for (uint8_t p : *v.peers) w.uinteger(p);
            w.end_array();
          }
          optional_u8(w, "seats", v.seats);
        } else if constexpr (std::is_same_v<F, server::PeerJoined>) {
          w.key("t").string("peer_joined");
          optional_u8(w, "seat", v.seat);
        } else if constexpr (std::is_same_v<F, server::PeerLeft>) {
          w.key("t").string("peer_left");
          optional_u8(w, "seat", v.seat);
        } else if constexpr (std::is_same_v<F, server::Data>) {
          w.key("t").string("data").key("payload").string(v.payload);
          optional_u8(w, "from", v.from);
        } else {
          w.key("t").string("error").key("message").string(v.message);
          if (v.code) w.key("code").string(*v.code);
        }
      },
      f);
  w.end_object();
  return w.take();
}

std::optional<ClientFrame> parse_client_frame(std::string_view text) {
  return parse_frame<ClientFrame>(text, read_client_frame);
}

}  // namespace cv::netplay
