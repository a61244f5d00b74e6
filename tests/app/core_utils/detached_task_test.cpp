/*
 * Checks what becomes of an exception that ends a task nobody awaits. An ExpectedFailure has to
 * leave one warning and no crash record, while a plain runtime_error has to leave the reverse. The
 * fixture supplies initialized preferences and a sink that collects log lines; both tests hand a
 * task to spawnDetached and then count those lines. The second test takes its failure from a
 * schedule edit made with the disk filled.
 */
#include "app/core/utils/detached_task.h"

#include <functional>
#include <stdexcept>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/utils/expected_failure.h"
#include "support/full_disk.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

using namespace quorvel;

namespace {

constexpr const char* kStopped = "Stopped after a reported failure";

// The co_return makes this a coroutine, so what fail throws is stored in the returned task instead
// of leaving the call. Taking fail by value gives the coroutine frame its own copy.
QCoro::Task<void> throwing(std::function<void()> fail) {
  fail();
  co_return;
}

class DetachedTaskTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    // With the file log closed its lines, a crash record among them, reach the sink's console.
    ASSERT_FALSE(FileLogService::instance().isInitialized());
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
  }
  void TearDown() override {
    PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
  int crashRecords() const { return sink.countConsoleStartingWith("[CRASH] Uncaught exception in the main program"); }
  qvtest::RecordingLogSink sink;
};

TEST_F(DetachedTaskTest, AnExpectedFailureEndsTheTaskWithAWarningAndAnythingElseIsACrashRecord) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    int crashes;
    int warnings;
  };
  const Case cases[] = {
      {"expected", [] { throw ExpectedFailure("the operator was told"); }, 0, 1},
      {"a fault", [] { throw std::runtime_error("boom"); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink.clear();
    // The counts are read straight after this call without draining events, so the failure has to
    // be reported before spawnDetached returns.
    spawnDetached(throwing(c.fail), "a task");
    EXPECT_EQ(crashRecords(), c.crashes);
    EXPECT_EQ(sink.count(kStopped), c.warnings);
    if (c.warnings > 0) {
      const auto line = sink.last(kStopped);
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(line->level, qv::LogLevel::warning);
      ASSERT_NE(line->data.find("task"), nullptr);
      EXPECT_EQ(line->data.find("task")->asString(), "a task");
    }
  }
}

// The main screen starts schedule edits it does not await (MIDI learn, a scene's content): on a
// full disk the edit is undone and the operator told by the schedule service; the task ends there.
TEST_F(DetachedTaskTest, AScheduleEditThatCannotBeSavedIsNoCrash) {
  ScheduleService service(clock, PreferencesService::instance());
  qvtest::runTask(service.initialize());
  int told = 0;
  const qv::Subscription failures = service.saveFailureStream([&](const std::string&) { ++told; });
  // Filled only once initialize has finished, so the one failure counted in told belongs to the
  // edit below.
  qvtest::fillTheDisk();

  const DaySchedule edited = DaySchedule::defaultSchedule(DayType::everyDay, "Edited");
  spawnDetached(service.updateDaySchedule(edited), "store an edit");
  ASSERT_TRUE(qvtest::waitFor([&] { return told == 1; }));
  EXPECT_EQ(crashRecords(), 0);
  EXPECT_EQ(sink.count(kStopped), 1);
  EXPECT_NE(service.combinedSchedule().timeOfDaySchedule.getScheduleForDay(DayType::everyDay).scenes.front().name,
            "Edited")
      << "undone";
}

}  // namespace
