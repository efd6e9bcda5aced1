// Fuzzes the holiday cache loader: any file content loads without a failure, and what loaded
// writes and reads back as the same ranges, in the same order, with the same time stamp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/base/fileio.h"
#include "app/holidays/dates.h"
#include "app/holidays/store.h"
#include "fuzz_support.h"

using namespace veltano;
using namespace veltano::fuzz;

namespace {

Json no_network(const std::string&) { throw FetchError(FetchErrorKind::network, "offline"); }

LocalTime fixed_now() {
  using namespace std::chrono;
  return at_time(year_month_day{2024y / September / 2}, 7, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dir = scratch_dir() / "cache";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  const auto file = dir / "holidays_cache.json";
  write_file(file, as_text(data, size));

  HolidayStore store(file, no_network, fixed_now);
  const auto ranges = store.ranges();
  const auto stamp = store.updated_at();
  for (const auto& r : ranges) {
    FUZZ_CHECK(r.start.ok() && r.end.ok(), "a loaded date does not exist");
    FUZZ_CHECK(parse_date(date_text(r.start)) == r.start, "start does not read back");
    FUZZ_CHECK(source_from_text(source_text(r.source)) == r.source, "a source does not read back");
  }
  // The questions the program asks of a loaded store must not fail either.
  (void)store.is_off_day(date_of(fixed_now()), {"2024-09-02"}, {});
  (void)store.upcoming({"2024-13-45", "2024-09-03"}, 500);
  (void)store.updated_label();

  store.save_cache();
  HolidayStore reread(file, no_network, fixed_now);
  FUZZ_CHECK(reread.ranges() == ranges, "ranges do not survive a write and a load");
  FUZZ_CHECK(reread.updated_at() == stamp, "time stamp does not survive a write and a load");
  return 0;
}
