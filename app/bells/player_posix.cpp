// The Linux edition's sound device: SDL2_mixer behind the player's MCI command strings, so the
// worker's logic is the same on both platforms.
#include <SDL.h>
#include <SDL_mixer.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/bells/player.h"

namespace veltano {

namespace {

// Return codes in MCI's own numbering, so a trace reads the same on both platforms.
constexpr unsigned MCI_OK = 0;
constexpr unsigned ERR_UNRECOGNIZED_KEYWORD = 259;
constexpr unsigned ERR_UNRECOGNIZED_COMMAND = 261;
constexpr unsigned ERR_HARDWARE = 262;
constexpr unsigned ERR_INVALID_DEVICE_NAME = 263;
constexpr unsigned ERR_FILE_NOT_FOUND = 275;
constexpr unsigned ERR_DUPLICATE_ALIAS = 289;
constexpr unsigned ERR_INVALID_FILE = 296;

// The device's format. The device is open only while a bell is loaded: an open SDL device keeps
// a thread waking every buffer period, even paused, which an idle program must not pay for.
bool open_device() {
  return Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 2048) == 0;
}

// Ends SDL's audio; with nothing else of SDL in use, SDL itself too, which frees its hints.
void quit_audio() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

struct Parsed {
  std::string verb;
  std::string path;  // open only
  std::string alias;
  std::vector<std::string> rest;
  bool ok = false;
};

// Splits "verb [\"path\"] words..."; for open the alias is the word after "alias", for every
// other verb it is the second word.
Parsed parse(const std::string& command) {
  Parsed p;
  std::istringstream in(command);
  in >> p.verb;
  if (p.verb == "open") {
    in >> std::ws;
    if (in.get() != '"') return p;
    std::getline(in, p.path, '"');
    if (!in) return p;
    std::string word;
    while (in >> word) {
      if (word == "alias") {
        if (!(in >> p.alias)) return p;
      } else {
        p.rest.push_back(word);
      }
    }
  } else {
    in >> p.alias;
    std::string word;
    while (in >> word) p.rest.push_back(word);
  }
  p.ok = !p.verb.empty() && !p.alias.empty();
  return p;
}

class SdlMixerBackend : public AudioBackend {
 public:
  ~SdlMixerBackend() override {
    close_music();
    Mix_Quit();
    quit_audio();
  }

  // SDL keeps per-thread error text that it frees only for threads it started itself.
  void end_thread() override { SDL_TLSCleanup(); }

  unsigned send(const std::string& command, bool /*with_reply*/) override {
    Parsed p = parse(command);
    if (!p.ok) return ERR_UNRECOGNIZED_KEYWORD;
    if (p.verb == "open") return open(p);
    if (p.verb != "stop" && p.verb != "close" && p.verb != "set" && p.verb != "setaudio" &&
        p.verb != "play")
      return ERR_UNRECOGNIZED_COMMAND;
    if (!music_ || p.alias != alias_) return ERR_INVALID_DEVICE_NAME;

    if (p.verb == "stop") {
      Mix_HaltMusic();
      return MCI_OK;
    }
    if (p.verb == "close") {
      close_music();
      return MCI_OK;
    }
    if (p.verb == "set") {
      // Only the time format the player uses is known here.
      bool ms = p.rest == std::vector<std::string>{"time", "format", "milliseconds"};
      return ms ? MCI_OK : ERR_UNRECOGNIZED_KEYWORD;
    }
    if (p.verb == "setaudio") {
      int level = 0;
      if (p.rest.size() != 3 || p.rest[0] != "volume" || p.rest[1] != "to" ||
          !read_int(p.rest[2], level) || level < 0 || level > 1000)
        return ERR_UNRECOGNIZED_KEYWORD;
      Mix_VolumeMusic(level * MIX_MAX_VOLUME / 1000);
      return MCI_OK;
    }
    // play [from 0 to N]: SDL_mixer has no end position; the worker closes the device when
    // the duration is over, which is the same moment.
    int from = 0, to = 0;
    bool plain = p.rest.empty();
    bool ranged = p.rest.size() == 4 && p.rest[0] == "from" && read_int(p.rest[1], from) &&
                  p.rest[2] == "to" && read_int(p.rest[3], to) && from >= 0 && to >= from;
    if (!plain && !ranged) return ERR_UNRECOGNIZED_KEYWORD;
    return Mix_PlayMusic(music_, 0) == 0 ? MCI_OK : ERR_HARDWARE;
  }

 private:
  static bool read_int(const std::string& s, int& out) {
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    return true;
  }

  unsigned open(const Parsed& p) {
    if (music_) return ERR_DUPLICATE_ALIAS;
    // A device type, when given, is only a hint on Windows; SDL_mixer finds the format itself.
    if (!(p.rest.empty() || (p.rest.size() == 2 && p.rest[0] == "type")))
      return ERR_UNRECOGNIZED_KEYWORD;
    if (SDL_RWops* probe = SDL_RWFromFile(p.path.c_str(), "rb")) {
      SDL_RWclose(probe);
    } else {
      return ERR_FILE_NOT_FOUND;
    }
    if (!open_device()) return ERR_HARDWARE;
    music_ = Mix_LoadMUS(p.path.c_str());
    if (!music_) {
      Mix_CloseAudio();
      return ERR_INVALID_FILE;
    }
    alias_ = p.alias;
    return MCI_OK;
  }

  void close_music() {
    if (!music_) return;
    Mix_HaltMusic();
    Mix_FreeMusic(music_);
    music_ = nullptr;
    alias_.clear();
    Mix_CloseAudio();
  }

  Mix_Music* music_ = nullptr;
  std::string alias_;
};

}  // namespace

std::unique_ptr<AudioBackend> make_platform_audio_backend(std::string& error) {
  // The program waits for its own signals (shell_posix.cpp); SDL must not take them over.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("לא ניתן להפעיל שמע: ") + SDL_GetError();
    quit_audio();
    return nullptr;
  }
  // The device itself opens with each bell (see open_device): a device that cannot open then
  // fails that bell's open, as MCI does. Opening and closing one here would cost the start a
  // whole audio period of SDL's thread.
  // The decoders load on demand; one that is missing only makes that format fail to open.
  Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_FLAC);
  return std::make_unique<SdlMixerBackend>();
}

}  // namespace veltano
