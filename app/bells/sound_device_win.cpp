// The Windows sound device: the MCI command strings of mci_commands.cpp through mciSendStringW
// of winmm, loaded at run time so that a missing library leaves the player without sound, not
// the program without a start.
#include <objbase.h>
#include <windows.h>

#include <memory>
#include <string>

#include "app/base/messages.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"
#include "app/bells/mci_commands.h"

namespace veltano {

namespace {

using MciSendStringW = DWORD(WINAPI*)(LPCWSTR command, LPWSTR reply, UINT reply_length,
                                      HANDLE callback);

bool is_ascii(std::wstring_view s) {
  for (wchar_t c : s)
    if (c > 0x7F) return false;
  return true;
}

// Some MCI drivers (waveaudio under Wine among them) answer "file not found" for a path with
// letters outside ASCII, such as a Hebrew folder name. The file's 8.3 short form, where the
// volume keeps one, is plain ASCII and names the same file; elsewhere the path stays as it is.
std::wstring with_short_path(std::wstring command) {
  const std::wstring head = L"open \"";
  if (command.rfind(head, 0) != 0) return command;
  const size_t end = command.find(L'"', head.size());
  if (end == std::wstring::npos) return command;
  const std::wstring path = command.substr(head.size(), end - head.size());
  if (is_ascii(path)) return command;
  wchar_t short_path[MAX_PATH];
  DWORD n = GetShortPathNameW(path.c_str(), short_path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || !is_ascii(std::wstring_view(short_path, n))) return command;
  return head + std::wstring(short_path, n) + command.substr(end);
}

class WinmmSender : public MciSender {
 public:
  WinmmSender(HMODULE library, MciSendStringW send) : library_(library), send_(send) {}
  ~WinmmSender() override { FreeLibrary(library_); }

  void init_thread() override {
    // The mpegvideo device plays through DirectShow, which wants COM on the calling thread.
    // A thread that has COM already (any model) is fine as it is.
    com_ready_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }

  void end_thread() override {
    if (com_ready_) CoUninitialize();
  }

  unsigned send(const std::string& command, bool with_reply) override {
    std::wstring wide = with_short_path(widen(command));
    if (!with_reply) return send_(wide.c_str(), nullptr, 0, nullptr);
    wchar_t reply[255] = {};
    return send_(wide.c_str(), reply, 254, nullptr);
  }

 private:
  HMODULE library_;
  MciSendStringW send_;
  bool com_ready_ = false;
};

}  // namespace

std::unique_ptr<MciSender> load_winmm_sender(const std::string& library, std::string& error) {
  HMODULE lib = LoadLibraryW(widen(library).c_str());
  if (!lib) {
    DWORD code = GetLastError();
    error = say(Language::he, "state.ring.no_audio_because",
                {{"reason", WinError(code, library).what()}});
    return nullptr;
  }
  auto fn = reinterpret_cast<MciSendStringW>(
      reinterpret_cast<void*>(GetProcAddress(lib, "mciSendStringW")));
  if (!fn) {
    DWORD code = GetLastError();
    FreeLibrary(lib);
    error = say(Language::he, "state.ring.no_audio_because",
                {{"reason", WinError(code, library).what()}});
    return nullptr;
  }
  return std::make_unique<WinmmSender>(lib, fn);
}

std::unique_ptr<SoundDevice> make_platform_sound_device(std::string& error) {
  auto sender = load_winmm_sender("winmm.dll", error);
  if (!sender) return nullptr;
  return std::make_unique<MciSoundDevice>(std::move(sender));
}

}  // namespace veltano
