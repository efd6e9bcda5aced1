// One-line JSON written straight into a string, byte for byte what dump_json_compact writes for
// the same value, without building the value first: for documents answered many times a second.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"

namespace veltano {

// A member name written in the program's source, checked when compiled to be plain ASCII that
// needs no escaping, so the writer copies it as it is.
class JsonKey {
 public:
  consteval JsonKey(const char* name) : text_(name) {  // NOLINT: a literal converts implicitly
    for (char c : text_)
      if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F) throw "member names are plain ASCII";
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// The caller owns the order of calls: inside an object every value is preceded by key(), and
// member() does both; commas and colons are the writer's business. Nothing checks the nesting
// (a test that parses the text does). take() hands over the text written so far.
class JsonWriter {
 public:
  // `expected`: the bytes to make room for at once; more is made as needed.
  explicit JsonWriter(std::size_t expected = 0);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;
  // Room for `bytes` more at once, when the caller knows about how much is coming.
  void reserve(std::size_t bytes) { room(bytes); }

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  JsonWriter& key(JsonKey name) {
    const std::string_view text = name.text();
    char* at = room(4 + text.size());
    if (need_comma_) *at++ = ',';
    *at++ = '"';
    for (char c : text) *at++ = c;
    *at++ = '"';
    *at++ = ':';
    end_ = at;
    need_comma_ = false;
    return *this;
  }

  // Text as dump_json_compact writes it: non-ASCII as it is, control characters escaped, and
  // text that is not valid UTF-8 with U+FFFD in place of the bad bytes.
  JsonWriter& value(std::string_view text) {
    quoted(text);
    need_comma_ = true;
    return *this;
  }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  // One text made of these parts one after another, exactly as if they were joined first.
  JsonWriter& value(std::initializer_list<std::string_view> parts);
  JsonWriter& value(bool b) {
    return token(b ? std::string_view("true") : std::string_view("false"));
  }
  JsonWriter& value(std::nullptr_t) { return token("null"); }
  // Reals go through the library's own formatting (the shortest form that reads back the same).
  JsonWriter& value(double d);
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) JsonWriter& value(T n) {
    char* at = room(1 + 24);  // a comma and every 64-bit number
    if (need_comma_) *at++ = ',';
    end_ = std::to_chars(at, at + 24, n).ptr;
    need_comma_ = true;
    return *this;
  }
  // A whole value, members in their order.
  JsonWriter& value(const Json& v);

  template <class T>
  JsonWriter& member(JsonKey name, T&& v) {
    key(name);
    return value(std::forward<T>(v));
  }
  JsonWriter& member(JsonKey name, std::initializer_list<std::string_view> parts) {
    key(name);
    return value(parts);
  }

  std::string take() &&;

 private:
  // Room for `n` more bytes at end_; the caller moves end_ past what it wrote.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - end_) < n) grow(n);
    return end_;
  }
  void grow(std::size_t n);
  JsonWriter& open(char bracket) {
    char* at = room(2);
    if (need_comma_) *at++ = ',';
    *at++ = bracket;
    end_ = at;
    need_comma_ = false;
    return *this;
  }
  JsonWriter& close(char bracket) {
    *room(1) = bracket;
    ++end_;
    need_comma_ = true;
    return *this;
  }
  // A comma when one is due and a token that needs no escaping.
  JsonWriter& token(std::string_view text) {
    char* at = room(1 + text.size());
    if (need_comma_) *at++ = ',';
    for (char c : text) *at++ = c;
    end_ = at;
    need_comma_ = true;
    return *this;
  }
  // A comma when one is due and the quoted text.
  void quoted(std::string_view text);
  void quoted(std::initializer_list<std::string_view> parts);
  void quoted_by_library(std::initializer_list<std::string_view> parts);

  std::string buffer_;     // its size is the room made; the text runs from its start to end_
  char* end_ = nullptr;    // where the next byte goes
  char* limit_ = nullptr;  // the end of the room
  bool need_comma_ = false;
};

// The same calls building the value instead, for the callers that need one: its dump is what a
// JsonWriter given the same calls writes. Texts are kept as they are (bad UTF-8 included; the
// dump repairs it).
class JsonBuilder {
 public:
  JsonBuilder() = default;
  JsonBuilder(const JsonBuilder&) = delete;
  JsonBuilder& operator=(const JsonBuilder&) = delete;
  void reserve(std::size_t) {}

  JsonBuilder& begin_object() { return open(Json::object()); }
  JsonBuilder& end_object() { return close(); }
  JsonBuilder& begin_array() { return open(Json::array()); }
  JsonBuilder& end_array() { return close(); }
  JsonBuilder& key(JsonKey name) {
    key_ = name.text();
    return *this;
  }

  JsonBuilder& value(std::string_view text) { return add(std::string(text)); }
  JsonBuilder& value(const std::string& text) { return add(text); }
  JsonBuilder& value(const char* text) { return add(std::string(text)); }
  JsonBuilder& value(std::initializer_list<std::string_view> parts);
  JsonBuilder& value(bool b) { return add(b); }
  JsonBuilder& value(std::nullptr_t) { return add(nullptr); }
  JsonBuilder& value(double d) { return add(d); }
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) JsonBuilder& value(T n) {
    return add(n);
  }
  JsonBuilder& value(const Json& v) { return add(v); }

  template <class T>
  JsonBuilder& member(JsonKey name, T&& v) {
    key(name);
    return value(std::forward<T>(v));
  }
  JsonBuilder& member(JsonKey name, std::initializer_list<std::string_view> parts) {
    key(name);
    return value(parts);
  }

  Json take() &&;

 private:
  // Puts `v` where the next value goes and returns where it went.
  Json* place(Json v);
  JsonBuilder& add(Json v) {
    place(std::move(v));
    return *this;
  }
  JsonBuilder& open(Json container);
  JsonBuilder& close();

  Json root_;
  // The containers being filled, innermost last. Only the innermost one grows, so the pointers
  // into its parents stay good.
  std::vector<Json*> open_;
  std::string_view key_;  // a JsonKey's text: a literal of the program
};

}  // namespace veltano
