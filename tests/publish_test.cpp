// Publishing to the share: what a publish may replace, the numbered document a follower reads,
// and the publish of every committed change by itself, ticked by the test (no thread, no sleep).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/fileio.h"
#include "app/base/unicode.h"
#include "app/services/follow.h"
#include "app/services/publish.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano::testing {
namespace {

using namespace std::chrono;

class PublishTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    share = root / "share";
    std::filesystem::create_directories(share);
    target = share / "merovin-settings.json";
    office = std::make_unique<SettingsStore>(root / "office" / "config.json");
    publisher = make_publisher();
  }
  void TearDown() override {
    publisher.reset();
    office.reset();
    Sandbox::TearDown();
  }

  std::unique_ptr<SettingsPublisher> make_publisher() {
    PublishSeams s;
    s.clock = [this] { return now; };
    s.computer_name = [] { return std::string("OFFICE-PC"); };
    s.new_office_id = [this] { return "office-" + std::to_string(++ids_made); };
    return std::make_unique<SettingsPublisher>(*office, s);
  }

  std::string path() const { return path_to_utf8(target); }
  Json shared() const { return parse_json(read_file(target, 1 << 24)); }
  long long shared_sequence() const {
    return std::filesystem::exists(target) ? shared()["publication"]["sequence"].get<long long>()
                                           : 0;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) publisher->tick();
  }

  LocalTime now = at_time(year_month_day{2024y / September / 2}, 7, 30);
  std::filesystem::path share, target;
  std::unique_ptr<SettingsStore> office;
  std::unique_ptr<SettingsPublisher> publisher;
  int ids_made = 0;
};

TEST_F(PublishTest, TheFileSaysWhereItComesFromAndAnOlderFollowerStillReadsIt) {
  office->add_time(TimetableRef{1}, "08:00");
  ASSERT_EQ(publisher->publish_to(path()), PublishFault::none);
  const Json doc = shared();
  // Appended after every member a follower of an earlier version reads.
  EXPECT_EQ(doc.back(), parse_json(R"({"office":"office-1","computer":"OFFICE-PC",)"
                                   R"("at":"2024-09-02T07:30:00","sequence":1})"));
  auto last = doc.end();
  EXPECT_EQ((--last).key(), "publication");
  FollowProblem why = FollowProblem::none;
  const auto record = followed_record(read_file(target, 1 << 24), why);
  ASSERT_TRUE(record) << static_cast<int>(why);
  EXPECT_EQ(record->day(1).times.size(), 1u);
  // This computer's own counters are no follower's business.
  EXPECT_FALSE(doc.contains("office_id"));
  EXPECT_FALSE(doc.contains("publish_sequence"));

  // The identity is made once and kept, each publish numbered one more, and both written at the
  // end of config.json.
  now += minutes(2);
  ASSERT_EQ(publisher->publish_to(path()), PublishFault::none);
  EXPECT_EQ(shared()["publication"]["office"], "office-1");
  EXPECT_EQ(shared()["publication"]["sequence"], 2);
  EXPECT_EQ(shared()["publication"]["at"], "2024-09-02T07:32:00");
  const Json config = parse_json(read_file(office->path, 1 << 24));
  auto key = config.end();
  EXPECT_EQ((--key).key(), "publish_sequence");
  EXPECT_EQ(key.value(), 2);
  EXPECT_EQ((--key).key(), "office_id");
  EXPECT_EQ(key.value(), "office-1");
  EXPECT_EQ(ids_made, 1);
  // A restart reads them back, and a backup restored keeps this computer's own.
  SettingsStore again(office->path);
  again.load();
  EXPECT_EQ(again.settings().office_id, "office-1");
  EXPECT_EQ(again.settings().publish_sequence, 2);
  Json backup = config;
  backup["office_id"] = "someone-else";
  backup["publish_sequence"] = 1;
  office->import_settings(backup, "שוחזר");
  EXPECT_EQ(office->settings().office_id, "office-1");
  EXPECT_EQ(office->settings().publish_sequence, 2);
}

