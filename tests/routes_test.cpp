// The routes' pure pieces: file types, the Date header and the decoding of a request path.
#include <gtest/gtest.h>

#include <chrono>

#include "app/ui/routes.h"

namespace veltano {
namespace {

// Checks three functions by input and expected text: mime_type_of goes by the extension in either
// case and falls back to application/octet-stream, http_date writes GMT dates, and percent_decode
// turns escapes into bytes.
TEST(Routes, MimeTypesByExtension) {
  struct Row {
    const char* file;
    const char* type;
  };
  for (const Row& row :
       {Row{"a.html", "text/html"}, Row{"A.CSS", "text/css"}, Row{"x/y.js", "text/javascript"},
        Row{"i.ico", "image/vnd.microsoft.icon"}, Row{"s.svg", "image/svg+xml"},
        Row{"b.wav", "audio/wav"}, Row{"b.mp3", "audio/mpeg"}, Row{"d.json", "application/json"},
        Row{"noext", "application/octet-stream"},
        Row{"x.unknownext", "application/octet-stream"}}) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(mime_type_of(row.file), row.type);
  }
}

TEST(Routes, HttpDateIsImfFixdate) {
  using namespace std::chrono;
  EXPECT_EQ(http_date(sys_days{1994y / November / 6} + 8h + 49min + 37s),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  // Fractions of a second are cut off, not rounded: 59.999 s stays 59, and the date stays 29
  // February.
  EXPECT_EQ(http_date(sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms),
            "Thu, 29 Feb 2024 23:59:59 GMT");
}

TEST(Routes, PercentDecodingReplacesBadUtf8) {
  struct Row {
    const char* in;
    const char* out;
  };
  // A broken escape such as %zz stays as written, a plus does not become a blank, and the lone
  // byte FF, which is not valid UTF-8, becomes U+FFFD.
  for (const Row& row :
       {Row{"/%61pp.js", "/app.js"}, Row{"%2F%2f", "//"}, Row{"%zz%4", "%zz%4"}, Row{"%", "%"},
        Row{"a+b", "a+b"}, Row{"%D7%A9", "\xD7\xA9"}, Row{"%FF", "\xEF\xBF\xBD"}}) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(percent_decode(row.in), row.out);
  }
}

}  // namespace
}  // namespace veltano
