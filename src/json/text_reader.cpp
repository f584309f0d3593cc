#include "json/text_reader.h"

#include "base/text/json_string.h"

namespace cv::json {

namespace {

// An object whose members cannot be written back as they stand.
struct Unordered {};

void append_value_json(TextReader& r, std::string& out, std::string& text, int depth) {
  if (depth >= TextReader::kMaxDepth) throw Bail{};
  const char* start = r.position();
  const char c = r.peek();
  if (c == '"') {
    if (r.string_into(text)) {
      text::append_json_quoted(out, text);
    } else {
      out.append(start, r.position());
    }
  } else if (c == '[') {
    out += '[';
    bool first = true;
    r.array([&] {
      if (!first) out += ',';
      first = false;
      append_value_json(r, out, text, depth + 1);
    });
    out += ']';
  } else if (c == '{') {
    // As it stands when its keys come in byte order, each once and without an
    // escape; otherwise through the parsed object, which sorts them.
    const size_t mark = out.size();
    try {
      out += '{';
      std::string_view last;
      bool first = true;
      r.object([&](std::string_view k) {
        if (!r.as_written(k) || (!first && !(last < k))) throw Unordered{};
        if (!first) out += ',';
        first = false;
        last = k;
        out += '"';
        out += k;
        out += "\":";
        append_value_json(r, out, text, depth + 1);
      });
      out += '}';
    } catch (const Unordered&) {
      r.rewind(start);
      out.resize(mark);
      out += r.value(depth).dump();
    }
  } else if (c == 't' || c == 'f' || c == 'n') {
    r.literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
    out.append(start, r.position());
  } else {
    const NumberText n = r.number();
    const auto length = n.end - n.begin;
    // Integers that fit are kept as written, but for -0, which is 0.
    if (!n.is_float && length <= 19 && !(length == 2 && n.begin[0] == '-' && n.begin[1] == '0')) {
      out.append(n.begin, n.end);
    } else {
      r.rewind(start);
      out += r.value(depth).dump();
    }
  }
}

}  // namespace

char read_value_json(TextReader& r, std::string& json, std::string* text) {
  json.clear();
  std::string scratch;
  const char first = r.peek();
  append_value_json(r, json, text ? *text : scratch, 0);
  return first;
}

std::optional<std::vector<std::string_view>> array_elements(std::string_view text) {
  std::vector<std::string_view> elements;
  try {
    TextReader r(text);
    r.check_skipped_numbers();
    r.ws();
    r.array([&] {
      const char* begin = r.position();
      r.skip_value();
      elements.emplace_back(begin, static_cast<size_t>(r.position() - begin));
    });
    r.ws();
    if (!r.at_end()) return std::nullopt;
  } catch (const Bail&) {
    return std::nullopt;
  }
  return elements;
}

}  // namespace cv::json
