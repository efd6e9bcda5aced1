// The part of the file helpers that is the same everywhere: the names of temporaries.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <type_traits>

#include "app/base/fileio.h"

namespace veltano {

namespace {

// Of a long file name only this much starts the temporary's, so that the longer name still
// fits the file system's limit for one name (255 on the common ones).
constexpr std::size_t NAME_KEPT = 120;

// `name` cut to NAME_KEPT units, never inside a character. A template, so that only the branch
// of this platform's kind of name is compiled.
template <class Name>
Name shortened(Name name) {
  if (name.size() <= NAME_KEPT) return name;
  name.resize(NAME_KEPT);
  using Unit = typename Name::value_type;
  if constexpr (std::is_same_v<Unit, char>) {
    // UTF-8: the continuation bytes at the end, and the lead byte they belong to.
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
      name.pop_back();
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  } else {
    // UTF-16: a high surrogate whose pair was cut off.
    if (!name.empty() && name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();
  }
  return name;
}

}  // namespace

std::filesystem::path temporary_name_beside(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  static std::mutex random_lock;
  static std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::uint64_t noise;
  {
    std::lock_guard<std::mutex> g(random_lock);
    noise = random();
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, ".%lu-%llu-%08llx.tmp",
                static_cast<unsigned long>(this_process_id()),
                static_cast<unsigned long long>(counter.fetch_add(1) + 1),
                static_cast<unsigned long long>(noise & 0xffffffffu));
  std::filesystem::path name = target.parent_path() / shortened(target.filename().native());
  name += tail;
  return name;
}

}  // namespace veltano
