// The program's JSON value, the value conversions every reader uses, and the exact file form.
//
// Folder app/base/: the ground floor (JSON, text, UTF-8/UTF-16, clock, files, paths, spawn,
// HTTPS GET, threads, start-up guard). It uses nothing else of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltano {

// Insertion-ordered, so unknown settings keep their place through a load and save.
using Json = nlohmann::ordered_json;

// Every JSON text the program reads from outside (a request, a file, a log line) is refused when
// its arrays and objects nest deeper than this, so that no later walk over the value (a copy, a
// dump, a conversion) can run out of stack. The program's own documents nest five deep.
inline constexpr int JSON_DEPTH_LIMIT = 64;
// And when it is longer than this: a config.json with many profiles is far below it.
inline constexpr std::size_t JSON_TEXT_LIMIT = 16 * 1024 * 1024;
// An object's members are kept in insertion order and each new key is compared with those
// before it, so members cost the square of their number: this bounds the comparisons one parse
// may make (one object of about 6,300 members, far more than any file of the program holds,
// or many smaller ones): a refused text costs well under a second.
inline constexpr std::uint64_t JSON_KEY_COMPARISONS_LIMIT = 20'000'000;

// `text` as JSON, or a discarded value when it is no JSON, nests deeper than JSON_DEPTH_LIMIT
// or is longer than `max_bytes`. Never throws for what the text holds.
Json parse_json(std::string_view text, std::size_t max_bytes = JSON_TEXT_LIMIT);

// false for false, null, 0, 0.0, "", [] and {}; true for everything else ("false" included).
bool is_truthy(const Json& v);

// Integers as they are, reals cut toward zero (saturating), booleans 1/0, texts of an optional
// sign and decimal digits with blanks around. Anything else (null, other texts, containers,
// infinities, NaN) gives no value.
std::optional<long long> whole_number(const Json& v);

// Numbers as they are, booleans 1.0/0.0, texts of a decimal number (exponent allowed).
std::optional<double> real_number(const Json& v);

// Strings as they are, integers as their digits, anything else as its JSON text.
std::string text_of(const Json& v);

// The exact form of the program's JSON files: UTF-8 without BOM, non-ASCII as it is, two-space
// indentation, [] and {} for empty containers, no line break after the closing brace, `newline`
// between lines. Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
std::string dump_json_file(const Json& v, std::string_view newline);

// The same with the platform's line ends (CR LF on Windows).
std::string dump_json_file(const Json& v);

// One-line JSON for HTTP answers; non-ASCII unescaped, bad UTF-8 replaced.
std::string dump_json_compact(const Json& v);

// Writes `v` in the file form to `target` through a temporary of its own beside it, flushed to
// disk and renamed over the target in one step. Throws std::runtime_error (std::system_error on
// Linux, WinError on Windows) with the platform's text.
void write_json_file(const std::filesystem::path& target, const Json& v);

}  // namespace veltano
