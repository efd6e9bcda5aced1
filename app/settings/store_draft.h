// What the store's files of edits share (store.cpp, calendar_edits.cpp): the edit in progress and
// the timetable parts an undo step keeps. Internal to app/settings/.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/settings/settings.h"
#include "app/settings/store.h"

namespace veltano {

inline TimetableParts parts_of(const Settings& s) { return {s.week, s.profiles, s.date_overrides}; }

// An edit in progress: the writer lock, the record it started from and the copy it changes.
class SettingsStore::Draft {
 public:
  explicit Draft(SettingsStore& store)
      : store_(store), lock_(store.write_lock_), base_(store.snapshot()), next(*base_) {}

  const Settings& base() const { return *base_; }
  void commit() { store_.commit(std::move(next)); }
  // One undo step for this edit: the timetable parts before it and as it leaves them.
  void commit_undoable(std::string_view what) {
    UndoStep step{std::string(what), parts_of(*base_), parts_of(next), std::nullopt};
    store_.commit(std::move(next), UndoChange::push, std::move(step));
  }

 private:
  SettingsStore& store_;
  std::lock_guard<std::mutex> lock_;
  std::shared_ptr<const Settings> base_;

 public:
  Settings next;
};

}  // namespace veltano
