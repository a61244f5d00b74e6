// Shared fixture of the live-state tests: a fresh settings store and a display service whose
// display list the test sets through a faked display plug-in.
#pragma once

#include <string>
#include <vector>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "support/display_reply.h"
#include "support/qv_test.h"

namespace livestate {

struct FakeDisplay {
  std::string id;
  bool primary = false;
};

class LiveStateTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    quorvel::PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
  }
  void TearDown() override {
    quorvel::PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
  static quorvel::PreferencesService& prefs() { return quorvel::PreferencesService::instance(); }

  // Displays side by side from left to right, in the given order.
  void setDisplays(const std::vector<FakeDisplay>& list) {
    std::vector<qvtest::DisplayEntry> entries;
    for (const auto& d : list) entries.push_back({d.id, d.id, d.primary});
    host.answer("getAllDisplays", qv::MethodResponse::success(qvtest::sideBySideDisplays(entries)));
    qvtest::runTask(displays.refresh());
    ASSERT_EQ(displays.displays().size(), list.size());
  }

  qv::Messenger messenger;
  qvtest::RecordingChannel host{messenger.host(), quorvel::kDisplayChannel};
  quorvel::DisplayService displays{messenger.app()};
};

}  // namespace livestate
