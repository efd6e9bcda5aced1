// Drives the installer's pages as a user would, for the Windows product test: Next on every
// page, and on the finish page the "run" box set as asked, then Finish. Ends with 0 once the
// installer's window has come and gone, 1 when it never came or is still there at the deadline.
//
//   installer_driver.exe ticked|unticked SECONDS
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: installer_driver ticked|unticked SECONDS\n");
    return 2;
  }
  const bool ticked = std::strcmp(argv[1], "ticked") == 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  bool seen = false;
  while (std::chrono::steady_clock::now() < deadline) {
    HWND top = installer_window();
    if (!top) {
      if (seen) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    seen = true;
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
  return 1;
}
