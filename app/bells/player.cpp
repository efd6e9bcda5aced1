// The bell player's queue, generations and worker, and the choice of the sound file.
#include "app/bells/player.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "app/base/log.h"
#include "app/base/paths.h"
#include "app/base/text.h"
#include "app/base/threads.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

// A path that cannot be examined (bad characters, access refused) names no file.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

bool ends_with_ci(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

class SteadyTimer : public WorkerTimer {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

// In Hebrew whatever the page's language: the log keeps them, and ring_detail_text says them in
// the page's.
const std::string NO_FILE = say(Language::he, "state.ring.no_file");
const std::string NO_AUDIO = say(Language::he, "state.ring.no_audio");

// How many unusable files the player keeps in mind; a school has a few sounds, not hundreds.
constexpr size_t MAX_REMEMBERED = 32;
// Checks waiting for a sounding bell's end; a newer one over that replaces the oldest.
constexpr size_t MAX_WAITING_LOOKS = 8;

std::string builtin_bell() { return path_to_utf8(resource_path({"assets", "default_bell.wav"})); }

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(utf8_to_path(a), utf8_to_path(b), ec) && !ec;
}

// The device's level for a volume of 0..1, cut toward zero. Written so that NaN ends up silent
// rather than undefined in the conversion.
int level_of(double volume) {
  const double v = volume >= 0.0 ? std::min(volume, 1.0) : 0.0;
  return std::clamp(static_cast<int>(v * 1000), 0, 1000);
}

}  // namespace

std::string resolve_audio_file(const std::optional<std::string>& configured) {
  std::string text = trimmed(configured.value_or(""));
  if (!text.empty() && is_file(utf8_to_path(text))) return text;
  auto builtin = resource_path({"assets", "default_bell.wav"});
  if (is_file(builtin)) return path_to_utf8(builtin);
  return text;
}

std::string sound_name(const std::string& path) {
  size_t last = path.find_last_not_of("/\\");
  if (last == std::string::npos) return "";
  size_t sep = path.find_last_of("/\\", last);
  size_t first = sep == std::string::npos ? 0 : sep + 1;
  return path.substr(first, last + 1 - first);
}

std::shared_ptr<WorkerTimer> steady_worker_timer() { return std::make_shared<SteadyTimer>(); }

// --- queue ---

void AudioPlayer::CommandQueue::push(Command c) {
  {
    std::lock_guard<std::mutex> g(m_);
    items_.push_back(std::move(c));
  }
  cv_.notify_one();
}

AudioPlayer::Command AudioPlayer::CommandQueue::pop() {
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [&] { return !items_.empty(); });
  Command c = std::move(items_.front());
  items_.pop_front();
  return c;
}

std::optional<AudioPlayer::Command> AudioPlayer::CommandQueue::pop_until(
    WorkerTimer& timer, WorkerTimer::TimePoint deadline) {
  std::unique_lock<std::mutex> lk(m_);
  while (items_.empty()) {
    if (timer.now() >= deadline) return std::nullopt;
    timer.wait_until(cv_, lk, deadline);
  }
  Command c = std::move(items_.front());
  items_.pop_front();
  return c;
}

// --- player ---

AudioPlayer::AudioPlayer() {
  device_ = make_platform_sound_device(error_);
  log_event(device_ ? "sound device opened" : "no sound device: " + error_);
  timer_ = steady_worker_timer();
  if (device_) thread_ = start_named_thread("audio-worker", [this] { run_worker(); });
}

AudioPlayer::AudioPlayer(std::unique_ptr<SoundDevice> device, std::string error,
                         std::shared_ptr<WorkerTimer> timer)
    : error_(std::move(error)),
      device_(std::move(device)),
      timer_(timer ? std::move(timer) : steady_worker_timer()) {
  if (device_) thread_ = start_named_thread("audio-worker", [this] { run_worker(); });
}