TEST_F(PublishTest, OnlyAFileThatIsAbsentOrASettingsDocumentIsReplaced) {
  struct Case {
    const char* name;
    std::function<void()> make_target;
    PublishFault fault;
  };
  const Case cases[] = {
      {"absent", [] {}, PublishFault::none},
      {"another office's settings file",
       [&] { write_bytes(target, R"({"schedule":{},"enabled_days":{},"publication":{}})"); },
       PublishFault::none},
      {"an older program's settings file", [&] { write_bytes(target, R"({"volume":0.5})"); },
       PublishFault::none},
      {"a letter", [&] { write_bytes(target, "Dear parents,\n"); }, PublishFault::not_settings},
      {"an empty file", [&] { write_bytes(target, ""); }, PublishFault::not_settings},
      {"JSON of another kind", [&] { write_bytes(target, R"({"ranges":[]})"); },
       PublishFault::not_settings},
      {"a list", [&] { write_bytes(target, "[1,2,3]"); }, PublishFault::not_settings},
      {"a folder", [&] { std::filesystem::create_directories(target / "inside"); },
       PublishFault::not_settings},
      {"too big to be one",
       [&] { write_bytes(target, "{\"volume\":1" + std::string(FOLLOW_MAX_BYTES, ' ') + "}"); },
       PublishFault::not_settings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    c.make_target();
    const bool was_there = std::filesystem::exists(target);
    const std::string before =
        std::filesystem::is_regular_file(target) ? read_file(target, 1 << 24) : std::string();
    const long long numbered = office->settings().publish_sequence;
    EXPECT_EQ(publisher->publish_to(path()), c.fault);
    if (c.fault == PublishFault::none) {
      EXPECT_EQ(shared()["publication"]["sequence"], numbered + 1);
      EXPECT_EQ(office->settings().publish_settings_to, path());
    } else {
      // Left exactly as it was, nothing numbered, nothing remembered.
      EXPECT_EQ(std::filesystem::exists(target), was_there);
      if (std::filesystem::is_regular_file(target)) {
        EXPECT_EQ(read_file(target, 1 << 24), before);
      }
      EXPECT_EQ(office->settings().publish_sequence, numbered);
      EXPECT_EQ(publisher->status().failed_to, path());
      EXPECT_EQ(publisher->status().fault, c.fault);
    }
    EXPECT_FALSE(std::filesystem::exists(share / "merovin-settings.json.tmp"));
  }
}

TEST_F(PublishTest, EveryCommittedChangeIsPublishedByItselfOneWriteForABurst) {
  ASSERT_EQ(publisher->publish_to(path()), PublishFault::none);
  ASSERT_EQ(shared_sequence(), 1);
  // Nothing changed (the publish's own numbering included): nothing written.
  ticks(PUBLISH_LATEST_TICKS + 2);
  EXPECT_EQ(shared_sequence(), 1);

  // Three edits between two ticks, then a tick that finds the record still: one write.
  office->add_time(TimetableRef{1}, "08:00");
  office->add_time(TimetableRef{1}, "08:45");
  ticks(1);
  office->add_time(TimetableRef{1}, "09:30");
  ticks(1);
  EXPECT_EQ(shared_sequence(), 1);
  ticks(1);
  EXPECT_EQ(shared_sequence(), 2);
  EXPECT_EQ(shared()["schedule"]["monday"].size(), 3u);
  ticks(PUBLISH_LATEST_TICKS + 2);
  EXPECT_EQ(shared_sequence(), 2);

  // Edits that go on at every tick are published all the same, PUBLISH_LATEST_TICKS ticks after
  // the first one.
  for (int i = 1; i <= PUBLISH_LATEST_TICKS; ++i) {
    SCOPED_TRACE(i);
    office->add_time(TimetableRef{2}, "10:0" + std::to_string(i));
    EXPECT_EQ(shared_sequence(), 2);
    ticks(1);
  }
  EXPECT_EQ(shared_sequence(), 3);
  EXPECT_EQ(shared()["schedule"]["tuesday"].size(), static_cast<size_t>(PUBLISH_LATEST_TICKS));

  // A change of anything published counts, not only the timetable.
  office->update([](Settings& s) { s.paused = true; });
  ticks(2);
  EXPECT_EQ(shared_sequence(), 4);
  EXPECT_EQ(shared()["paused"], true);
}

TEST_F(PublishTest, AfterARestartTheFirstLookComparesWithTheFileThere) {
  office->add_time(TimetableRef{1}, "08:00");
  ASSERT_EQ(publisher->publish_to(path()), PublishFault::none);
  // The same record: the file there is this record already.
  publisher = make_publisher();
  ticks(PUBLISH_LATEST_TICKS + 1);
  EXPECT_EQ(shared_sequence(), 1);

  // A change the earlier run had no time to publish (killed inside the burst) goes out now.
  publisher.reset();
  office->add_time(TimetableRef{1}, "09:00");
  publisher = make_publisher();
  ticks(2);
  EXPECT_EQ(shared_sequence(), 2);
  EXPECT_EQ(shared()["schedule"]["monday"].size(), 2u);

  // So does a share whose file someone else replaced meanwhile.
  publisher.reset();
  write_bytes(target, R"({"schedule":{},"enabled_days":{}})");
  publisher = make_publisher();
  ticks(2);
  EXPECT_EQ(shared_sequence(), 3);

  // No path, nothing published; clearing it stops the publishing.
  office->update([](Settings& s) { s.publish_settings_to.clear(); });
  office->add_time(TimetableRef{1}, "10:00");
  ticks(PUBLISH_LATEST_TICKS + 1);
  EXPECT_EQ(shared_sequence(), 3);
}

TEST(Publication, AFilesPublicationCountsOnlyInItsOwnForm) {
  struct Case {
    const char* json;
    std::optional<Publication> want;
  };
  const Case cases[] = {
      {R"({"office":"a1-B2","computer":"OFFICE-PC","at":"2024-09-02T07:30:00","sequence":7})",
       Publication{"a1-B2", "OFFICE-PC", "2024-09-02T07:30:00", 7}},
      {R"({"office":"a1","sequence":0})", Publication{"a1", "", "", 0}},
      // What only people read is cleaned: no control characters, nothing that turns the
      // sentence around it, at most a name's length; a time of another form is no time.
      {"{\"office\":\"a1\",\"computer\":\"EVIL\\u202e\\u2066CP\\n\",\"sequence\":1}",
       Publication{"a1", "EVILCP", "", 1}},
      {R"({"office":"a1","computer":"0123456789012345678901234567890123456789XYZ","sequence":1})",
       Publication{"a1", "0123456789012345678901234567890123456789", "", 1}},
      {R"({"office":"a1","at":"2024-02-30T07:00:00","sequence":1})", Publication{"a1", "", "", 1}},
      {R"({"office":"a1","at":"yesterday","sequence":1})", Publication{"a1", "", "", 1}},
      // An office that cannot be told from another, or a number that is none: no publication.
      {R"({"sequence":1})", std::nullopt},
      {R"({"office":"","sequence":1})", std::nullopt},
      {R"({"office":"a b","sequence":1})", std::nullopt},
      {R"({"office":"../x","sequence":1})", std::nullopt},
      {R"({"office":"a1"})", std::nullopt},
      {R"({"office":"a1","sequence":"9"})", std::nullopt},
      {R"({"office":"a1","sequence":-1})", std::nullopt},
      {R"({"office":"a1","sequence":1.5})", std::nullopt},
      {R"(["a1",1])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(publication_from_json(parse_json(c.json)), c.want);
  }
  const std::string long_id(MAX_OFFICE_ID_CHARS + 1, 'a');
  EXPECT_FALSE(publication_from_json(Json{{"office", long_id}, {"sequence", 1}}));
  EXPECT_TRUE(publication_from_json(Json{{"office", long_id.substr(1)}, {"sequence", 1}}));
}

}  // namespace
}  // namespace veltano::testing
