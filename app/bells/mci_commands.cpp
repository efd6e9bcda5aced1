// The MCI command strings of the bell's device and the order the device sends them in.
#include "app/bells/mci_commands.h"

#include <algorithm>

namespace veltano {

namespace {

const std::string alias = ALIAS;

const char* type_name(SoundKind kind) {
  switch (kind) {
    case SoundKind::mpeg_video:
      return "mpegvideo";
    case SoundKind::wave_audio:
      return "waveaudio";
    case SoundKind::any:
      break;
  }
  return nullptr;
}

}  // namespace

std::string mci_open_command(const std::string& full_path, SoundKind kind) {
  const char* type = type_name(kind);
  return "open \"" + full_path + "\"" + (type ? std::string(" type ") + type : std::string()) +
         " alias " + alias;
}

std::string mci_time_format_command() { return "set " + alias + " time format milliseconds"; }

std::string mci_volume_command(int permille) {
  return "setaudio " + alias + " volume to " + std::to_string(std::clamp(permille, 0, 1000));
}

std::string mci_play_command(long long end_ms) {
  return "play " + alias + " from 0 to " + std::to_string(end_ms);
}

std::string mci_plain_play_command() { return "play " + alias; }
std::string mci_stop_command() { return "stop " + alias; }
std::string mci_close_command() { return "close " + alias; }

std::optional<std::string> MciSoundDevice::open(const std::string& path, SoundKind kind) {
  // A quote would end the quoted path early and let the rest of the name read as MCI keywords.
  // Windows allows none in a file name, so such a path names no file anyway.
  if (path.find('"') != std::string::npos) return "no MCI path can hold a double quote";
  if (auto failure = send(mci_open_command(path, kind))) return failure;
  send(mci_time_format_command());
  return std::nullopt;
}

void MciSoundDevice::set_volume(int permille) { send(mci_volume_command(permille)); }

std::optional<std::string> MciSoundDevice::play(long long end_ms) {
  if (!send(mci_play_command(end_ms))) return std::nullopt;
  return send(mci_plain_play_command());
}

void MciSoundDevice::close() {
  sender_->send(mci_stop_command(), false);
  sender_->send(mci_close_command(), false);
}

std::optional<std::string> MciSoundDevice::send(const std::string& command) {
  const unsigned rc = sender_->send(command, true);
  if (rc == 0) return std::nullopt;
  return "MCI error " + std::to_string(rc);
}

}  // namespace veltano
