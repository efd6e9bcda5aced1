// What the holiday store asks of the settings: the school's calendar, its moved days and its
// vacation feed, read from one snapshot.
#pragma once

#include "app/holidays/store.h"
#include "app/settings/settings.h"

namespace veltano {

// An unknown calendar text reads as the default calendar; a moved day whose date does not read
// is passed over.
SchoolChoice school_choice(const Settings& s);

}  // namespace veltano
