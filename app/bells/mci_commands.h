// The bell's MCI device as command strings: which strings each step of the sound device sends,
// in which order, with which fallback. Portable, so the tests check every string on Linux too;
// sound_device_win.cpp only carries the strings to mciSendStringW.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/bells/sound_device.h"

namespace veltano {

// The alias the bell's device is opened under; every command addresses it, so at most one bell
// device is open at any time.
inline constexpr const char* ALIAS = "veltano";

// The strings themselves. `full_path` goes between double quotes as it is.
std::string mci_open_command(const std::string& full_path, SoundKind kind);
std::string mci_time_format_command();
std::string mci_volume_command(int permille);  // held to 0..1000
std::string mci_play_command(long long end_ms);
std::string mci_plain_play_command();
std::string mci_stop_command();
std::string mci_close_command();

// Where the command strings go: mciSendStringW on Windows, a recorder in tests.
class MciSender {
 public:
  virtual ~MciSender() = default;
  virtual void init_thread() {}
  virtual void end_thread() {}
  // 0 is success, anything else MCI's error number. `with_reply` gives the call a reply buffer.
  virtual unsigned send(const std::string& command, bool with_reply) = 0;
};

// The sound device over MCI command strings. Failures read "MCI error <number>".
//   open:       the open command (with the type unless `any`), then the time format in
//               milliseconds, whose failure is ignored
//   set_volume: the setaudio command; its failure is ignored (waveaudio has no volume)
//   play:       play from 0 to the end; when MCI refuses the range (a file shorter than the
//               bell), the plain play
//   close:      stop, then close, both without a reply buffer and their results ignored
class MciSoundDevice final : public SoundDevice {
 public:
  explicit MciSoundDevice(std::unique_ptr<MciSender> sender) : sender_(std::move(sender)) {}
  void init_thread() override { sender_->init_thread(); }
  void end_thread() override { sender_->end_thread(); }
  std::optional<std::string> open(const std::string& path, SoundKind kind) override;
  void set_volume(int permille) override;
  std::optional<std::string> play(long long end_ms) override;
  void close() override;

 private:
  std::optional<std::string> send(const std::string& command);
  std::unique_ptr<MciSender> sender_;
};

// The winmm sender from the named library (the program always names winmm.dll); null with the
// system's text, after "לא ניתן להפעיל שמע: ", in `error` when the library or its
// mciSendStringW cannot be had. Defined by the Windows build only.
std::unique_ptr<MciSender> load_winmm_sender(const std::string& library, std::string& error);

}  // namespace veltano