AudioPlayer::~AudioPlayer() {
  if (thread_.joinable()) {
    Command quit;
    quit.kind = Command::Kind::quit;
    queue_.push(std::move(quit));
    thread_.join();
  }
}

std::optional<std::string> AudioPlayer::play(const std::string& path, long long duration_seconds,
                                             double volume) {
  return queue_play(path, duration_seconds, volume, nullptr);
}

AudioPlayer::Started AudioPlayer::play_and_wait(const std::string& path, long long duration_seconds,
                                                double volume, std::chrono::milliseconds bound) {
  auto report = std::make_shared<StartReport>();
  if (auto refused = queue_play(path, duration_seconds, volume, report)) return {refused, {}};
  std::unique_lock<std::mutex> lk(report->m);
  if (!report->cv.wait_for(lk, bound, [&] { return report->done; })) return {};
  if (!report->started) return {NO_AUDIO, {}};
  Started out{std::nullopt, timer_->now() - report->at, std::nullopt};
  if (report->fell_back) out.note = BUILTIN_RANG_INSTEAD;
  return out;
}

std::optional<bool> AudioPlayer::check(const std::string& path, std::chrono::milliseconds bound) {
  if (path.empty()) return std::nullopt;
  if (!is_file(utf8_to_path(path))) {
    remember(path, false);
    return false;
  }
  if (!device_) return std::nullopt;
  auto report = std::make_shared<StartReport>();
  Command c;
  c.kind = Command::Kind::check;
  c.path = path;
  c.report = report;
  queue_.push(std::move(c));
  std::unique_lock<std::mutex> lk(report->m);
  if (!report->cv.wait_for(lk, bound, [&] { return report->done; })) return std::nullopt;
  return report->started;
}

bool AudioPlayer::found_unusable(const std::string& path) const {
  std::lock_guard<std::mutex> g(sounds_m_);
  return unusable_.count(path) > 0;
}

void AudioPlayer::remember(const std::string& path, bool usable) {
  std::lock_guard<std::mutex> g(sounds_m_);
  const bool changed = usable ? unusable_.erase(path) > 0 : !unusable_.count(path);
  if (!usable) {
    if (unusable_.size() >= MAX_REMEMBERED && !unusable_.count(path))
      unusable_.erase(unusable_.begin());
    unusable_.insert(path);
  }
  if (changed) changes_.fetch_add(1, std::memory_order_release);
}

std::optional<std::string> AudioPlayer::queue_play(const std::string& path,
                                                   long long duration_seconds, double volume,
                                                   std::shared_ptr<StartReport> report) {
  // A given file that is gone still rings: the worker falls back to the built-in bell.
  const bool given = !path.empty() && is_file(utf8_to_path(path));
  if (!given && !is_file(resource_path({"assets", "default_bell.wav"}))) {
    log_event("playback refused: the built-in bell's file is missing");
    return NO_FILE;
  }
  if (!device_) return error_.empty() ? NO_AUDIO : error_;

  Command c;
  c.kind = Command::Kind::play;
  c.path = path.empty() ? builtin_bell() : path;
  c.duration = std::clamp(duration_seconds, 1LL, MAX_BELL_SECONDS);
  c.volume = volume;
  c.report = std::move(report);

  std::lock_guard<std::mutex> g(lock_);
  c.generation = ++generation_;
  queue_.push(std::move(c));
  playing_.store(true);
  changes_.fetch_add(1, std::memory_order_release);
  return std::nullopt;
}

void AudioPlayer::prepare(const std::string& path, double volume) {
  // A file that is not there now is the play's to report.
  if (!device_ || path.empty() || !is_file(utf8_to_path(path))) return;
  Command c;
  c.kind = Command::Kind::prepare;
  c.path = path;
  c.volume = volume;
  queue_.push(std::move(c));
}

void AudioPlayer::close_prepared() {
  if (!device_) return;
  Command c;
  c.kind = Command::Kind::close_prepared;
  queue_.push(std::move(c));
}

