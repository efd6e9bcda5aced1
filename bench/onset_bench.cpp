// How late a scheduled bell's sound starts after its minute's second 0: the real scheduler, player
// and platform sound device (SDL_mixer, or MCI under Windows) on the real clock, with each minute
// cut to the seconds that matter. Prints the median and the largest onset as the ring log has it
// and as the device's own play call returned.
//
// The clock runs at the real pace but shows, of every minute, only seconds 57 to 59 and 0 to 5:
// nine real seconds per bell, so the ticks, the waits and the device work are all real. Each
// bell lasts the shortest time the settings allow, five seconds, so it has ended before the
// next one's second 57, as a bell does in a real minute.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/clock.h"
#include "app/base/unicode.h"
#include "app/bells/bell_marker.h"
#include "app/bells/player.h"
#include "app/bells/ring_log.h"
#include "app/bells/scheduler.h"
#include "app/bells/sound_device.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"

using namespace std::chrono;

namespace {

constexpr seconds DURATION{veltano::MIN_DURATION_SECONDS};
constexpr seconds LEAD{3};                       // real seconds per bell before its second 0
constexpr seconds BLOCK = LEAD + DURATION + 1s;  // and in all
const veltano::Date DATE = 2024y / September / 2;

struct NoDaysOff : veltano::DayOffTest {
  std::pair<bool, std::optional<std::string>> is_off_day(
      veltano::Date, const std::vector<std::string>&,
      const std::vector<std::string>&) const override {
    return {false, std::nullopt};
  }
};

// Real time from `start` (a whole second) shown as bell n's minute from its second 57, n = the
// number of whole blocks since `start`; before `start`, as the first block's seconds before 57.
struct ShortMinutes {
  veltano::LocalTime start;
  veltano::LocalTime first_minute;
  veltano::LocalTime operator()() const {
    const microseconds since = veltano::local_now() - start;
    if (since < 0us) return first_minute - LEAD + since;
    const long long n = since / BLOCK;
    return first_minute + minutes(n) - LEAD + (since - n * BLOCK);
  }
};

// The platform device, with the moment each call returned on the bench's clock.
class StampedDevice : public veltano::SoundDevice {
 public:
  struct Call {
    std::string what;
    veltano::LocalTime returned;
    bool failed = false;
    microseconds took{};
  };

  StampedDevice(std::unique_ptr<veltano::SoundDevice> real, veltano::Clock clock)
      : real_(std::move(real)), clock_(std::move(clock)) {}
  void init_thread() override { real_->init_thread(); }
  void end_thread() override { real_->end_thread(); }
  std::optional<std::string> open(const std::string& path, veltano::SoundKind kind) override {
    const veltano::LocalTime called = clock_();
    auto r = real_->open(path, kind);
    note(kind == veltano::SoundKind::mpeg_video   ? "open mpegvideo"
         : kind == veltano::SoundKind::wave_audio ? "open waveaudio"
                                                  : "open",
         r.has_value(), called);
    return r;
  }
  void set_volume(int permille) override {
    const veltano::LocalTime called = clock_();
    real_->set_volume(permille);
    note("volume", false, called);
  }
  std::optional<std::string> play(long long end_ms) override {
    const veltano::LocalTime called = clock_();
    auto r = real_->play(end_ms);
    note("play", r.has_value(), called);
    return r;
  }
  void close() override {
    const veltano::LocalTime called = clock_();
    real_->close();
    note("close", false, called);
  }

  std::vector<Call> calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }

 private:
  void note(const char* what, bool failed, veltano::LocalTime called) {
    const veltano::LocalTime t = clock_();
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back({what, t, failed, duration_cast<microseconds>(t - called)});
  }
  std::unique_ptr<veltano::SoundDevice> real_;
  veltano::Clock clock_;
  std::mutex m_;
  std::vector<Call> calls_;
};

// Two seconds of a quiet 440 Hz tone, 16-bit mono PCM at 44.1 kHz.
void write_wav(const std::filesystem::path& file) {
  const uint32_t rate = 44100, samples = rate * 2;
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    const int phase = static_cast<int>(i % 100);  // a 441 Hz triangle, near enough
    u16(static_cast<uint16_t>(
        static_cast<int16_t>((phase < 50 ? phase : 100 - phase) * 40 - 1000)));
  }
  std::ofstream(file, std::ios::binary) << out;
}

