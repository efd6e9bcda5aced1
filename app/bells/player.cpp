// The bell player's queue, generations and worker, and the choice of the sound file.
#include "app/bells/player.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/base/paths.h"
#include "app/base/threads.h"
#include "app/base/text.h"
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

const std::string NO_FILE = "לא נמצא קובץ שיר";
const std::string NO_AUDIO = "לא ניתן להפעיל שמע";

}  // namespace

std::string resolve_audio_file(const std::optional<std::string>& configured) {
  std::string text = trimmed(configured.value_or(""));
  if (!text.empty() && is_file(utf8_to_path(text))) return text;
  auto builtin = resource_path({"assets", "default_bell.wav"});
  if (is_file(builtin)) return path_to_utf8(builtin);
  return text;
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
  if (path.empty() || !is_file(utf8_to_path(path))) return NO_FILE;
  if (!device_) return error_.empty() ? NO_AUDIO : error_;

  Command c;
  c.kind = Command::Kind::play;
  c.path = path;
  c.duration = std::clamp(duration_seconds, 1LL, MAX_BELL_SECONDS);
  // Written so that NaN ends up silent rather than undefined in the conversion to a level.
  c.volume = volume >= 0.0 ? std::min(volume, 1.0) : 0.0;

  std::lock_guard<std::mutex> g(lock_);
  c.generation = ++generation_;
  queue_.push(std::move(c));
  playing_.store(true);
  return std::nullopt;
}

void AudioPlayer::stop() {
  std::lock_guard<std::mutex> g(lock_);
  ++generation_;
  // Without a device nobody takes commands; queueing would only grow the queue.
  if (device_) queue_.push(Command{});
  playing_.store(false);
}

void AudioPlayer::finish_if_current(std::uint64_t generation) {
  std::lock_guard<std::mutex> g(lock_);
  if (generation == generation_) playing_.store(false);
}

std::optional<AudioPlayer::Command> AudioPlayer::wait_for_end_or_command(std::uint64_t generation,
                                                                         long long duration) {
  const auto deadline = timer_->now() + std::chrono::seconds(duration);
  {
    std::lock_guard<std::mutex> g(lock_);
    if (generation != generation_) return std::nullopt;
  }
  if (timer_->now() >= deadline) return std::nullopt;
  return queue_.pop_until(*timer_, deadline);
}

void AudioPlayer::run_worker() {
  device_->init_thread();
  std::optional<Command> pending;
  for (;;) {
    Command c = pending ? std::move(*pending) : queue_.pop();
    pending.reset();
    if (c.kind == Command::Kind::quit) {
      device_->close();
      device_->end_thread();
      return;
    }
    if (c.kind == Command::Kind::stop) {
      device_->close();
      continue;
    }
    std::optional<std::string> failure;
    try {
      failure = start_bell(c.path, c.duration, c.volume);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) {
      finish_if_current(c.generation);
      continue;
    }
    pending = wait_for_end_or_command(c.generation, c.duration);
    device_->close();
    if (!pending) finish_if_current(c.generation);
  }
}

std::optional<std::string> AudioPlayer::start_bell(const std::string& path, long long duration,
                                                   double volume) {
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

  const int level = static_cast<int>(volume * 1000);  // cut toward zero; volume is 0..1
  device_->set_volume(std::clamp(level, 0, 1000));
  return device_->play(duration * 1000);
}

}  // namespace veltano
