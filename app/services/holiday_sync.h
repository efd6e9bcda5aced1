// The holiday synchronisation as the page sees it: "holiday-sync" workers and their status line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace veltano {

class HolidayStore;

// Any thread may call start and message. The destructor waits until no worker runs.
class HolidaySync {
 public:
  // `sync` defaults to the store's own sync (the workers' seam for tests).
  explicit HolidaySync(HolidayStore& holidays, std::function<bool()> sync = {});
  ~HolidaySync();
  HolidaySync(const HolidaySync&) = delete;
  HolidaySync& operator=(const HolidaySync&) = delete;

  // Sets the in-progress text and starts a "holiday-sync" worker; returns at once.
  void start();
  // The status line (empty until the first sync starts), and the technical text behind it of
  // the last failure (empty when none).
  std::string message() const;
  std::string detail() const;
  // Grows with every change of the two texts, after it: a reader that cached them knows when to
  // read again.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  // Blocks until no worker runs.
  void wait_for_workers();

 private:
  void work();
  void set_message(std::string text, std::string detail = {});

  HolidayStore& holidays_;
  std::function<bool()> sync_;
  mutable std::mutex message_lock_;  // guards message_ only, for one read or write
  std::string message_;
  std::string detail_;
  std::atomic<std::uint64_t> changes_{0};
  std::mutex run_lock_;  // one worker inside sync at a time
  std::mutex workers_lock_;
  std::condition_variable workers_done_;
  int workers_ = 0;
};

}  // namespace veltano
