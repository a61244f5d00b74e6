// Shared fixture of the live-state tests: a fresh settings store and a display service whose
// display list the test sets through a faked display plug-in.
#pragma once

#include <string>
#include <vector>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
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
    qv::ValueList entries;
    double left = 0;
    for (const auto& d : list) {
      auto rect = [&](double bottom) {
        qv::ValueMap r;
        r["left"] = qv::Value(left);
        r["top"] = qv::Value(0.0);
        r["right"] = qv::Value(left + 1920);
        r["bottom"] = qv::Value(bottom);
        return qv::Value(std::move(r));
      };
      qv::ValueMap e;
      e["id"] = qv::Value(d.id);
      e["name"] = qv::Value(d.id);
      e["isPrimary"] = qv::Value(d.primary);
      e["bounds"] = rect(1080);
      e["workArea"] = rect(1040);
      e["scaleFactor"] = qv::Value(1.0);
      e["dpi"] = qv::Value(int32_t{96});
      entries.push_back(qv::Value(std::move(e)));
      left += 1920;
    }
    qv::ValueMap reply;
    reply["displays"] = qv::Value(std::move(entries));
    host.answer("getAllDisplays", qv::MethodResponse::success(qv::Value(std::move(reply))));
    qvtest::runTask(displays.refresh());
    ASSERT_EQ(displays.displays().size(), list.size());
  }

  qv::Messenger messenger;
  qvtest::RecordingChannel host{messenger.host(), quorvel::kDisplayChannel};
  quorvel::DisplayService displays{messenger.app()};
};

}  // namespace livestate
