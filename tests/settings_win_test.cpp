// The settings file on Windows: replaced while others read it, CR LF line ends, Hebrew folders,
// and a rename that stays refused reaching the caller with the system's text.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/fileio.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

namespace fs = std::filesystem;

class SettingsWin : public testing::Sandbox {};

struct OpenFile {
  explicit OpenFile(const fs::path& p, DWORD share)
      : h(CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr)) {}
  ~OpenFile() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  std::string read_all() const {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
  }
  HANDLE h;
};

bool only_crlf_line_ends(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
  return true;
}

TEST_F(SettingsWin, WriteReplacesTheFileWhileAReaderHoldsItWithSharing) {
  SettingsStore config;
  const std::string before = testing::read_bytes(config.path);
  OpenFile reader(config.path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(reader.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(reader.read_all(), before);

  ASSERT_EQ(config.add_time(1, "7:05"), EditResult::done);
  const std::string after = testing::read_bytes(config.path);
  EXPECT_EQ(after, dump_json_file(Json(config.settings())));
  EXPECT_NE(after, before);
  // The reader keeps a whole file: the old one it opened, never a mix.
  EXPECT_EQ(reader.read_all(), before);
  EXPECT_TRUE(testing::temporaries_in(config.path.parent_path()).empty());
}

TEST_F(SettingsWin, FileHasCrLfLineEnds) {
  SettingsStore config;
  config.set_holiday_ignored("חנוכה|2024-12-25|2025-01-02", true);
  const std::string bytes = testing::read_bytes(config.path);
  EXPECT_NE(bytes.find("{\r\n  \"audio_file\": \"\",\r\n"), std::string::npos);
  EXPECT_TRUE(only_crlf_line_ends(bytes));
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_EQ(bytes, dump_json_file(Json(config.settings()), "\r\n"));
  EXPECT_NE(bytes.find("\"חנוכה|2024-12-25|2025-01-02\""), std::string::npos);
}

TEST_F(SettingsWin, HebrewFolderWithSpaces) {
  const fs::path file =
      root / fs::path(L"\u05ea\u05d9\u05e7\u05d9\u05d9\u05d4 \u05e2\u05dd") / "config.json";
  {
    SettingsStore config(file);
    ASSERT_EQ(config.add_extra_off_day("2024-09-01"), EditResult::done);
  }
  SettingsStore again(file);
  EXPECT_EQ(again.settings().extra_off_days, std::vector<std::string>{"2024-09-01"});
}

TEST_F(SettingsWin, RenameRefusedForLongerThanTheRetryReachesTheCaller) {
  SettingsStore config;
  const std::string before = testing::read_bytes(config.path);
  {
    // Without FILE_SHARE_DELETE nobody may replace the file while this handle is open.
    OpenFile holder(config.path, FILE_SHARE_READ);
    ASSERT_NE(holder.h, INVALID_HANDLE_VALUE);
    std::string text;
    try {
      config.update([](Settings& s) { s.paused = true; });
    } catch (const std::runtime_error& e) {
      text = e.what();
    }
    EXPECT_NE(text, "") << "the refused rename was reported as success";
    // Refused, the edit is not in memory either: the page and the bells go on by the file.
    EXPECT_FALSE(config.settings().paused);
    EXPECT_EQ(testing::read_bytes(config.path), before);
    EXPECT_TRUE(testing::temporaries_in(config.path.parent_path()).empty());
  }
  config.save();
  EXPECT_EQ(testing::read_bytes(config.path), dump_json_file(Json(config.settings())));
}

}  // namespace
}  // namespace veltano
