// The holiday synchronisation as the page sees it: "holiday-sync" workers and their status line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/base/clock.h"
#include "app/base/messages.h"
#include "app/holidays/store.h"

namespace veltano {

// What the last synchronisation came to, kept as the parts of its status line so that the line
// can be said in whichever language the page has when it is read.
struct SyncResult {
  enum class Stage {
    none,       // no synchronisation started yet
    running,    // one is on its way
    done,       // the store took an answer (one feed may have failed)
    empty,      // both feeds answered with nothing
    failed,     // no feed answered
    not_saved,  // the answer was taken but its cache file could not be written
  };
  Stage stage = Stage::none;
  std::optional<LocalTime> updated_at;  // the store's stamp when it ended; none if never
  HolidayStore::FeedStatus feeds[2];    // the vacation feed, then the holiday feed
  std::string raw;                      // the system's own text of a failure to save
  // The status line ("עודכן לאחרונה ב-..."), empty before any synchronisation.
  std::string message(Language lang) const;
  // Behind the line: what a failure means and what is used meanwhile, then the raw text; empty
  // when nothing failed.
  std::string detail(Language lang) const;
  // The outcome for the program log, in English, with each failed feed's reason and the raw
  // text; empty before a synchronisation has ended.
  std::string log_text() const;
  // The feeds' own texts of their failures, each after the feed's name in `lang`; `raw` when
  // no feed failed.
  std::string technical(Language lang) const;
};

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
  // The status line (empty until the first sync starts), and the text behind it of the last
  // failure (empty when none), in `lang`.
  std::string message(Language lang = Language::he) const;
  std::string detail(Language lang = Language::he) const;
  SyncResult result() const;
  // Grows with every change of the two texts, after it: a reader that cached them knows when to
  // read again.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  // Blocks until no worker runs.
  void wait_for_workers();

 private:
  void work();
  void set_result(SyncResult result);

  HolidayStore& holidays_;
  std::function<bool()> sync_;
  mutable std::mutex message_lock_;  // guards result_ only, for one read or write
  SyncResult result_;
  std::atomic<std::uint64_t> changes_{0};
  std::mutex run_lock_;  // one worker inside sync at a time
  std::mutex workers_lock_;
  std::condition_variable workers_done_;
  int workers_ = 0;
};

}  // namespace veltano
