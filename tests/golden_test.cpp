// Golden files written by the program as it stood before its core was retyped: for each settings
// file in tests/fixtures/golden/in, the file the store writes and the state document the page
// gets at a fixed clock; and one sequence of actions with every reply. The core must reproduce
// every byte. VELTANO_WRITE_GOLDEN=1 writes them afresh (only ever on purpose, with a reason).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "app/base/json.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

namespace fs = std::filesystem;

fs::path golden_dir() { return testing::source_dir() / "tests" / "fixtures" / "golden"; }

bool writing() { return env_var("VELTANO_WRITE_GOLDEN").value_or("") == "1"; }

// Line ends of the platform's file form are not part of what the golden files pin down.
std::string lf(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Nor is the build's version (state_test checks it): the state documents carry a slot for it,
// so a new version needs no new golden files.
std::string version_slot(std::string s) {
  const std::string built = "\"version\":\"" + std::string(APP_VERSION) + "\"";
  const std::string slot = "\"version\":\"@VERSION@\"";
  for (size_t at = s.find(built); at != std::string::npos; at = s.find(built, at + slot.size()))
    s.replace(at, built.size(), slot);
  return s;
}

void check_or_write(const fs::path& golden, const std::string& actual) {
  const std::string form = version_slot(lf(actual));
  if (writing()) {
    testing::write_bytes(golden, form);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden;
  EXPECT_EQ(form, testing::read_bytes(golden)) << "differs from " << golden.filename();
}

Json cache_ranges() {
  auto r = [](const char* s, const char* e, const char* summary, const char* source) {
    return Json::object({{"start", s}, {"end", e}, {"summary", summary}, {"source", source}});
  };
  return Json::array({r("2024-09-03", "2024-09-03", "יום עיון", "vacation"),
                      r("2024-10-02", "2024-10-04", "ראש השנה", "hebcal"),
                      r("2024-10-03", "2024-10-04", "ראש השנה", "hebcal"),
                      r("2024-12-25", "2025-01-02", "חופשת חנוכה", "vacation"),
                      r("2024-12-26", "2024-12-26", "חנוכה", "hebcal"),
                      r("2023-01-01", "2023-01-02", "עבר", "vacation")});
}

class GoldenTest : public testing::ControllerTest {
 protected:
  fs::path config_file() { return data_dir() / "config.json"; }

  void start(const std::string& input_bytes) {
    install_default_bell();
    write_cache(cache_ranges());
    if (!input_bytes.empty()) testing::write_bytes(config_file(), input_bytes);
    make();
  }
};

std::vector<fs::path> inputs() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(golden_dir() / "in")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(GoldenTest, EachSettingsFileIsStoredAndShownAsBefore) {
  std::vector<std::pair<std::string, std::string>> cases = {{"defaults", ""}};
  for (const auto& p : inputs()) cases.emplace_back(path_to_utf8(p.stem()), testing::read_bytes(p));
  ASSERT_GT(cases.size(), 10u);
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    start(bytes);
    // A usable file is read, not rewritten; an unusable one is kept aside.
    std::string loaded = testing::read_bytes(config_file());
    bool kept_aside = fs::exists(config->broken_path());
    if (kept_aside) {
      EXPECT_EQ(testing::read_bytes(config->broken_path()), bytes);
    } else if (!bytes.empty()) {
      EXPECT_EQ(loaded, bytes);
    }
    config->save();
    check_or_write(golden_dir() / "out" / (name + ".config.json"),
                   testing::read_bytes(config_file()));
    // The page's text is the value's dump, and both are as before.
    const std::string text = window->controller().state_text();
    EXPECT_EQ(text, dump_json_compact(window->controller().build_state()));
    check_or_write(golden_dir() / "out" / (name + ".state.json"), text + "\n");
    TearDown();
    SetUp();
  }
}

TEST_F(GoldenTest, ASequenceOfActionsAnswersAndStoresAsBefore) {
  start(testing::read_bytes(golden_dir() / "in" / "unknown_members.json"));
  const Json steps = Json::parse(testing::read_bytes(golden_dir() / "actions.json"));
  std::string replies;
  for (const Json& step : steps) replies += dump_json_compact(act(step)) + "\n";
  check_or_write(golden_dir() / "out" / "actions.replies.jsonl", replies);
  check_or_write(golden_dir() / "out" / "actions.config.json", testing::read_bytes(config_file()));
}

}  // namespace
}  // namespace veltano
