// Value conversions and the JSON file writer.
#include "app/base/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "app/base/fileio.h"
#include "app/base/text.h"

namespace veltano {

namespace {

// Plain ASCII comparison, independent of the locale. Empty is false, which lets whole_number
// reject a lone sign.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Converting a double outside the target's range is undefined behaviour, so both ends are caught
// before the cast. NaN would pass both comparisons; whole_number filters it out first.
long long saturate(double d) {
  constexpr double lo = static_cast<double>(std::numeric_limits<long long>::min());
  // The largest long long, 2^63 - 1, has no exact double and rounds up to 2^63. The test below
  // therefore needs >=, as 2^63 itself no longer fits.
  constexpr double hi = static_cast<double>(std::numeric_limits<long long>::max());
  if (d <= lo) return std::numeric_limits<long long>::min();
  if (d >= hi) return std::numeric_limits<long long>::max();
  return static_cast<long long>(std::trunc(d));
}

// A decimal number as users and feeds write it: sign, digits, optional fraction, optional
// exponent. No hex, no "inf", no "nan".
bool is_decimal_number(std::string_view s) {
  // One index walks the text through sign, digits, fraction and exponent; the text is a number
  // only if the index ends up at its very end.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // Digits on one side of the point are enough: ".5" and "5." pass, "." and "-" do not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

Json parse_json(std::string_view text, std::size_t max_bytes) {
  // Refused by length before any parsing work is done.
  if (text.size() > max_bytes) return Json(Json::value_t::discarded);
  // The parser itself keeps its own stack, but everything that walks the value later recurses;
  // the refusal comes while the value is still shallow.
  struct TooDeep {};
  // Arrays need no entry here: a key always belongs to the innermost open object.
  std::vector<std::uint64_t> members;  // of each object still open, innermost last
  std::uint64_t comparisons = 0;
  auto limit = [&](int depth, Json::parse_event_t event, Json&) {
    switch (event) {
      case Json::parse_event_t::object_start:
        members.push_back(0);
        [[fallthrough]];
      case Json::parse_event_t::array_start:
        // The outermost container is reported with depth 0, so 64 nested levels pass and the 65th
        // throws. Throwing stops the parser at once, whereas returning false would only drop the
        // value and read on.
        if (depth >= JSON_DEPTH_LIMIT) throw TooDeep{};
        break;
      case Json::parse_event_t::key:
        // The n-th key of an object adds n - 1, so n keys cost n(n - 1)/2 in total: 6,325 keys
        // make 19,999,650 and pass, the next one goes over. Repeated keys count as well. The sum
        // runs across the whole text, not per object.
        if (!members.empty()) comparisons += members.back()++;
        if (comparisons > JSON_KEY_COMPARISONS_LIMIT) throw TooDeep{};
        break;
      case Json::parse_event_t::object_end:
        if (!members.empty()) members.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    // With exceptions off, the library returns a discarded value for malformed text; TooDeep comes
    // from the callback and still gets through to the handler below.
    return Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return Json(Json::value_t::discarded);
  }
}

bool is_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<long long>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
      // Negative zero is false too, while NaN differs from 0.0 and so is true.
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      // A discarded value lands here and counts as true, so a result of parse_json has to be
      // tested for is_discarded first.
      return true;
  }
}

std::optional<long long> whole_number(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return v.get<long long>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<unsigned long long>();
      // Values above 2^63 - 1 would turn negative in the cast; they become the maximum.
      if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return std::numeric_limits<long long>::max();
      return static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      return saturate(d);
    }
    case Json::value_t::string: {
      std::string_view s = trim_ascii(v.get_ref<const std::string&>());
      bool negative = false;
      // The sign is taken off by hand because the magnitude is parsed as unsigned. Only one is
      // removed, so "+-5" fails the digit test.
      if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
      }
      // Stricter than for JSON numbers: the number 3.0 gives 3, the text "3.0" gives no value.
      if (!all_digits(s)) return std::nullopt;
      // Saturate very long digit runs rather than fail: callers clamp to small ranges anyway.
      unsigned long long mag = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
      (void)p;
      constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
      // When the digits overflow even the unsigned type, from_chars leaves `mag` at 0, so the
      // error code must be looked at too. The text of -2^63 also comes this way and still gets its
      // exact value, the minimum. Whatever passes can be negated without overflow.
      if (ec == std::errc::result_out_of_range || mag > max)
        return negative ? std::numeric_limits<long long>::min()
                        : std::numeric_limits<long long>::max();
      long long n = static_cast<long long>(mag);
      return negative ? -n : n;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> real_number(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
      return static_cast<double>(v.get<long long>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(v.get<unsigned long long>());
    case Json::value_t::number_float:
      // Passed on unchecked: unlike whole_number, this can return an infinity or NaN that the
      // value holds.
      return v.get<double>();
    case Json::value_t::string: {
      std::string_view s = trim_ascii(v.get_ref<const std::string&>());
      // Needed ahead of from_chars, which would accept "inf" and "nan" and would stop quietly at
      // trailing characters.
      if (!is_decimal_number(s)) return std::nullopt;
      std::string_view digits = s;
      // from_chars takes a leading minus but no plus.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      double d = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as a float parser does.
        bool neg = !digits.empty() && digits.front() == '-';
        size_t e = digits.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
        if (tiny) return neg ? -0.0 : 0.0;
        return neg ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
      }
      if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
      return d;
    }
    default:
      return std::nullopt;
  }
}

std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // The replace handler matters because dump otherwise throws on text that is not valid UTF-8.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_file(const Json& v, std::string_view newline) {
  std::string text = v.dump(2, ' ', false, Json::error_handler_t::replace);
  // The library already separates lines with "\n", so this case needs no second copy.
  if (newline == "\n") return text;
  // Raw line breaks occur only between tokens: inside strings they are escaped as \n.
  std::string out;
  // Only a guess to save reallocations: 1,600 bytes reserve 1,700, room for 100 line ends that
  // grow by one byte. More would still be correct.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out.append(newline);
    else
      out.push_back(c);
  }
  return out;
}

std::string dump_json_file(const Json& v) { return dump_json_file(v, NEWLINE); }

std::string dump_json_compact(const Json& v) {
  // Strings keep their quotes and escapes here, which text_of leaves off.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_json_file(const std::filesystem::path& target, const Json& v) {
  // The complete text is built before the file function is called, so a failure while dumping
  // leaves the target untouched.
  replace_file_atomically(target, dump_json_file(v));
}

}  // namespace veltano
