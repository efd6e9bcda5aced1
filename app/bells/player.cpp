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
  _backend = make_platform_audio_backend(_error);
  _timer = steady_worker_timer();
  if (_backend) _thread = start_named_thread("audio-worker", [this] { _worker(); });
}

AudioPlayer::AudioPlayer(std::unique_ptr<AudioBackend> backend, std::string error,
                         std::shared_ptr<WorkerTimer> timer)
    : _error(std::move(error)),
      _backend(std::move(backend)),
      _timer(timer ? std::move(timer) : steady_worker_timer()) {
  if (_backend) _thread = start_named_thread("audio-worker", [this] { _worker(); });
}

AudioPlayer::~AudioPlayer() {
  if (_thread.joinable()) {
    Command quit;
    quit.kind = Command::Kind::quit;
    _queue.push(std::move(quit));
    _thread.join();
  }
}

void AudioPlayer::_state_changed() {
  if (on_state_changed) on_state_changed();
}

std::optional<std::string> AudioPlayer::play(const std::string& path, long long duration_seconds,
                                             double volume) {
  if (path.empty() || !is_file(utf8_to_path(path))) return NO_FILE;
  if (!_backend) return _error.empty() ? NO_AUDIO : _error;

  Command c;
  c.kind = Command::Kind::play;
  c.path = path;
  c.duration = std::clamp(duration_seconds, 1LL, MAX_BELL_SECONDS);
  // Written so that NaN ends up silent rather than undefined in the conversion to a level.
  c.volume = volume >= 0.0 ? std::min(volume, 1.0) : 0.0;

  bool changed;
  {
    std::lock_guard<std::mutex> g(_lock);
    c.generation = ++_generation;
    _queue.push(std::move(c));
    changed = !_playing.exchange(true);
  }
  if (changed) _state_changed();
  return std::nullopt;
}

void AudioPlayer::stop() {
  bool changed;
  {
    std::lock_guard<std::mutex> g(_lock);
    ++_generation;
    // Without a backend nobody takes commands; queueing would only grow the queue.
    if (_backend) _queue.push(Command{});
    changed = _playing.exchange(false);
  }
  if (changed) _state_changed();
}

void AudioPlayer::_finish_if_current(std::uint64_t generation) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(_lock);
    if (generation == _generation && _playing.load()) {
      _playing.store(false);
      changed = true;
    }
  }
  if (changed) _state_changed();
}

std::optional<AudioPlayer::Command> AudioPlayer::_wait_for_end_or_command(std::uint64_t generation,
                                                                          long long duration) {
  const auto deadline = _timer->now() + std::chrono::seconds(duration);
  {
    std::lock_guard<std::mutex> g(_lock);
    if (generation != _generation) return std::nullopt;
  }
  if (_timer->now() >= deadline) return std::nullopt;
  return _queue.pop_until(*_timer, deadline);
}

void AudioPlayer::_worker() {
  _backend->init_thread();
  std::optional<Command> pending;
  for (;;) {
    Command c = pending ? std::move(*pending) : _queue.pop();
    pending.reset();
    if (c.kind == Command::Kind::quit) {
      _mci_close();
      _backend->end_thread();
      return;
    }
    if (c.kind == Command::Kind::stop) {
      _mci_close();
      continue;
    }
    std::optional<std::string> failure;
    try {
      failure = _start_mci(c.path, c.duration, c.volume);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) {
      _finish_if_current(c.generation);
      continue;
    }
    pending = _wait_for_end_or_command(c.generation, c.duration);
    _mci_close();
    if (!pending) _finish_if_current(c.generation);
  }
}

std::optional<std::string> AudioPlayer::_start_mci(const std::string& path, long long duration,
                                                   double volume) {
  _mci_close();

  const std::filesystem::path given = utf8_to_path(path);
  std::error_code ec;
  std::filesystem::path full = std::filesystem::canonical(given, ec);
  // A file removed since play() still goes through the open, which then fails as MCI's own.
  if (ec) full = std::filesystem::absolute(given, ec);
  const std::string quoted = "\"" + path_to_utf8(full) + "\"";
  const std::string alias = ALIAS;

  std::vector<std::string> types = {"mpegvideo"};
  if (ends_with_ci(path, ".wav") || ends_with_ci(path, ".wma")) types.push_back("waveaudio");

  bool opened = false;
  std::optional<std::string> failure;
  for (const auto& type : types) {
    _mci_close();
    failure = _mci_send("open " + quoted + " type " + type + " alias " + alias);
    if (!failure) {
      opened = true;
      break;
    }
  }
  if (!opened) {
    _mci_close();
    if (_mci_send("open " + quoted + " alias " + alias)) return failure;
  }

  _mci_try("set " + alias + " time format milliseconds");
  const int level = static_cast<int>(volume * 1000);  // cut toward zero; volume is 0..1
  _mci_try("setaudio " + alias + " volume to " + std::to_string(std::clamp(level, 0, 1000)));
  if (!_mci_try("play " + alias + " from 0 to " + std::to_string(duration * 1000))) {
    if (auto plain = _mci_send("play " + alias)) return plain;
  }
  return std::nullopt;
}

void AudioPlayer::_mci_close() {
  const std::string alias = ALIAS;
  _backend->send("stop " + alias, false);
  _backend->send("close " + alias, false);
}

std::optional<std::string> AudioPlayer::_mci_send(const std::string& command) {
  unsigned rc = _backend->send(command, true);
  if (rc == 0) return std::nullopt;
  return "MCI error " + std::to_string(rc);
}

bool AudioPlayer::_mci_try(const std::string& command) { return !_mci_send(command); }

}  // namespace veltano
