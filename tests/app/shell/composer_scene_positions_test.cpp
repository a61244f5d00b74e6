// A show written for four displays, opened on a machine with one: starting, selecting each scene,
// going live and importing the show again keep every position of every scene; loading a scene
// writes only the files' sizes and hashes into it.
#include <QtGui/QImage>

#include "app/core/models/interval_schedule.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "support/shell/composer_harness.h"

namespace {

using namespace shelltest;

constexpr int kPositions = 4;

class ComposerScenePositions : public ComposerHarness {
 protected:
  void SetUp() override {
    hostDisplays = {{"only", "only", true}};
    ComposerHarness::SetUp();
    windowHost->answer("bringToForeground", qv::MethodResponse::success(qv::Value(true)));
    windowHost->answer("isInForeground", qv::MethodResponse::success(qv::Value(true)));
    QDir().mkpath(root() + "/show");
    for (int n = 0; n < kPositions; ++n) pictures.push_back(picture(n));
  }

  std::string picture(int n) {
    const QString path = root() + QString("/show/p%1.png").arg(n);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(n * 60, 200, 200));
    EXPECT_TRUE(image.save(path));
    return path.toStdString();
  }

  // Every position holds a picture (mirrored scenes: positions 0 and 1, as written on a machine
  // whose second display had other content); audio flags differ per position.
  template <typename Scene>
  void fill(Scene& s, DisplayMode mode) {
    s.displayMode = mode;
    const int count = mode == DisplayMode::independent ? kPositions : 2;
    for (int n = 0; n < count; ++n) {
      s.contentItems.set(n, MediaItem::fromPath(pictures[static_cast<size_t>(n)]));
      s.audioEnabled.set(n, n % 2 == 1);
    }
  }

  CombinedSchedule fourDisplayShow(ScheduleMode active) {
    CombinedSchedule c = CombinedSchedule::defaultSchedule("All Day", "Scene 1");
    DaySchedule every = DaySchedule::defaultSchedule(DayType::everyDay);
    ScheduleScene morning = ScheduleScene::allDay("Morning");
    morning.id = "tod-ind";
    morning.endMinutes = 720;
    fill(morning, DisplayMode::independent);
    ScheduleScene evening = ScheduleScene::allDay("Evening");
    evening.id = "tod-mir";
    evening.startMinutes = 720;
    fill(evening, DisplayMode::mirrored);
    every.scenes = {morning, evening};
    IntervalSchedule interval = c.intervalSchedule;
    IntervalScene one = IntervalScene::defaultScene("One");
    one.id = "iv-ind";
    fill(one, DisplayMode::independent);
    IntervalScene two = IntervalScene::defaultScene("Two");
    two.id = "iv-mir";
    fill(two, DisplayMode::spanned);
    interval.scenes = {one, two};
    return c.copyWith({.activeMode = active,
                       .timeOfDaySchedule = c.timeOfDaySchedule.updateDaySchedule(every),
                       .intervalSchedule = interval});
  }

  const ContentItems& storedItems(const std::string& id) {
    const CombinedSchedule& c = schedule->combinedSchedule();
    if (const IntervalScene* s = c.intervalSchedule.findScene(id)) return s->contentItems;
    for (const auto& [type, day] : c.timeOfDaySchedule.daySchedules)
      for (const auto& s : day.scenes)
        if (s.id == id) return s.contentItems;
    throw std::runtime_error("no scene " + id);
  }
  const AudioEnabledMap& storedAudio(const std::string& id) {
    const CombinedSchedule& c = schedule->combinedSchedule();
    if (const IntervalScene* s = c.intervalSchedule.findScene(id)) return s->audioEnabled;
    for (const auto& [type, day] : c.timeOfDaySchedule.daySchedules)
      for (const auto& s : day.scenes)
        if (s.id == id) return s.audioEnabled;
    throw std::runtime_error("no scene " + id);
  }

  // Waits until the scene's first item carries its hash: the load's hash step has been stored.
  bool hashed(const std::string& id) {
    return qvtest::waitFor([&]() {
      settle(10);
      const auto* item = storedItems(id).find(0);
      return item && *item && (*item)->fileHash.has_value();
    });
  }

  // The scene still holds what the show file gave it, position by position, and the items that
  // were hashed kept their paths.
  void expectIntact(const std::string& id, int count, const std::string& when) {
    const ContentItems& items = storedItems(id);
    for (int n = 0; n < count; ++n) {
      const auto* item = items.find(n);
      ASSERT_TRUE(item && *item) << id << " lost position " << n << " " << when;
      EXPECT_EQ((*item)->path, pictures[static_cast<size_t>(n)]) << id << " position " << n << " " << when;
      const bool* audio = storedAudio(id).find(n);
      ASSERT_NE(audio, nullptr) << id << " lost the audio flag of position " << n << " " << when;
      EXPECT_EQ(*audio, n % 2 == 1) << id << " position " << n << " " << when;
    }
  }
  void expectAllIntact(const std::string& when) {
    expectIntact("tod-ind", kPositions, when);
    expectIntact("tod-mir", 2, when);
    expectIntact("iv-ind", kPositions, when);
    expectIntact("iv-mir", 2, when);
  }

