// Holiday synchronisation workers: one at a time inside the store's sync, each ending with the
// status line the page shows.
#include "app/services/holiday_sync.h"

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/clock.h"
#include "app/base/threads.h"
#include "app/holidays/store.h"

namespace veltano {

namespace {

const char* const SYNC_RUNNING = "מעדכן לוח חופשות...";
const char* const SYNC_DONE = "עודכן לאחרונה ב-";
const char* const SYNC_OFFLINE = "אין חיבור לאינטרנט; נעשה שימוש ברשימה השמורה (עודכנה ב-";
const char* const SYNC_EMPTY = "המקורות לא החזירו ימי חופשה; נעשה שימוש ברשימה השמורה (עודכנה ב-";
const char* const SYNC_NOT_SAVED = "לא ניתן לשמור את רשימת החופשות במחשב";
// One feed that failed while the other answered: which, why, and what the bells go by now.
// Whole sentences with named slots, so that a catalogue can take them as they are.
const char* const FEED_VACATIONS = "לוח החופשות";
const char* const FEED_HOLIDAYS = "לוח החגים";
const char* const FEED_NO_CONNECTION = "אין חיבור";
const char* const FEED_BAD_ANSWER = "התקבלה תשובה פגומה";
const char* const FEED_LAST_LIST = "{feed} לא התעדכן ({reason}); בשימוש הרשימה האחרונה מ-{date}";
const char* const FEED_SAVED_LIST = "{feed} לא התעדכן ({reason}); בשימוש הרשימה השמורה במחשב";
const char* const FEED_NO_LIST = "{feed} לא התעדכן ({reason}); אין ממנו רשימה שמורה";

// `text` with each "{name}" of `slots` replaced by its value (our own texts: each slot once).
std::string filled(std::string text,
                   std::initializer_list<std::pair<std::string_view, std::string>> slots) {
  for (const auto& [name, value] : slots) {
    const std::string mark = "{" + std::string(name) + "}";
    if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
  }
  return text;
}

// "; לוח החופשות לא התעדכן (אין חיבור); בשימוש הרשימה האחרונה מ-01.09.2024" for a feed that
// failed at the last sync, nothing for one that answered.
std::string stale_feed_note(const HolidayStore& holidays, RangeSource feed, const char* name) {
  const auto status = holidays.feed_status(feed);
  if (!status.failure) return {};
  const bool offline =
      *status.failure == FetchErrorKind::network || *status.failure == FetchErrorKind::timeout;
  const std::string reason = offline ? FEED_NO_CONNECTION : FEED_BAD_ANSWER;
  // A list taken in this run has its date; one from the cache file has none that is its own,
  // since the file's stamp moves with the other feed's answers.
  if (status.answered_at)
    return "; " + filled(FEED_LAST_LIST, {{"feed", name},
                                          {"reason", reason},
                                          {"date", dotted_date(date_of(*status.answered_at))}});
  return "; " + filled(status.has_ranges ? FEED_SAVED_LIST : FEED_NO_LIST,
                       {{"feed", name}, {"reason", reason}});
}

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
  changes_.fetch_add(1, std::memory_order_release);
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
      message = SYNC_DONE + stamp +
                stale_feed_note(holidays_, RangeSource::vacation, FEED_VACATIONS) +
                stale_feed_note(holidays_, RangeSource::hebcal, FEED_HOLIDAYS);
    } else if (!detail.empty() && !holidays_.feed_status(RangeSource::vacation).failure &&
               !holidays_.feed_status(RangeSource::hebcal).failure) {
      // A reason, yet no feed failed: both answered with nothing. "No connection" would send
      // the school to look at the wrong thing.
      message = SYNC_EMPTY + stamp + ")";
    } else {
      message = SYNC_OFFLINE + stamp + ")";
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "holiday sync failed: %s\n", e.what());
    std::fflush(stderr);
    // Leaving the in-progress text would claim for a whole day that a sync is running.
    message = SYNC_NOT_SAVED;
    detail = e.what();
  } catch (...) {
    std::fprintf(stderr, "holiday sync failed: unknown failure\n");
    std::fflush(stderr);
    message = SYNC_NOT_SAVED;
    detail = "unknown failure";
  }
  set_message(std::move(message), std::move(detail));
}

}  // namespace veltano
