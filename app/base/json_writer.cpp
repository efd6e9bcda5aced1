// The streaming writer: the library's compact form, written without building values. Each call
// makes room once and then writes through a pointer; the page's documents are thousands of
// short texts, where the cost is in the calls, not the bytes.
#include "app/base/json_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace veltano {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `p` (overlong forms, surrogates and code points
// past U+10FFFF are not), or 0: exactly what the library's decoder accepts.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const auto left = static_cast<std::size_t>(end - p);
  if (c < 0xC2) return 0;
  if (c <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
  if (c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && p[1] >= lo && p[1] <= hi && continuation(p[2]) ? 3 : 0;
  }
  if (c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && p[1] >= lo && p[1] <= hi && continuation(p[2]) && continuation(p[3]) ? 4
                                                                                             : 0;
  }
  return 0;
}

// Whether none of eight bytes needs a look: all ASCII, no control character, no quote and no
// backslash. Most of a document is such runs (keys, dates, times).
bool plain_word(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGH = 0x8080808080808080u;
  const std::uint64_t below_space = (w - ONES * 0x20) & ~w;
  const std::uint64_t q = w ^ (ONES * '"');
  const std::uint64_t b = w ^ (ONES * '\\');
  const std::uint64_t quote = (q - ONES) & ~q;
  const std::uint64_t backslash = (b - ONES) & ~b;
  return ((w | below_space | quote | backslash) & HIGH) == 0;
}

// Writes `text` escaped at `at` (six bytes of room for each of its bytes) and returns the end;
// null when it is not valid UTF-8.
char* escaped(char* at, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (!plain_word(word)) break;
      std::memcpy(at, p, 8);
      at += 8;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      // Hebrew letters are two bytes each.
      if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && continuation(p[1])) {
        *at++ = static_cast<char>(c);
        *at++ = static_cast<char>(p[1]);
        p += 2;
        continue;
      }
      const std::size_t n = sequence_length(p, end);
      if (n == 0) return nullptr;
      for (std::size_t i = 0; i < n; ++i) *at++ = static_cast<char>(p[i]);
      p += n;
      continue;
    }
    ++p;
    if (c >= 0x20 && c != '"' && c != '\\') {
      *at++ = static_cast<char>(c);
      continue;
    }
    *at++ = '\\';
    switch (c) {
      case '"':
        *at++ = '"';
        break;
      case '\\':
        *at++ = '\\';
        break;
      case '\b':
        *at++ = 'b';
        break;
      case '\t':
        *at++ = 't';
        break;
      case '\n':
        *at++ = 'n';
        break;
      case '\f':
        *at++ = 'f';
        break;
      case '\r':
        *at++ = 'r';
        break;
      default: {
        static constexpr char HEX[] = "0123456789abcdef";
        *at++ = 'u';
        *at++ = '0';
        *at++ = '0';
        *at++ = HEX[c >> 4];
        *at++ = HEX[c & 0xF];
      }
    }
  }
  return at;
}

}  // namespace

JsonWriter::JsonWriter(std::size_t expected) {
  buffer_.resize(std::max<std::size_t>(expected, 64));
  end_ = buffer_.data();
  limit_ = end_ + buffer_.size();
}

void JsonWriter::grow(std::size_t n) {
  const auto used = static_cast<std::size_t>(end_ - buffer_.data());
  buffer_.resize(std::max(buffer_.size() * 2, used + n));
  end_ = buffer_.data() + used;
  limit_ = buffer_.data() + buffer_.size();
}

JsonWriter& JsonWriter::value(std::initializer_list<std::string_view> parts) {
  quoted(parts);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(double d) {
  const std::string text = Json(d).dump();
  return token(text);
}

JsonWriter& JsonWriter::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        // Names from a value may need escaping, unlike the program's own.
        quoted(it.key());
        *room(1) = ':';
        ++end_;
        need_comma_ = false;
        value(*it);
      }
      return end_object();
    case Json::value_t::array:
      begin_array();
      for (const Json& element : v) value(element);
      return end_array();
    case Json::value_t::string:
      return value(v.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return value(v.get<bool>());
    case Json::value_t::null:
      return value(nullptr);
    case Json::value_t::number_integer:
      return value(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return value(v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return value(v.get<double>());
    default:
      // Binary and discarded values never occur in a document; the library says what they are.
      return token(dump_json_compact(v));
  }
}

void JsonWriter::quoted(std::string_view text) {
  // Six bytes out for a byte in at most (\u001f), a comma and two quotes.
  char* at = room(3 + 6 * text.size());
  if (need_comma_) *at++ = ',';
  *at++ = '"';
  at = escaped(at, text);
  if (!at) return quoted_by_library({text});
  *at++ = '"';
  end_ = at;
}

void JsonWriter::quoted(std::initializer_list<std::string_view> parts) {
  std::size_t bytes = 0;
  for (std::string_view part : parts) bytes += part.size();
  char* at = room(3 + 6 * bytes);
  if (need_comma_) *at++ = ',';
  *at++ = '"';
  for (std::string_view part : parts) {
    at = escaped(at, part);
    // A part may end inside a sequence that the next completes: the joined text decides.
    if (!at) return quoted_by_library(parts);
  }
  *at++ = '"';
  end_ = at;
}

// Bad UTF-8 comes only from hand-edited files: the library's own replacement then writes the
// whole text, so the two can never disagree on where a U+FFFD goes.
void JsonWriter::quoted_by_library(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  const std::string text = dump_json_compact(Json(std::move(joined)));
  char* at = room(1 + text.size());
  if (need_comma_) *at++ = ',';
  end_ = std::copy(text.begin(), text.end(), at);
}

std::string JsonWriter::take() && {
  buffer_.resize(static_cast<std::size_t>(end_ - buffer_.data()));
  std::string out = std::move(buffer_);
  buffer_.clear();
  end_ = limit_ = buffer_.data();
  need_comma_ = false;
  return out;
}

JsonBuilder& JsonBuilder::value(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  return add(std::move(joined));
}

Json* JsonBuilder::place(Json v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Json& parent = *open_.back();
  if (parent.is_array()) {
    parent.push_back(std::move(v));
    return &parent.back();
  }
  auto& members = parent.get_ref<Json::object_t&>();
  return &members.emplace(std::string(key_), std::move(v)).first->second;
}

JsonBuilder& JsonBuilder::open(Json container) {
  open_.push_back(place(std::move(container)));
  return *this;
}

JsonBuilder& JsonBuilder::close() {
  open_.pop_back();
  return *this;
}

Json JsonBuilder::take() && {
  open_.clear();
  return std::move(root_);
}

}  // namespace veltano
