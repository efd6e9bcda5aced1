// Hand-rolled UTF-8 and UTF-16 transcoding: small, portable and tested on Linux.
#include "app/base/unicode.h"

#include <type_traits>

namespace veltano {

namespace {

// Decodes one code point at s[i]; returns false for an invalid or overlong sequence.
bool decode(std::string_view s, size_t& i, char32_t& cp) {
  // The unsigned cast keeps bytes from 0x80 up positive where char is signed, as the comparisons
  // below need.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length; a smaller result means an overlong
    // form.
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text
  // fails without reading past it.
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // C0 AF, for example, decodes to 0x2F, below the minimum of 0x80. Surrogates are refused too. On
  // every failure i still points at the lead byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

// Does not check cp: callers pass only values up to 0x10FFFF that are not surrogates.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+05D0 gives 0xC0 | 0x17 and 0x80 | 0x10, the bytes D7 90.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  char32_t cp;
  while (i < s.size())
    if (!decode(s, i, cp)) return false;
  return true;
}

std::wstring widen(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    if (!decode(s, i, cp)) {
      cp = 0xFFFD;
      // decode did not move i, so this step keeps the loop advancing. Each bad byte gets its own
      // U+FFFD: a text ending in a lone E2 82 gives two.
      ++i;
    }
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 make the pair D83D
        // DE00.
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

std::string narrow(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t cp = static_cast<char32_t>(w[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
          w[i + 1] <= 0xDFFF) {
        // Reverses the split in widen: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra ++i skips the low half.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00);
        ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        // A surrogate without its partner has no valid UTF-8 form.
        cp = 0xFFFD;
      }
    } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

namespace {

// Templates, so only the branch for this platform's path character type is instantiated.
template <class S>
std::string native_to_utf8(const S& native) {
  if constexpr (std::is_same_v<typename S::value_type, wchar_t>)
    return narrow(native);
  else
    return std::string(native.begin(), native.end());
}

// C has to be a template parameter: if constexpr drops the untaken branch only when its condition
// depends on one.
template <class C>
std::filesystem::path utf8_to_native(std::string_view s) {
  if constexpr (std::is_same_v<C, wchar_t>)
    return std::filesystem::path(widen(s));
  else
    return std::filesystem::path(std::string(s));
}

}  // namespace

std::string path_to_utf8(const std::filesystem::path& p) { return native_to_utf8(p.native()); }

std::filesystem::path utf8_to_path(std::string_view s) {
  return utf8_to_native<std::filesystem::path::value_type>(s);
}

}  // namespace veltano
