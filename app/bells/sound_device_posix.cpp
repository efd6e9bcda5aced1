// The Linux edition's sound device: SDL2_mixer playing the bell file as music.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/base/messages.h"
#include "app/bells/sound_device.h"

namespace veltano {

namespace {

// The device's format. The device is open only while a bell is loaded: an open SDL device keeps
// a thread waking every buffer period, even paused, which an idle program must not pay for.
bool open_audio() { return Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, 2, 2048) == 0; }

// Ends SDL's audio; with nothing else of SDL in use, SDL itself too, which frees its hints.
void quit_audio() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

std::string sdl_error() { return SDL_GetError(); }

class SdlMixerDevice : public SoundDevice {
 public:
  ~SdlMixerDevice() override {
    close();
    Mix_Quit();
    quit_audio();
  }

  // SDL keeps per-thread error text that it frees only for threads it started itself.
  void end_thread() override { SDL_TLSCleanup(); }

  // The kind is MCI's hint; SDL_mixer finds the format from the file itself.
  std::optional<std::string> open(const std::string& path, SoundKind /*kind*/) override {
    if (music_) return "a bell is open already";
    // Asked first, so that a missing file reads as such and not as a format SDL cannot decode.
    SDL_RWops* probe = SDL_RWFromFile(path.c_str(), "rb");
    if (!probe) return sdl_error();
    SDL_RWclose(probe);
    if (!open_audio()) return sdl_error();
    music_ = Mix_LoadMUS(path.c_str());
    if (!music_) {
      std::string failure = sdl_error();
      Mix_CloseAudio();
      return failure;
    }
    return std::nullopt;
  }

  void set_volume(int permille) override {
    if (music_) Mix_VolumeMusic(std::clamp(permille, 0, 1000) * MIX_MAX_VOLUME / 1000);
  }

  // SDL_mixer has no end position: the player closes the device when the time is over, which
  // is the same moment.
  std::optional<std::string> play(long long /*end_ms*/) override {
    if (!music_) return "no bell is open";
    if (Mix_PlayMusic(music_, 0) != 0) return sdl_error();
    return std::nullopt;
  }

  void close() override {
    if (!music_) return;
    Mix_HaltMusic();
    Mix_FreeMusic(music_);
    music_ = nullptr;
    Mix_CloseAudio();
  }

 private:
  Mix_Music* music_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundDevice> make_platform_sound_device(std::string& error) {
  // The program waits for its own signals (startup_posix.cpp); SDL must not take them over.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = say(Language::he, "state.ring.no_audio_because", {{"reason", SDL_GetError()}});
    quit_audio();
    return nullptr;
  }
  // The device itself opens with each bell (see open_audio): a device that cannot open then
  // fails that bell's open. Opening and closing one here would cost the start a whole audio
  // period of SDL's thread.
  // The decoders load on demand; one that is missing only makes that format fail to open.
  Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_FLAC);
  return std::make_unique<SdlMixerDevice>();
}

}  // namespace veltano