void AudioPlayer::stop() {
  std::lock_guard<std::mutex> g(lock_);
  ++generation_;
  // Without a device nobody takes commands; queueing would only grow the queue.
  if (device_) queue_.push(Command{});
  playing_.store(false);
  changes_.fetch_add(1, std::memory_order_release);
}

void AudioPlayer::finish_if_current(std::uint64_t generation) {
  std::lock_guard<std::mutex> g(lock_);
  if (generation != generation_) return;
  playing_.store(false);
  changes_.fetch_add(1, std::memory_order_release);
}

std::optional<AudioPlayer::Command> AudioPlayer::wait_for_end_or_command(std::uint64_t generation,
                                                                         long long duration) {
  const auto deadline = timer_->now() + std::chrono::seconds(duration);
  {
    std::lock_guard<std::mutex> g(lock_);
    if (generation != generation_) return std::nullopt;
  }
  for (;;) {
    if (timer_->now() >= deadline) return std::nullopt;
    std::optional<Command> c = queue_.pop_until(*timer_, deadline);
    if (!c) return std::nullopt;
    // Preparing the next bell must not cut this one short: it waits for the device to be free.
    if (c->kind == Command::Kind::prepare) {
      wanted_ = std::move(*c);
    } else if (c->kind == Command::Kind::check) {
      if (looks_.size() >= MAX_WAITING_LOOKS) looks_.pop_front();
      looks_.push_back(std::move(*c));
    } else if (c->kind == Command::Kind::close_prepared) {
      wanted_.reset();
    } else {
      return c;
    }
  }
}

void AudioPlayer::run_worker() {
  device_->init_thread();
  std::optional<Command> pending;
  for (;;) {
    // Looks left over from a bell that a stop or a newer bell cut short.
    while (!pending && !looks_.empty()) {
      look_at(looks_.front());
      looks_.pop_front();
    }
    Command c = pending ? std::move(*pending) : queue_.pop();
    pending.reset();
    if (c.kind == Command::Kind::quit) {
      device_->close();
      device_->end_thread();
      return;
    }
    if (c.kind == Command::Kind::prepare) {
      hold(c);
      continue;
    }
    if (c.kind == Command::Kind::check) {
      look_at(c);
      continue;
    }
    if (c.kind == Command::Kind::close_prepared) {
      if (held_) device_->close();
      held_.reset();
      continue;
    }
    // A stop or a newer play wins over a bell prepared or still waiting to be.
    wanted_.reset();
    if (c.kind == Command::Kind::stop) {
      held_.reset();
      device_->close();
      continue;
    }
    bool fell_back = false;
    const std::optional<std::string> failure = start_or_fall_back(c, fell_back);
    if (c.report) {
      const WorkerTimer::TimePoint at = timer_->now();
      {
        std::lock_guard<std::mutex> g(c.report->m);
        c.report->done = true;
        c.report->started = !failure;
        c.report->fell_back = fell_back;
        c.report->at = at;
      }
      c.report->cv.notify_all();
    }
    // After the report, so that a slow disk never delays the answer on the bell.
    if (failure)
      log_event("playback failed: " + c.path + ": " + *failure);
    else if (fell_back)
      log_event("playback of " + c.path + " failed; the built-in bell rang instead");
    if (failure) {
      finish_if_current(c.generation);
      continue;
    }
    pending = wait_for_end_or_command(c.generation, c.duration);
    device_->close();
    if (!pending) {
      finish_if_current(c.generation);
      // The looks first: a bell prepared meanwhile stays open after them.
      while (!looks_.empty()) {
        look_at(looks_.front());
        looks_.pop_front();
      }
      pending = std::exchange(wanted_, std::nullopt);
    }
  }
}

