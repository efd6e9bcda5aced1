// Fakes for the bell player's tests: a sound device and an MCI command sink that record what they
// are asked, and a worker timer that only moves when the test moves it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/bells/mci_commands.h"
#include "app/bells/player.h"
#include "app/bells/sound_device.h"

namespace veltano::testing {

// What the device was asked, shared between the test and the device the player owns.
struct DeviceLog {
  struct Entry {
    std::string call;         // the typed call ("open <path> as mpeg_video") or the MCI string
    bool with_reply = false;  // MCI strings only: whether the call had a reply buffer
    std::string failure;      // empty for success: the device's text, or MCI's number
  };

  std::mutex m;
  std::condition_variable cv;
  std::vector<Entry> sent;
  bool started = false;   // the worker has called init_thread
  bool gate_open = true;  // while false, init_thread blocks (the worker takes nothing)
  // The failure per call when nothing real stands behind the recorder; empty or unset: success.
  // For MCI strings the failure is the return code in decimal.
  std::function<std::string(const std::string&)> fail;
  // What a call of the typed device throws instead of answering, when set and non-empty.
  std::function<std::string(const std::string&)> throw_on;
  // Runs on the worker in each typed call before it answers: a device whose calls take time.
  // Set it before the player starts.
  std::function<void(const std::string&)> on_call;

  void open_gate();
  // The calls once at least `n` have been made (fails the test after 10 s without them).
  std::vector<std::string> wait_for(size_t n);
  std::vector<std::string> calls();
  std::vector<Entry> entries();

  void wait_at_gate();
  std::string answer(const std::string& call);
  void record(Entry e);
};

// The typed device: records every call as text, answers from the log or from a real device.
class RecordingDevice : public SoundDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<DeviceLog> log,
                           std::unique_ptr<SoundDevice> real = nullptr)
      : log_(std::move(log)), real_(std::move(real)) {}
  void init_thread() override;
  void end_thread() override {
    if (real_) real_->end_thread();
  }
  std::optional<std::string> open(const std::string& path, SoundKind kind) override;
  void set_volume(int permille) override;
  std::optional<std::string> play(long long end_ms) override;
  void close() override;

 private:
  std::optional<std::string> call(const std::string& text,
                                  const std::function<std::optional<std::string>()>& real);
  std::shared_ptr<DeviceLog> log_;
  std::unique_ptr<SoundDevice> real_;
};

// An MCI command sink: records every string, answers from the log or from a real sender.
class RecordingSender : public MciSender {
 public:
  explicit RecordingSender(std::shared_ptr<DeviceLog> log,
                           std::unique_ptr<MciSender> real = nullptr)
      : log_(std::move(log)), real_(std::move(real)) {}
  void init_thread() override;
  void end_thread() override {
    if (real_) real_->end_thread();
  }
  unsigned send(const std::string& command, bool with_reply) override;

 private:
  std::shared_ptr<DeviceLog> log_;
  std::unique_ptr<MciSender> real_;
};

inline const char* kind_name(SoundKind kind) {
  switch (kind) {
    case SoundKind::mpeg_video:
      return "mpeg_video";
    case SoundKind::wave_audio:
      return "wave_audio";
    case SoundKind::any:
      break;
  }
  return "any";
}

// Waits until the player's flag has gone down (fails the test after 10 s with it still up).
// The worker lowers it after its last device call, so the device log alone cannot tell.
inline void wait_until_idle(const AudioPlayer& player) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (player.is_playing()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the player still plays";
      return;
    }
    std::this_thread::yield();
  }
}

class FakeWorkerTimer : public WorkerTimer {
 public:
  TimePoint now() override;
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  TimePoint deadline) override;

  // Moves the clock and wakes the worker if it waits.
  void advance(std::chrono::nanoseconds d);
  // Blocks until the worker has begun its `n`-th timed wait (fails the test after 10 s); gives
  // the time left to that wait's deadline.
  std::chrono::nanoseconds wait_for_waits(int n);
  int waits();

 private:
  std::atomic<long long> now_ns_{0};
  std::mutex m_;
  std::condition_variable changed_;
  int waits_ = 0;
  TimePoint deadline_{};
  std::condition_variable* worker_cv_ = nullptr;
  std::mutex* worker_mutex_ = nullptr;
};

// A PCM wav of `millis` of a quiet tone, mono 16-bit at 8 kHz.
std::string tiny_wav(int millis);

inline void DeviceLog::open_gate() {
  {
    std::lock_guard<std::mutex> g(m);
    gate_open = true;
  }
  cv.notify_all();
}

inline std::vector<std::string> DeviceLog::wait_for(size_t n) {
  std::unique_lock<std::mutex> lk(m);
  if (!cv.wait_for(lk, std::chrono::seconds(10), [&] { return sent.size() >= n; }))
    ADD_FAILURE() << "the device got " << sent.size() << " calls, expected " << n;
  std::vector<std::string> out;
  for (const auto& s : sent) out.push_back(s.call);
  return out;
}