  template <typename Scene>
  Scene find(const std::vector<Scene>& scenes, const std::string& id) {
    for (const auto& s : scenes)
      if (s.id == id) return s;
    throw std::runtime_error("no scene " + id);
  }

  std::vector<std::string> pictures;
};

TEST_F(ComposerScenePositions, AShowForFourDisplaysKeepsEveryPositionOnOneDisplay) {
  prefs().setString("schedule_data", fourDisplayShow(ScheduleMode::timeOfDay).toJsonText());
  prefs().setString(prefkeys::kSelectedScheduleSceneId, "tod-ind");
  startScreen();
  ASSERT_TRUE(hashed("tod-ind")) << "the start-up load never recorded the first file's hash";
  expectAllIntact("after start");
  // The editor shows only the connected display's content.
  EXPECT_EQ(app->playback.state().contentItems.size(), 1u);

  // Selecting each scene of both schedules loads it; each load records its hashes only.
  const auto day = [this]() {
    return schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes;
  };
  state->_onScheduleSceneSelected(find(day(), "tod-mir"));
  ASSERT_TRUE(hashed("tod-mir"));
  expectAllIntact("after selecting the mirrored scene");
  runOnVirtualTime(schedule->setScheduleMode(ScheduleMode::interval));
  for (const std::string id : {"iv-ind", "iv-mir"}) {
    state->_onIntervalSceneSelected(find(schedule->combinedSchedule().intervalSchedule.scenes, id));
    ASSERT_TRUE(hashed(id)) << id;
    expectAllIntact("after selecting " + id);
  }

  // An edit on the one display changes position 0 and nothing beyond it.
  runOnVirtualTime(state->_loadContentForDisplay("only", MediaItem::fromPath(pictures[3]), true));
  const ContentItems& edited = storedItems("iv-mir");
  ASSERT_TRUE(edited.find(0) && *edited.find(0));
  EXPECT_EQ((*edited.find(0))->path, pictures[3]);
  ASSERT_TRUE(edited.find(1) && *edited.find(1)) << "the edit dropped the position of a display not connected";
  EXPECT_EQ((*edited.find(1))->path, pictures[1]);
}

TEST_F(ComposerScenePositions, GoingLiveAndImportingTheShowKeepEveryPosition) {
  CombinedSchedule show = fourDisplayShow(ScheduleMode::timeOfDay);
  prefs().setString("schedule_data", CombinedSchedule::defaultSchedule("All Day", "Scene 1").toJsonText());
  startScreen();

  // The show arrives as a configuration file, written on a machine with four displays.
  nlohmann::ordered_json doc = {
      {"formatVersion", 2}, {"appVersion", "1.2.3"}, {"exportDate", "2024-03-07T21:15:00.000"}};
  doc["configuration"]["combinedSchedule"] = show.toJson();
  const QString file = root() + "/show/show.qvl";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("QUORVEL", 8) + QByteArray::fromStdString(doc.dump(2)));
  }
  dialogs.fileAnswer = file;
  runOnVirtualTime(state->_importConfiguration());
  const auto& scenes = schedule->combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes;
  ASSERT_EQ(scenes.size(), 2u);
  ASSERT_TRUE(hashed(scenes.front().id)) << "the import's load never recorded the first file's hash";
  expectAllIntact("after the import");

  // Go Live on the time-of-day schedule (the evening scene is due on the test clock) and stop.
  state->_goLiveWithSchedule();
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(50);
    return app->liveDisplay.state().isLive;
  }));
  for (int i = 0; i < 40; ++i) settle(50);
  expectAllIntact("while live");
  runOnVirtualTime([](ComposerScreenState& s) -> QCoro::Task<void> { co_await s._stopLive(); }(*state));
  for (int i = 0; i < 40; ++i) settle(50);
  // The editor's item carries its hash once the last hash step has ended. The scene records it
  // only when that step ended after the stop: one that ended while the run was live (a busy
  // machine) wrote nothing, and none follows for an item already hashed.
  ASSERT_TRUE(qvtest::waitFor([&]() {
    settle(10);
    for (const auto& [id, item] : app->playback.state().contentItems)
      if (item && item->fileHash) return true;
    return false;
  })) << "the hash step of the scene shown after the stop never ended";
  expectAllIntact("after the stop");
}

}  // namespace
