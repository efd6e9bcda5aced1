// Drives the installer's (or the uninstaller's) pages as a user would, for the Windows product
// test: Next on every page, and on the finish page the "run" box set as asked, then Finish. Ends
// with 0 once the window has come and gone, 1 when it never came or is still there at the
// deadline. With TEXTS, every text its windows showed (captions, buttons, labels) is written
// there, one a line in UTF-8. With LANGUAGE (a place in the language dialog's list, from 1), the
// dialog, when it comes, is answered with that language.
//
//   installer_driver.exe ticked|unticked SECONDS [TEXTS [LANGUAGE]]
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

// The installer's window: a dialog with a Next button (id 1) and a page dialog inside it.
HWND installer_window() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if (std::wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(w)) return TRUE;
        if (!GetDlgItem(w, IDOK) || !FindWindowExW(w, nullptr, L"#32770", nullptr)) return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The page's check box, when it has one (only the finish page does).
HWND check_box(HWND page) {
  HWND found = nullptr;
  EnumChildWindows(
      page,
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        const LONG kind = GetWindowLongW(w, GWL_STYLE) & BS_TYPEMASK;
        if (std::wcscmp(cls, L"Button") == 0 && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX)) {
          *reinterpret_cast<HWND*>(out) = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// A window's text through WM_GETTEXT, which crosses into the installer's process; a window
// that does not answer in time has none.
std::wstring text_of(HWND w) {
  wchar_t buffer[1024] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                           1000, &length))
    return {};
  return std::wstring(buffer, length < 1024 ? length : 1023);
}

// The texts of a window and every window inside it.
void collect_texts(HWND top, std::set<std::wstring>& texts) {
  if (auto t = text_of(top); !t.empty()) texts.insert(t);
  EnumChildWindows(
      top,
      [](HWND w, LPARAM out) -> BOOL {
        if (auto t = text_of(w); !t.empty())
          reinterpret_cast<std::set<std::wstring>*>(out)->insert(t);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
}

// The language dialog: a dialog with a drop-down list and an OK button, and no page inside.
HWND language_dialog() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if (std::wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(w)) return TRUE;
        if (!GetDlgItem(w, IDOK) || FindWindowExW(w, nullptr, L"#32770", nullptr)) return TRUE;
        if (!FindWindowExW(w, nullptr, L"ComboBox", nullptr)) return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Picks the language at a place in the dialog's list (counted from 1) and presses OK; false
// when the list is shorter. By place: a name on the command line would pass through the ANSI
// code page, and the list's items carry no language id.
bool answer_language(HWND dialog, LRESULT place) {
  HWND list = FindWindowExW(dialog, nullptr, L"ComboBox", nullptr);
  const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count && i < 64; ++i) {
    if (i + 1 != place) continue;
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    return true;
  }
  return false;
}

bool write_texts(const std::wstring& path, const std::set<std::wstring>& texts) {
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (!out) return false;
  for (const auto& t : texts) std::fprintf(out, "%s\n", utf8(t).c_str());
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: installer_driver ticked|unticked SECONDS [TEXTS [LANGUAGE]]\n");
    return 2;
  }
  const bool ticked = std::strcmp(argv[1], "ticked") == 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  // The file's name as given, not through the ANSI code page of argv.
  int wide_argc = 0;
  wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &wide_argc);
  if (!wide_argv || wide_argc != argc) return 2;
  const std::wstring texts_file = argc > 3 ? wide_argv[3] : L"";
  const LRESULT language = argc > 4 ? std::atoi(argv[4]) : 0;
  std::set<std::wstring> texts;
  bool seen = false;
  while (std::chrono::steady_clock::now() < deadline) {
    HWND top = installer_window();
    if (!top) {
      if (seen) return !texts_file.empty() && !write_texts(texts_file, texts) ? 1 : 0;
      if (HWND dialog = language ? language_dialog() : nullptr) {
        collect_texts(dialog, texts);
        if (!answer_language(dialog, language)) {
          std::fprintf(stderr, "installer_driver: the language dialog lists no such language\n");
          return 1;
        }
        std::printf("language dialog: answered\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    seen = true;
    collect_texts(top, texts);
    HWND next = GetDlgItem(top, IDOK);
    HWND page = FindWindowExW(top, nullptr, L"#32770", nullptr);
    if (HWND box = page ? check_box(page) : nullptr) {
      SendMessageW(box, BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
      std::printf("finish page: box %s\n", ticked ? "ticked" : "unticked");
    }
    // Disabled while the files are being installed.
    if (next && IsWindowEnabled(next))
      PostMessageW(top, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(next));
    // One click per page: the next one comes after the page has changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  std::fprintf(stderr, "installer_driver: the installer %s\n",
               seen ? "did not finish in time" : "never showed its window");
  if (!texts_file.empty()) write_texts(texts_file, texts);
  return 1;
}