inline std::vector<std::string> DeviceLog::calls() { return wait_for(0); }

inline std::vector<DeviceLog::Entry> DeviceLog::entries() {
  std::lock_guard<std::mutex> g(m);
  return sent;
}

inline void DeviceLog::wait_at_gate() {
  std::unique_lock<std::mutex> lk(m);
  started = true;
  cv.notify_all();
  cv.wait(lk, [&] { return gate_open; });
}

inline std::string DeviceLog::answer(const std::string& call) {
  std::function<std::string(const std::string&)> f;
  {
    std::lock_guard<std::mutex> g(m);
    f = fail;
  }
  return f ? f(call) : std::string();
}

inline void DeviceLog::record(Entry e) {
  {
    std::lock_guard<std::mutex> g(m);
    sent.push_back(std::move(e));
  }
  cv.notify_all();
}

inline void RecordingDevice::init_thread() {
  log_->wait_at_gate();
  if (real_) real_->init_thread();
}

inline std::optional<std::string> RecordingDevice::call(
    const std::string& text, const std::function<std::optional<std::string>()>& real) {
  if (log_->on_call) log_->on_call(text);
  if (log_->throw_on) {
    std::string what = log_->throw_on(text);
    if (!what.empty()) {
      log_->record({text, false, what});
      throw std::runtime_error(what);
    }
  }
  std::optional<std::string> failure;
  if (real_) {
    failure = real();
  } else if (std::string f = log_->answer(text); !f.empty()) {
    failure = f;
  }
  log_->record({text, false, failure.value_or("")});
  return failure;
}

inline std::optional<std::string> RecordingDevice::open(const std::string& path, SoundKind kind) {
  return call("open " + path + " as " + kind_name(kind), [&] { return real_->open(path, kind); });
}

inline void RecordingDevice::set_volume(int permille) {
  call("volume " + std::to_string(permille), [&] {
    real_->set_volume(permille);
    return std::optional<std::string>();
  });
}

inline std::optional<std::string> RecordingDevice::play(long long end_ms) {
  return call("play " + std::to_string(end_ms), [&] { return real_->play(end_ms); });
}

inline void RecordingDevice::close() {
  call("close", [&] {
    real_->close();
    return std::optional<std::string>();
  });
}

inline void RecordingSender::init_thread() {
  log_->wait_at_gate();
  if (real_) real_->init_thread();
}

inline unsigned RecordingSender::send(const std::string& command, bool with_reply) {
  unsigned rc = 0;
  if (real_) {
    rc = real_->send(command, with_reply);
  } else if (std::string f = log_->answer(command); !f.empty()) {
    rc = static_cast<unsigned>(std::stoul(f));
  }
  log_->record({command, with_reply, rc == 0 ? std::string() : std::to_string(rc)});
  return rc;
}

inline WorkerTimer::TimePoint FakeWorkerTimer::now() {
  return TimePoint{} + std::chrono::nanoseconds(now_ns_.load());
}

inline void FakeWorkerTimer::wait_until(std::condition_variable& cv,
                                        std::unique_lock<std::mutex>& lock, TimePoint deadline) {
  {
    std::lock_guard<std::mutex> g(m_);
    worker_cv_ = &cv;
    worker_mutex_ = lock.mutex();
    deadline_ = deadline;
    ++waits_;
  }
  changed_.notify_all();
  cv.wait(lock);
}

inline void FakeWorkerTimer::advance(std::chrono::nanoseconds d) {
  std::condition_variable* cv;
  std::mutex* mx;
  {
    std::lock_guard<std::mutex> g(m_);
    now_ns_ += d.count();
    cv = worker_cv_;
    mx = worker_mutex_;
  }
  // Taking the worker's lock orders the wake after its look at the clock: it either sees the
  // new time or is already waiting and gets the notification.
  if (cv) {
    std::lock_guard<std::mutex> g(*mx);
    cv->notify_all();
  }
}

inline std::chrono::nanoseconds FakeWorkerTimer::wait_for_waits(int n) {
  std::unique_lock<std::mutex> lk(m_);
  if (!changed_.wait_for(lk, std::chrono::seconds(10), [&] { return waits_ >= n; }))
    ADD_FAILURE() << "the worker began " << waits_ << " timed waits, expected " << n;
  return deadline_ - now();
}

inline int FakeWorkerTimer::waits() {
  std::lock_guard<std::mutex> g(m_);
  return waits_;
}

inline std::string tiny_wav(int millis) {
  const uint32_t rate = 8000;
  const uint32_t samples = rate * static_cast<uint32_t>(millis) / 1000;
  const uint32_t data_bytes = samples * 2;
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data_bytes);
  for (uint32_t i = 0; i < samples; ++i)
    u16(static_cast<uint16_t>(
        static_cast<int16_t>(1000 * std::sin(i * 2 * 3.14159265 * 440 / rate))));
  return out;
}

}  // namespace veltano::testing
