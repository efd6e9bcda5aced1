// The Run-key value against the real HKCU of the test's Windows (a throwaway Wine prefix in
// the test run). Each test puts back whatever value of the program's name it found.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"
#include "app/desktop/autostart.h"

namespace veltano {
namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// One registry value as raw type and bytes, terminators included, so that put_value can write back
// exactly what was read, whether it is text, a number or something else.
struct Value {
  std::wstring name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Opens but never creates, so a missing key shows up as nullptr. A handle that is returned belongs
// to the caller, who must close it.
HKEY open_run(REGSAM access) {
  HKEY k = nullptr;
  return RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, access, &k) == ERROR_SUCCESS ? k : nullptr;
}

// A key that cannot be opened gives an empty list. The loop has no count to go by: it ends at the
// first index for which the enumeration fails, normally the one past the last value.
std::vector<Value> all_values() {
  std::vector<Value> out;
  HKEY k = open_run(KEY_QUERY_VALUE);
  if (!k) return out;
  for (DWORD i = 0;; ++i) {
    // A registry value name has at most 16383 characters, so this holds the longest one and its
    // terminator. The length goes in as the buffer's size and comes back as the name's length
    // without the terminator, so it must be set afresh for each index.
    wchar_t name[16384];
    DWORD name_len = 16384, type = 0, size = 0;
    // With no data buffer given, the call reports only how many bytes the data takes; the data is
    // read below, by name.
    if (RegEnumValueW(k, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    Value v{std::wstring(name, name_len), type, std::vector<BYTE>(size)};
    DWORD got = size;
    RegQueryValueExW(k, v.name.c_str(), nullptr, nullptr, v.data.data(), &got);
    v.data.resize(got);
    out.push_back(std::move(v));
  }
  RegCloseKey(k);
  return out;
}

// Registry value names ignore case, so the comparison does too: a value written in other letter
// case still counts as the program's own and is saved, counted and restored with it.
std::vector<Value> values_named(const std::wstring& name) {
  std::vector<Value> out;
  for (auto& v : all_values())
    if (CompareStringOrdinal(v.name.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL)
      out.push_back(v);
  return out;
}

std::wstring as_text(const Value& v) {
  // The stored size usually includes the terminator, which the loop below strips: "ab" is 6 bytes,
  // read as 3 characters and returned as 2. Data without a terminator gives the same text.
  std::wstring s(reinterpret_cast<const wchar_t*>(v.data.data()), v.data.size() / sizeof(wchar_t));
  while (!s.empty() && s.back() == L'\0') s.pop_back();
  return s;
}

// The key must exist already, since open_run does not create it. A failed ASSERT leaves only this
// function; the calling test goes on, marked as failed.
void put_value(const Value& v) {
  HKEY k = open_run(KEY_SET_VALUE);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(RegSetValueExW(k, v.name.c_str(), 0, v.type, v.data.data(),
                           static_cast<DWORD>(v.data.size())),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// The size of a REG_SZ value counts its terminator, hence the + 1: an empty text becomes 2 bytes,
// not none.
Value text_value(const std::wstring& name, const std::wstring& text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  return {name, REG_SZ, std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(wchar_t))};
}

// A missing key or value is passed over in silence, so SetUp and TearDown can call this without
// looking first.
void delete_value(const std::wstring& name) {
  if (HKEY k = open_run(KEY_SET_VALUE)) {
    RegDeleteValueW(k, name.c_str());
    RegCloseKey(k);
  }
}

// Wine's ntdll exports this function and the one of Windows does not.
bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Gives each test a Run key without the program's value in it. Only values called `name` are saved
// and restored, so a test that writes another name, or under another root key, has to clean up
// itself.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY k = nullptr;  // a fresh prefix may not have the key yet; a user's Windows always has
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(k);
    // Saving has to come before deleting; the other way round the user's own value would be lost.
    saved_ = values_named(name);
    delete_value(name);
  }
  void TearDown() override {
    // Whatever the test left goes first, because saved_ may be empty and then nothing would
    // overwrite it.
    delete_value(name);
    for (auto& v : saved_) put_value(v);
  }

  const std::wstring name = widen(APP_ID);

 private:
  std::vector<Value> saved_;
};

// The value as the system reads it when it starts the program at log-on.
std::vector<std::wstring> split_command(const std::wstring& command) {
  int n = 0;
  // The result is a single block to be freed with LocalFree, which accepts null. On failure argv
  // is null and the list comes out empty. An empty command yields the running program's path, not
  // an empty list.
  LPWSTR* argv = CommandLineToArgvW(command.c_str(), &n);
  std::vector<std::wstring> out(argv, argv + (argv ? n : 0));
  LocalFree(argv);
  return out;
}

// The three paths are registered one after the other with no removal between them, so each must
// replace the one before. The neighbour shows that other programs' values stay as they were.
TEST_F(Autostart, RegisteringLeavesOneQuotedValueWithTheLatestPathAndTheArgument) {
  const Value neighbour = text_value(L"VeltanoTestNeighbour", L"\"C:\\Other\\other.exe\" /min");
  put_value(neighbour);
  const std::filesystem::path paths[] = {
      L"C:\\Program Files\\Merovin\\Veltano.exe",
      L"C:\\Merovin\\Veltano.exe",
      widen("C:\\Users\\דנה כהן\\AppData\\Local\\Merovin\\Veltano.exe"),
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(path_to_utf8(p));
    set_autostart(true, p);
    auto found = values_named(name);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(as_text(found[0]), L"\"" + p.wstring() + L"\" --background");
    // Splitting the command as Windows does proves the quoting: the path with spaces must come
    // back as one argument, followed by the flag.
    EXPECT_EQ(split_command(as_text(found[0])),
              (std::vector<std::wstring>{p.wstring(), L"--background"}));
    EXPECT_TRUE(is_autostart());
  }
  auto left = values_named(neighbour.name);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(as_text(left[0]), as_text(neighbour));
  // TearDown knows only the program's own name, so the neighbour is removed here.
  delete_value(neighbour.name);
}

TEST_F(Autostart, AnAllUsersValueForTheSameFileTakesThePlaceOfTheUsersOwn) {
  const std::filesystem::path exe = L"C:\\Program Files\\Merovin\\Veltano.exe";
  const std::wstring command = L"\"" + exe.wstring() + L"\" --background";
  // Writing under HKEY_LOCAL_MACHINE normally needs administrator rights; without them the test
  // stops at this assertion.
  HKEY machine = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &machine, nullptr),
      ERROR_SUCCESS);
  auto put_machine = [&](const std::wstring& data) {
    RegSetValueExW(machine, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  };
  // Another copy's all-users value: this copy still registers its own.
  put_machine(L"\"C:\\Elsewhere\\Veltano.exe\" --background");
  set_autostart(true, exe);
  EXPECT_EQ(values_named(name).size(), 1u);
  // This copy's: the user's own value goes, so log-on starts one copy.
  put_machine(command);
  set_autostart(true, exe);
  EXPECT_TRUE(values_named(name).empty());
  // Nor can this user switch it off: the caller is told, and no value of the user's is left.
  put_machine(L"\"C:\\Elsewhere\\Veltano.exe\" --background");
  // With the other copy's value in place this writes the user's own value again, so the removal
  // below has something to delete.
  set_autostart(true, exe);
  put_machine(command);
  // The exception does not mean that nothing was done: the user's value is gone afterwards,
  // although the all-users one still starts the program.
  EXPECT_THROW(set_autostart(false, exe), MachineAutostart);
  EXPECT_TRUE(values_named(name).empty());
  RegDeleteValueW(machine, name.c_str());
  EXPECT_NO_THROW(set_autostart(false, exe));
  RegCloseKey(machine);
}

TEST_F(Autostart, WithoutAPathItRegistersThisExecutable) {
  set_autostart(true);
  auto found = values_named(name);
  ASSERT_EQ(found.size(), 1u);
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring data = as_text(found[0]);
  ASSERT_GE(data.size(), 2u);
  EXPECT_EQ(data.front(), L'"');
  auto args = split_command(data);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], L"--background");
  std::filesystem::path named(args[0]);
  EXPECT_TRUE(named.is_absolute());
  // The two paths may be spelled differently and still name one file, so the files are compared,
  // not the texts.
  EXPECT_TRUE(std::filesystem::equivalent(named, std::filesystem::path(std::wstring(self, n))));
}

