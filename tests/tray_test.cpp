// The tray menu's entries and the icon's life cycle as every edition sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/desktop/tray.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

class Tray : public testing::Sandbox {
 protected:
  std::unique_ptr<TrayIcon> make_tray() {
    return std::make_unique<TrayIcon>([this] { ++shows; }, [this] { ++toggles; },
                                      [this] { ++rings; }, [this] { ++quits; },
                                      [this] { return paused.load(); });
  }
  std::atomic<int> shows{0}, toggles{0}, rings{0}, quits{0};
  std::atomic<bool> paused{false};
};

TEST_F(Tray, MenuEntriesFollowThePauseSettingAndCallTheirOwnCallback) {
  auto tray = make_tray();
  struct Case {
    bool paused;
    const char* second;
  };
  for (const Case& c :
       {Case{false, "השהה צלצולים"}, Case{true, "חדש צלצולים"}, Case{false, "השהה צלצולים"}}) {
    SCOPED_TRACE(c.paused ? "paused" : "ringing");
    paused = c.paused;  // as the control page would change it between two builds
    auto items = tray->menu_items();
    ASSERT_EQ(items.size(), 5u);
    const std::string labels[] = {"פתח", c.second, "צלצל עכשיו", "", "יציאה"};
    for (std::size_t k = 0; k < 5; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(items[k].label, labels[k]);
      EXPECT_EQ(items[k].is_default, k == 0);
      EXPECT_EQ(items[k].separator, k == 3);
      EXPECT_EQ(static_cast<bool>(items[k].action), k != 3);
    }
  }

  auto items = tray->menu_items();
  struct Run {
    std::size_t entry;
    std::atomic<int>* counter;
  };
  for (const Run& r : {Run{0, &shows}, Run{1, &toggles}, Run{2, &rings}, Run{4, &quits}}) {
    SCOPED_TRACE(items[r.entry].label);
    int counts_before = shows + toggles + rings + quits;
    int before = *r.counter;
    items[r.entry].action();
    EXPECT_EQ(*r.counter, before + 1);
    EXPECT_EQ(shows + toggles + rings + quits, counts_before + 1) << "another callback ran";
  }
}

TEST_F(Tray, AnUnreadablePictureFailsTheConstructor) {
  testing::write_bytes(resources / "assets" / "icon.png", "not a picture");
  EXPECT_THROW(make_tray(), std::runtime_error);
  std::filesystem::remove(resources / "assets" / "icon.png");
  EXPECT_NO_THROW(make_tray()) << "a missing picture is drawn instead";
}

TEST_F(Tray, StopAndUpdateMenuNeverFail) {
  {
    auto never_started = make_tray();
    never_started->stop();
    never_started->update_menu();
    never_started->start();  // a stopped icon stays stopped
    EXPECT_EQ(never_started->native_window(), nullptr);
  }
  auto tray = make_tray();
  tray->start();
  std::thread other([&] {
    for (int k = 0; k < 20; ++k) {
      paused = k % 2 == 0;
      tray->update_menu();
    }
  });
  other.join();
  tray->is_paused = []() -> bool { throw std::runtime_error("settings unreadable"); };
  EXPECT_NO_THROW(tray->update_menu());
  tray->stop();
  tray->stop();
  tray->update_menu();
  EXPECT_EQ(tray->native_window(), nullptr);
}

}  // namespace
}  // namespace veltano
