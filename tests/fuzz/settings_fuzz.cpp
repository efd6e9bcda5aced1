// Fuzzes the settings normaliser and the settings loader: any JSON object normalises to a valid
// record that normalises to itself and survives its own file form; any file content loads.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/base/fileio.h"
#include "app/base/json.h"
#include "app/base/unicode.h"
#include "app/settings/settings.h"
#include "app/settings/store.h"
#include "fuzz_support.h"

using namespace veltano;
using namespace veltano::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = as_text(data, size);

  // The loader's rule for a usable file: an optional byte-order mark, UTF-8, a JSON object.
  std::string_view body = bytes;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  Json doc = is_valid_utf8(body) ? parse_or_discard(body) : Json(Json::value_t::discarded);
  const bool usable = !doc.is_discarded() && doc.is_object();

  const Json defaults = Json(Settings{});
  if (usable) {
    Json record = Json(doc.get<Settings>());
    check_record(record);
    FUZZ_CHECK(Json(record.get<Settings>()) == record, "normalising a normal record changes it");
    Json reread = parse_or_discard(dump_json_file(record, "\n"));
    FUZZ_CHECK(reread == record, "the file form does not read back to the record");
    // What the program writes it can always read whole: its own files are never refused.
    FUZZ_CHECK(unread_entries(record).count == 0, "the file form holds an entry it cannot read");
    const UnreadEntries unread = unread_entries(doc);
    FUZZ_CHECK(unread.listed.size() <= MAX_UNREAD_LISTED &&
                   unread.listed.size() == std::min(unread.count, MAX_UNREAD_LISTED),
               "the unread entries are not bounded");
  } else if (!doc.is_discarded()) {
    // Any other JSON value still normalises (as an empty object would).
    FUZZ_CHECK(Json(doc.get<Settings>()) == defaults, "a non-object is not the defaults");
  }

  const auto file = fresh_file("settings", "config.json");
  write_file(file, bytes);

  SettingsStore store(file);
  Json loaded = Json(store.settings());
  check_record(loaded);
  if (usable) {
    FUZZ_CHECK(loaded == Json(doc.get<Settings>()), "loaded record is not the normalised file");
    FUZZ_CHECK(read_file(file, SETTINGS_FILE_MAX_BYTES) == bytes,
               "a usable file was rewritten on load");
    FUZZ_CHECK(store.left_out().has_value() == (unread_entries(doc).count > 0),
               "entries left out at load are not told");
  } else {
    FUZZ_CHECK(loaded == defaults, "an unusable file did not give the defaults");
    FUZZ_CHECK(read_file(store.broken_path(), SETTINGS_FILE_MAX_BYTES) == bytes,
               "the unusable file was not kept aside");
    FUZZ_CHECK(parse_or_discard(read_file(file, SETTINGS_FILE_MAX_BYTES)) == defaults,
               "defaults not written");
  }
  // One change rewrites the file in normal form, and a second store reads the same record.
  store.update([](Settings& s) { s.paused = true; });
  SettingsStore again(file);
  FUZZ_CHECK(Json(again.settings()) == Json(store.settings()),
             "a saved record does not load back unchanged");
  return 0;
}
