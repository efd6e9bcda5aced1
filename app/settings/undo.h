// The undo merge: how SettingsStore::undo puts back what an undoable edit changed while keeping
// what later edits changed since. Plain functions on records; the store holds the steps and the
// lock.
#pragma once

#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "app/settings/store.h"

namespace veltano {

// The members an import (or a change undone as one) changed from `before` to `after` go back in
// `s`, each unless it changed again since; this computer's own switches are not among them.
void undo_import(Settings& s, const Settings& before, const Settings& after);
// The timetable parts an edit changed from `before` to `after` go back in `s`, each unless it
// changed again since. The ids of the profiles whose names it put back, in their old order.
std::vector<std::string> undo_into(Settings& s, const TimetableParts& before,
                                   const TimetableParts& after);
// `s` normalised after an undo, the profiles of `named_back` yielding their names to those that
// hold them now; the profiles' order as the undo left it.
Settings normalised_after_undo(Settings s, const std::vector<std::string>& named_back);

}  // namespace veltano
