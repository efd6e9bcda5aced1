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
#include "app/base/log.h"
#include "app/base/messages.h"
#include "app/base/threads.h"
#include "app/holidays/store.h"

namespace veltano {

namespace {

// The words of each feed, in the order of SyncResult::feeds.
constexpr const char* FEED_NAMES[] = {"state.sync.feed_vacations", "state.sync.feed_holidays"};
constexpr RangeSource FEEDS[] = {RangeSource::vacation, RangeSource::hebcal};

bool offline(FetchErrorKind kind) {
  return kind == FetchErrorKind::network || kind == FetchErrorKind::timeout;
}

// What a failed feed means for the school, without the client's words.
const char* why_key(FetchErrorKind kind) {
  switch (kind) {
    case FetchErrorKind::network:
      return "state.sync.why_offline";
    case FetchErrorKind::timeout:
      return "state.sync.why_timeout";
    case FetchErrorKind::json:
    case FetchErrorKind::io:
      break;
  }
  return "state.sync.why_not_list";
}

// The cause of a list that came and could not be taken, or of a file that could not be read, in
// the page's words.
std::string problem_text(const FeedProblem& p, Language lang) {
  using K = FeedProblem::Kind;
  switch (p.kind) {
    case K::not_found:
      return say(lang, "state.sync.problem.not_found", {{"path", p.address}});
    case K::folder:
      return say(lang, "state.sync.problem.folder", {{"path", p.address}});
    case K::unreadable:
      return say(lang, "state.sync.problem.unreadable", {{"path", p.address}});
    case K::too_big:
      return say(lang, "state.sync.problem.too_big",
                 {{"size", std::to_string(MAX_FEED_FILE_BYTES >> 20)}});
    case K::not_utf8:
      return say(lang, "state.sync.problem.not_utf8");
    case K::not_json:
      if (p.line > 0)
        return say(lang, "state.sync.problem.not_json_line", {{"line", std::to_string(p.line)}});
      return say(lang, "state.sync.problem.not_json");
    case K::not_list:
      return say(lang, "state.sync.problem.not_list");
    case K::bad_date: {
      const Slots slots = {{"entry", std::to_string(p.entry)},
                           {"member", p.member},
                           {"date", p.text},
                           {"example", p.suggested.empty() ? "2026-12-24" : p.suggested}};
      if (p.text.empty()) return say(lang, "state.sync.problem.bad_date_unquoted", slots);
      return say(
          lang,
          p.suggested.empty() ? "state.sync.problem.bad_date" : "state.sync.problem.bad_date_as",
          slots);
    }
    case K::no_vacation:
      return say(lang, "state.sync.problem.no_vacation");
  }
  return {};
}

// The words of each feed's own failure text, as the details show them.
constexpr const char* RAW_LABELS[] = {"holidays.error_vacations", "holidays.error_holidays"};

// "01.09.2024 07:30" for a list ever taken (digits and dots in every language the page
// speaks); none when it never was.
std::optional<std::string> stamp_text(const std::optional<LocalTime>& at) {
  if (!at) return std::nullopt;
  return stamp_label(*at);
}

// "; לוח החופשות לא התעדכן (אין חיבור); בשימוש הרשימה האחרונה מ-01.09.2024" for a feed that
// failed at the last sync, nothing for one that answered.
std::string stale_feed_note(const HolidayStore::FeedStatus& status, const char* name,
                            Language lang) {
  if (!status.failure) return {};
  const std::string feed = say(lang, name);
  const std::string reason = status.problem
                                 ? problem_text(*status.problem, lang)
                                 : say(lang, offline(*status.failure) ? "state.sync.no_connection"
                                                                      : "state.sync.bad_answer");
  // A list taken in this run has its date; one from the cache file has none that is its own,
  // since the file's stamp moves with the other feed's answers.
  std::string note;
  if (status.answered_at)
    note = say(
        lang, "state.sync.feed_last_list",
        {{"feed", feed}, {"reason", reason}, {"date", dotted_date(date_of(*status.answered_at))}});
  else
    note = say(lang, status.has_ranges ? "state.sync.feed_saved_list" : "state.sync.feed_no_list",
               {{"feed", feed}, {"reason", reason}});
  return say(lang, "state.sync.clause_separator") + note;
}

// A feed's failure as the program log says it.
const char* failure_words(FetchErrorKind kind) {
  switch (kind) {
    case FetchErrorKind::network:
      return "no connection";
    case FetchErrorKind::timeout:
      return "no answer in time";
    case FetchErrorKind::json:
      return "an answer that is no JSON";
    case FetchErrorKind::io:
      break;
  }
  return "a broken answer";
}

constexpr const char* FEED_LOG_NAMES[] = {"the vacation feed", "the holiday feed"};

}  // namespace

std::string SyncResult::log_text() const {
  std::string feeds_failed;
  for (size_t f = 0; f < std::size(FEEDS); ++f) {
    if (!feeds[f].failure) continue;
    if (!feeds_failed.empty()) feeds_failed += ", ";
    feeds_failed += std::string(FEED_LOG_NAMES[f]) + ": " + failure_words(*feeds[f].failure);
  }
  const std::string details = raw.empty() ? std::string() : " (" + raw + ")";
  switch (stage) {
    case Stage::none:
    case Stage::running:
      return {};
    case Stage::done:
      if (feeds_failed.empty()) return "holiday sync succeeded";
      return "holiday sync succeeded in part; " + feeds_failed + details +
             "; that feed's last list stays in use";
    case Stage::empty:
      return "holiday sync failed: the feeds answered with no days off at all" + details +
             "; the holidays known before stay in use";
    case Stage::failed:
      return "holiday sync failed: " + (feeds_failed.empty() ? "no feed answered" : feeds_failed) +
             details + "; the holidays known before stay in use";
    case Stage::not_saved:
      return "holiday sync took the new list but could not save it" + details +
             "; it is used until the program ends";
  }
  return {};
}

std::string SyncResult::message(Language lang) const {
  const std::optional<std::string> stamp = stamp_text(updated_at);
  switch (stage) {
    case Stage::none:
      return {};
    case Stage::running:
      return say(lang, "state.sync.running");
    case Stage::done: {
      std::string out = say(lang, "state.sync.done",
                            {{"stamp", stamp.value_or(say(lang, "holidays.never_updated"))}});
      for (size_t f = 0; f < std::size(FEEDS); ++f)
        out += stale_feed_note(feeds[f], FEED_NAMES[f], lang);
      return out;
    }
    case Stage::empty:
      // A reason, yet no feed failed: both answered with nothing. "No connection" would send
      // the school to look at the wrong thing.
      return stamp ? say(lang, "state.sync.empty", {{"stamp", *stamp}})
                   : say(lang, "state.sync.empty_never");
    case Stage::failed:
      // A list that came wrong, or a file: its cause, never a network that is down.
      if (const auto& problem = feeds[0].problem)
        return stamp ? say(lang, "state.sync.list_failed",
                           {{"cause", problem_text(*problem, lang)}, {"stamp", *stamp}})
                     : say(lang, "state.sync.list_failed_never",
                           {{"cause", problem_text(*problem, lang)}});
      return stamp ? say(lang, "state.sync.offline", {{"stamp", *stamp}})
                   : say(lang, "state.sync.offline_never");
    case Stage::not_saved:
      return say(lang, "state.sync.not_saved");
  }
  return {};
}

std::string SyncResult::technical(Language lang) const {
  std::string out;
  for (size_t f = 0; f < std::size(FEEDS); ++f) {
    if (!feeds[f].failure) continue;
    if (!out.empty()) out += "; ";
    out += say(lang, RAW_LABELS[f], {{"reason", feeds[f].raw}});
  }
  if (!out.empty()) return out;
  if (stage == Stage::empty) return say(lang, "holidays.no_data");
  return raw;
}

std::string SyncResult::detail(Language lang) const {
  const std::string raw = technical(lang);
  if (raw.empty()) return {};
  switch (stage) {
    case Stage::none:
    case Stage::running:
      return {};
    case Stage::not_saved:
      return say(lang, "state.sync.detail_not_saved", {{"raw", raw}});
    case Stage::done: {
      // One feed failed while the other answered: the line already says what is used.
      std::string feeds_text;
      for (size_t f = 0; f < std::size(FEEDS); ++f) {
        if (!feeds[f].failure) continue;
        if (!feeds_text.empty()) feeds_text += " ";
        feeds_text += say(lang, "state.sync.detail_feed",
                          {{"feed", say(lang, FEED_NAMES[f])},
                           {"why", feeds[f].problem ? problem_text(*feeds[f].problem, lang)
                                                    : say(lang, why_key(*feeds[f].failure))}});
      }
      if (feeds_text.empty()) return raw;
      return say(lang, "state.sync.detail_partial", {{"feeds", feeds_text}, {"raw", raw}});
    }
    case Stage::empty:
    case Stage::failed:
      break;
  }
  // The first failure that explains the rest: no connection hides whatever else was wrong.
  const char* why = "state.sync.why_empty";
  for (FetchErrorKind kind : {FetchErrorKind::network, FetchErrorKind::timeout,
                              FetchErrorKind::json, FetchErrorKind::io}) {
    bool seen = false;
    for (const auto& f : feeds) seen = seen || f.failure == kind;
    if (seen) {
      why = why_key(kind);
      break;
    }
  }
  const std::optional<std::string> stamp = stamp_text(updated_at);
  const std::string meanwhile = stamp ? say(lang, "state.sync.meanwhile_saved", {{"stamp", *stamp}})
                                      : say(lang, "state.sync.meanwhile_computed");
  const std::string why_text =
      feeds[0].problem ? problem_text(*feeds[0].problem, lang) : say(lang, why);
  return say(lang, "state.sync.detail_failed",
             {{"why", why_text}, {"meanwhile", meanwhile}, {"raw", raw}});
}

HolidaySync::HolidaySync(HolidayStore& holidays, std::function<bool()> sync)
    : holidays_(holidays), sync_(std::move(sync)) {
  if (!sync_) sync_ = [this] { return holidays_.sync(); };
}

HolidaySync::~HolidaySync() { wait_for_workers(); }

void HolidaySync::wait_for_workers() {
  std::unique_lock<std::mutex> lk(workers_lock_);
  workers_done_.wait(lk, [this] { return workers_ == 0; });
}

void HolidaySync::set_result(SyncResult result) {
  std::lock_guard<std::mutex> g(message_lock_);
  result_ = std::move(result);
  changes_.fetch_add(1, std::memory_order_release);
}

SyncResult HolidaySync::result() const {
  std::lock_guard<std::mutex> g(message_lock_);
  return result_;
}

std::string HolidaySync::message(Language lang) const { return result().message(lang); }

std::string HolidaySync::detail(Language lang) const { return result().detail(lang); }

void HolidaySync::start() {
  {
    // The stamp and feeds of the last result stay, for a line that needs them while it runs.
    SyncResult running = result();
    running.stage = SyncResult::Stage::running;
    set_result(std::move(running));
  }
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
  // The line says in words what it means for the school; the feeds' own texts, often in
  // English, go behind it as the detail. The result keeps what the words are made of, so the
  // page's language may change after the sync ended.
  SyncResult r;
  try {
    bool ok = sync_();
    for (size_t f = 0; f < std::size(FEEDS); ++f) r.feeds[f] = holidays_.feed_status(FEEDS[f]);
    // The feeds' own texts are labelled when the page shows them, in its language.
    if (ok)
      r.stage = SyncResult::Stage::done;
    else if (!holidays_.last_error().empty() && !r.feeds[0].failure && !r.feeds[1].failure)
      r.stage = SyncResult::Stage::empty;
    else
      r.stage = SyncResult::Stage::failed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "holiday sync failed: %s\n", e.what());
    std::fflush(stderr);
    // Leaving the in-progress text would claim for a whole day that a sync is running.
    r.stage = SyncResult::Stage::not_saved;
    r.raw = e.what();
  } catch (...) {
    std::fprintf(stderr, "holiday sync failed: unknown failure\n");
    std::fflush(stderr);
    r.stage = SyncResult::Stage::not_saved;
    r.raw = "unknown failure";
  }
  r.updated_at = holidays_.updated_at();
  log_event(r.log_text());
  set_result(std::move(r));
}

}  // namespace veltano