TEST_F(Autostart, RemovingSucceedsAlsoWhenNothingIsRegistered) {
  set_autostart(false);  // nothing there
  EXPECT_FALSE(is_autostart());
  set_autostart(true, L"C:\\Merovin\\Veltano.exe");
  set_autostart(false);
  EXPECT_TRUE(values_named(name).empty());
  EXPECT_FALSE(is_autostart());
  set_autostart(false);
  EXPECT_FALSE(is_autostart());
}

// Being registered depends on the value's presence alone: an empty text or even a number counts.
// Registering then replaces both the type and the data.
TEST_F(Autostart, AnOlderOrHandWrittenValueCountsAndIsOverwritten) {
  DWORD number = 1;
  const BYTE* np = reinterpret_cast<const BYTE*>(&number);
  const Value by_hand[] = {
      // As 1.1.0 wrote it: the quoted path alone.
      text_value(name, L"\"C:\\Merovin\\Veltano.exe\""),
      text_value(name, L"C:\\Somewhere\\else.exe --tray"),
      text_value(name, L""),
      {name, REG_DWORD, std::vector<BYTE>(np, np + sizeof number)},
  };
  for (const auto& v : by_hand) {
    SCOPED_TRACE(v.type == REG_DWORD ? "REG_DWORD" : narrow(as_text(v)));
    put_value(v);
    EXPECT_TRUE(is_autostart());
    set_autostart(true, L"C:\\Merovin\\Veltano.exe");
    auto found = values_named(name);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(as_text(found[0]), L"\"C:\\Merovin\\Veltano.exe\" --background");
  }
}

// Deletes the whole Run key, so it runs only in a Wine prefix, never on someone's Windows.
TEST_F(Autostart, AMissingRunKeyIsAFailureAndIsNeverCreated) {
  if (!under_wine()) GTEST_SKIP() << "would delete the user's Run key";
  // Taken before the key goes, since it holds other programs' values too. The program's own value
  // is not among them: SetUp has already moved it to saved_.
  auto everything = all_values();
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, RUN_KEY), ERROR_SUCCESS);
  // The result is ignored on purpose: if the call above removed the key itself as well, there is
  // nothing left to delete here.
  RegDeleteKeyW(HKEY_CURRENT_USER, RUN_KEY);
  // A missing value is fine when removing, but a missing key is an error in both directions. The
  // exception is caught by hand so that its code can be compared.
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "register" : "remove");
    try {
      set_autostart(enabled, L"C:\\Merovin\\Veltano.exe");
      ADD_FAILURE() << "no failure for a missing key";
    } catch (const WinError& e) {
      EXPECT_EQ(e.code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    EXPECT_EQ(open_run(KEY_READ), nullptr) << "the key was created";
  }
  EXPECT_FALSE(is_autostart());
  // The key has to be back before the values are, because put_value only opens it; TearDown relies
  // on it as well.
  HKEY k = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(k);
  for (auto& v : everything) put_value(v);
}

}  // namespace
}  // namespace veltano