double ms(microseconds d) { return d.count() / 1000.0; }

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int bells = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 60) : 60;
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("veltano-onset-" + std::to_string(steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path wav = dir / "bell.wav";
  write_wav(wav);

  std::string error;
  auto platform = veltano::make_platform_sound_device(error);
  if (!platform) {
    std::printf("no sound device: %s\n", error.c_str());
    return 1;
  }

  const veltano::LocalTime first_minute = veltano::at_time(DATE, 10, 0);
  ShortMinutes clock{floor<seconds>(veltano::local_now()) + 2s, first_minute};
  int failed = 0;
  std::vector<long long> logged;  // onset_ms of each bell that rang, as the log has it
  std::vector<StampedDevice::Call> calls;
  {
    veltano::SettingsStore store(dir / "config.json");
    store.update([&](veltano::Settings& s) {
      for (auto& day : s.week) {
        day.enabled = true;
        day.times.clear();
        for (int i = 0; i < bells; ++i) day.times.push_back({{10, i}});
      }
      s.audio_file = veltano::path_to_utf8(wav);
      s.duration_seconds = DURATION.count();
      s.volume = 0.85;
    });
    NoDaysOff days_off;
    veltano::RingLog ring_log(dir / "ring_log.jsonl", DATE);
    // As the program has it: each bell's minute is written down before its sound starts.
    veltano::BellMarker marker(dir / "last_bell.json", clock(), true);

    auto stamped = std::make_unique<StampedDevice>(std::move(platform), clock);
    StampedDevice* device = stamped.get();
    veltano::AudioPlayer audio(std::move(stamped), "");
    {
      veltano::Scheduler scheduler(store, days_off, audio, clock);
      scheduler.ring_log = &ring_log;
      scheduler.marker = &marker;
      std::printf("measuring %d bells, %lld s...\n", bells,
                  static_cast<long long>((BLOCK * bells + 3s).count()));
      std::fflush(stdout);
      scheduler.start();
      // Real sleeping is the point here: until the last bell has ended.
      const auto end = clock.start + BLOCK * bells;
      while (veltano::local_now() < end) std::this_thread::sleep_for(100ms);
      scheduler.stop();
    }
    audio.stop();
    for (const veltano::RingEvent& e : ring_log.on_date(DATE)) {
      if (e.kind != veltano::RingKind::scheduled) continue;
      if (e.outcome == veltano::RingOutcome::failed) ++failed;
      if (e.outcome == veltano::RingOutcome::rang && e.onset_ms) logged.push_back(*e.onset_ms);
    }
    std::this_thread::sleep_for(200ms);  // the stop's close on the worker
    calls = device->calls();
  }

  // For each bell, the device calls from its second 0 to its play, and when that play returned.
  // A play later than second 2 is counted as none.
  std::vector<microseconds> device_onsets;
  std::string first_calls, last_calls;
  int plays_missing = 0;
  for (int n = 0; n < bells; ++n) {
    const veltano::LocalTime minute = first_minute + minutes(n);
    std::string names;
    bool played = false;
    for (const auto& c : calls) {
      if (c.returned < minute || c.returned >= minute + 2s) continue;
      names += (names.empty() ? "" : ", ") + c.what + (c.failed ? " (failed)" : "");
      if (c.what == "play" && !c.failed) {
        device_onsets.push_back(duration_cast<microseconds>(c.returned - minute));
        played = true;
        break;
      }
    }
    if (!played) ++plays_missing;
    if (n == 0) first_calls = names;
    if (n == bells - 1) last_calls = names;
  }

  std::printf("bells: %d, rang with an onset in the log: %zu, failed: %d, no device play: %d\n",
              bells, logged.size(), failed, plays_missing);
  if (!logged.empty())
    std::printf("ring log onset_ms: median %lld, largest %lld\n", median(logged),
                *std::max_element(logged.begin(), logged.end()));
  if (!device_onsets.empty())
    std::printf("device play returned after second 0: median %.3f ms, largest %.3f ms\n",
                ms(median(device_onsets)),
                ms(*std::max_element(device_onsets.begin(), device_onsets.end())));
  std::printf("device calls from second 0 to the play, first bell: %s\n", first_calls.c_str());
  std::printf("device calls from second 0 to the play, last bell: %s\n", last_calls.c_str());

  if (std::getenv("ONSET_BENCH_TRACE"))
    for (const auto& c : calls) {
      const auto tod = c.returned - floor<minutes>(c.returned);
      std::printf(
          "  %02d:%06.3f %s%s (%.3f ms)\n",
          static_cast<int>(duration_cast<minutes>(c.returned - floor<hours>(c.returned)).count()),
          ms(duration_cast<microseconds>(tod)) / 1000.0, c.what.c_str(),
          c.failed ? " (failed)" : "", ms(c.took));
    }

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
