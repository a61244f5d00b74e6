#include "app/core/services/schedule_configuration_environment.h"

#include <QtCore/QCoreApplication>

#include "app/core/services/schedule_service.h"
#include "engine/engine.h"
#include "support/config/config_test_support.h"
#include "support/live/live_state_fixture.h"

using namespace quorvel;

namespace {

// The program environment reads the process's display service, which lives on the current
// engine's channels; one engine for the whole test process gives it an inert host end.
void ensureEngine() {
  static qv::Engine* engine = qv::Engine::current() ? nullptr : new qv::Engine(qv::EngineRole::Main, {});
  (void)engine;
}

CombinedSchedule showWithCues(std::vector<std::string> names) {
  CombinedSchedule c = CombinedSchedule::defaultSchedule();
  c.activeMode = ScheduleMode::interval;
  c.intervalSchedule.scenes.clear();
  for (const auto& n : names) c.intervalSchedule.scenes.push_back(IntervalScene::defaultScene(n));
  return c;
}

std::vector<std::string> cueNames(const CombinedSchedule& c) {
  std::vector<std::string> out;
  for (const auto& s : c.intervalSchedule.scenes) out.push_back(s.name);
  return out;
}

class ScheduleConfigurationTest : public livestate::LiveStateTest {
 protected:
  void SetUp() override {
    livestate::LiveStateTest::SetUp();
    ensureEngine();
    QCoreApplication::setApplicationVersion("1.2.0");
  }
};

}  // namespace

TEST_F(ScheduleConfigurationTest, ExportReadsTheScheduleEngineAndImportReachesIt) {
  ScheduleService service(clock, prefs());
  qvtest::runTask(service.updateCombinedSchedule(showWithCues({"Doors", "Show", "Bows"})));
  ScheduleConfigurationEnvironment env(service);
  cfgtest::FakeFiles files;
  ConfigurationService config(env, files);

  const QString path = cfgtest::run(config.exportConfigurationToPath(root() + "/show.qvl"));
  const QByteArray bytes = cfgtest::readBytes(path);
  ASSERT_GT(bytes.size(), 8);
  const Json doc = Json::parse(bytes.mid(8).toStdString());
  const auto exported = CombinedSchedule::fromJson(doc.at("configuration").at("combinedSchedule"));
  EXPECT_EQ(cueNames(exported), (std::vector<std::string>{"Doors", "Show", "Bows"}));

  // Another show replaces it; importing the file brings the exported one back through the engine.
  qvtest::runTask(service.updateCombinedSchedule(showWithCues({"Rehearsal"})));
  qvtest::drainEvents();  // earlier change events are delivered before we listen
  std::vector<std::vector<std::string>> announced;
  auto sub = service.scheduleChangedStream([&](const CombinedSchedule& c) { announced.push_back(cueNames(c)); });
  const ImportResult r = cfgtest::run(config.importConfigurationFromPath(path));
  ASSERT_TRUE(r.success) << r.errorMessage.value_or("");
  qvtest::drainEvents();
  EXPECT_EQ(cueNames(service.combinedSchedule()), (std::vector<std::string>{"Doors", "Show", "Bows"}));
  EXPECT_EQ(service.combinedSchedule().activeMode, ScheduleMode::interval);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], (std::vector<std::string>{"Doors", "Show", "Bows"}));

  // Stored as well: the next start reads the imported show.
  ScheduleService restarted(clock, prefs());
  qvtest::runTask(restarted.initialize());
  EXPECT_EQ(cueNames(restarted.combinedSchedule()), (std::vector<std::string>{"Doors", "Show", "Bows"}));
}
