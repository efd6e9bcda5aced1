// Holiday synchronisation workers: one at a time inside the store's sync, each ending with the
// status line the page shows.
#include "app/ui/holiday_sync.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/base/threads.h"
#include "app/holidays/store.h"

namespace veltano {

namespace {
const char* const SYNC_RUNNING = "מעדכן לוח חופשות...";
}  // namespace

HolidaySync::HolidaySync(HolidayStore& holidays, std::function<bool()> sync)
    : holidays_(holidays), sync_(std::move(sync)) {
  if (!sync_) sync_ = [this] { return holidays_.sync(); };
}

HolidaySync::~HolidaySync() { wait_for_workers(); }

void HolidaySync::wait_for_workers() {
  std::unique_lock<std::mutex> lk(workers_lock_);
  workers_done_.wait(lk, [this] { return workers_ == 0; });
}

void HolidaySync::set_message(std::string text, std::string detail) {
  std::lock_guard<std::mutex> g(message_lock_);
  message_ = std::move(text);
  detail_ = std::move(detail);
}

std::string HolidaySync::detail() const {
  std::lock_guard<std::mutex> g(message_lock_);
  return detail_;
}

std::string HolidaySync::message() const {
  std::lock_guard<std::mutex> g(message_lock_);
  return message_;
}

void HolidaySync::start() {
  set_message(SYNC_RUNNING);
  {
    std::lock_guard<std::mutex> g(workers_lock_);
    ++workers_;
  }
  try {
    start_named_thread("holiday-sync", [this] { work(); }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> g(workers_lock_);
    --workers_;
    workers_done_.notify_all();
    throw;
  }
}

void HolidaySync::work() {
  struct Leave {
    HolidaySync* self;
    ~Leave() {
      std::lock_guard<std::mutex> g(self->workers_lock_);
      --self->workers_;
      self->workers_done_.notify_all();
    }
  } leave{this};

  // One worker inside sync at a time; the message is written before the next one may start,
  // so the texts follow the order in which the synchronisations ended.
  std::lock_guard<std::mutex> running(run_lock_);
  // The line says in Hebrew what it means for the school; the feeds' own texts, often in
  // English, go behind it as the detail.
  std::string message, detail;
  try {
    bool ok = sync_();
    std::string stamp = holidays_.updated_label();
    detail = holidays_.last_error();
    if (ok) {
      message = "עודכן לאחרונה ב-" + stamp;
      if (!detail.empty()) message += "; חלק מהמקורות לא ענו";
    } else {
      message = "אין חיבור לאינטרנט; נעשה שימוש ברשימה השמורה (עודכנה ב-" + stamp + ")";
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "holiday sync failed: %s\n", e.what());
    std::fflush(stderr);
    // Leaving the in-progress text would claim for a whole day that a sync is running.
    message = "לא ניתן לשמור את רשימת החופשות במחשב";
    detail = e.what();
  } catch (...) {
    std::fprintf(stderr, "holiday sync failed: unknown failure\n");
    std::fflush(stderr);
    message = "לא ניתן לשמור את רשימת החופשות במחשב";
    detail = "unknown failure";
  }
  set_message(std::move(message), std::move(detail));
}

}  // namespace veltano