std::optional<std::string> AudioPlayer::start_or_fall_back(const Command& c, bool& fell_back) {
  fell_back = false;
  auto attempt = [this](const Command& bell) -> std::optional<std::string> {
    try {
      // A file removed or made unreadable since the play was queued: the device would only
      // answer in its own words, or (a device that opens lazily) sound nothing.
      if (!is_file(utf8_to_path(bell.path))) return NO_FILE;
      return start_bell(bell);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  std::optional<std::string> failure = attempt(c);
  remember(c.path, !failure);
  if (!failure) return std::nullopt;

  const std::string builtin = builtin_bell();
  if (same_file(c.path, builtin)) return failure;
  Command instead = c;
  instead.path = builtin;
  std::optional<std::string> second = attempt(instead);
  remember(builtin, !second);
  if (second) return failure;
  fell_back = true;
  return std::nullopt;
}

void AudioPlayer::look_at(const Command& c) {
  const std::optional<Held> was = std::exchange(held_, std::nullopt);
  bool usable = false;
  bool remembered = false;
  try {
    usable = is_file(utf8_to_path(c.path)) && !open_bell(c.path);
    // Before the close, so that whoever sees the device closed sees the verdict too.
    remember(c.path, usable);
    remembered = true;
    device_->close();
  } catch (const std::exception&) {
    // The device's own failure counts as a file it cannot play.
  }
  if (!remembered) remember(c.path, usable);
  if (c.report) {
    {
      std::lock_guard<std::mutex> g(c.report->m);
      c.report->done = true;
      c.report->started = usable;
    }
    c.report->cv.notify_all();
  }
  // The look closed the device: a bell prepared for the coming minute is opened again.
  if (was) {
    Command again;
    again.kind = Command::Kind::prepare;
    again.path = was->path;
    again.volume = was->level < 0 ? 0.0 : was->level / 1000.0;
    hold(again);
  }
}

std::optional<std::string> AudioPlayer::start_bell(const Command& c) {
  const int level = level_of(c.volume);
  if (held_ && held_->path == c.path) {
    const int held_level = held_->level;
    held_.reset();
    if (held_level != level) device_->set_volume(level);
    return device_->play(c.duration * 1000);
  }
  held_.reset();
  if (auto failure = open_bell(c.path)) return failure;
  device_->set_volume(level);
  return device_->play(c.duration * 1000);
}

void AudioPlayer::hold(const Command& c) {
  const int level = level_of(c.volume);
  try {
    if (!held_ || held_->path != c.path) {
      held_.reset();
      if (open_bell(c.path)) return;  // the play tries again and meets the failure itself
      held_ = Held{c.path, -1};
    }
    if (held_->level != level) {
      device_->set_volume(level);
      held_->level = level;
    }
  } catch (const std::exception&) {
    // The device's own failure: the play starts the bell afresh, where a failure counts.
  }
}

std::optional<std::string> AudioPlayer::open_bell(const std::string& path) {
  device_->close();

  const std::filesystem::path given = utf8_to_path(path);
  std::error_code ec;
  std::filesystem::path full = std::filesystem::canonical(given, ec);
  // A file removed since play() still goes through the open, which then fails as the device's.
  if (ec) full = std::filesystem::absolute(given, ec);
  const std::string full_text = path_to_utf8(full);

  // MCI's mpegvideo reads most formats; its waveaudio is the fallback for the wave family.
  std::vector<SoundKind> kinds = {SoundKind::mpeg_video};
  if (ends_with_ci(path, ".wav") || ends_with_ci(path, ".wma"))
    kinds.push_back(SoundKind::wave_audio);

  std::optional<std::string> failure;
  bool opened = false;
  for (SoundKind kind : kinds) {
    device_->close();
    failure = device_->open(full_text, kind);
    if (!failure) {
      opened = true;
      break;
    }
  }
  if (!opened) {
    device_->close();
    if (device_->open(full_text, SoundKind::any)) return failure;
  }
  return std::nullopt;
}

}  // namespace veltano
