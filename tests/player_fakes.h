// Fakes for the bell player's tests: a device that records the command strings it is sent, and a
// worker timer that only moves when the test moves it.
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
#include <string>
#include <vector>

#include "app/bells/player.h"

namespace veltano::testing {

// What the device was sent, shared between the test and the backend the player owns.
struct DeviceLog {
  struct Sent {
    std::string command;
    bool with_reply;
    unsigned rc;
  };

  std::mutex m;
  std::condition_variable cv;
  std::vector<Sent> sent;
  bool started = false;   // the worker has called init_thread
  bool gate_open = true;  // while false, init_thread blocks (the worker takes nothing)
  std::function<unsigned(const std::string&)> answer;  // return code per command; 0 when unset
  std::unique_ptr<AudioBackend> forward_to;            // a real device behind the recorder

  void open_gate();
  // The commands once at least `n` have been sent (fails the test after 10 s without them).
  std::vector<std::string> wait_for(size_t n);
  std::vector<std::string> commands();
  std::vector<Sent> entries();
};

class RecordingDevice : public AudioBackend {
 public:
  explicit RecordingDevice(std::shared_ptr<DeviceLog> log) : log_(std::move(log)) {}
  void init_thread() override;
  void end_thread() override {
    if (log_->forward_to) log_->forward_to->end_thread();
  }
  unsigned send(const std::string& command, bool with_reply) override;

 private:
  std::shared_ptr<DeviceLog> log_;
};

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
    ADD_FAILURE() << "the device got " << sent.size() << " commands, expected " << n;
  std::vector<std::string> out;
  for (const auto& s : sent) out.push_back(s.command);
  return out;
}

inline std::vector<std::string> DeviceLog::commands() { return wait_for(0); }

inline std::vector<DeviceLog::Sent> DeviceLog::entries() {
  std::lock_guard<std::mutex> g(m);
  return sent;
}

inline void RecordingDevice::init_thread() {
  std::unique_lock<std::mutex> lk(log_->m);
  log_->started = true;
  log_->cv.notify_all();
  log_->cv.wait(lk, [&] { return log_->gate_open; });
  if (log_->forward_to) log_->forward_to->init_thread();
}

inline unsigned RecordingDevice::send(const std::string& command, bool with_reply) {
  unsigned rc = 0;
  std::function<unsigned(const std::string&)> answer;
  {
    std::lock_guard<std::mutex> g(log_->m);
    answer = log_->answer;
  }
  if (log_->forward_to)
    rc = log_->forward_to->send(command, with_reply);
  else if (answer)
    rc = answer(command);
  {
    std::lock_guard<std::mutex> g(log_->m);
    log_->sent.push_back({command, with_reply, rc});
  }
  log_->cv.notify_all();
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
