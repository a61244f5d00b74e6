/*
 * Checks the sync code's settings and log adapters against the process-wide preferences and sync
 * log services behind them. The tests write through one side and read through the other, so both
 * the key names and the stored kinds are pinned. Both services are singletons shared by the whole
 * test program, which is why the fixture resets them around each test.
 */
#include "app/core/sync/core_sync_adapters.h"

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/sync_log_service.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

using namespace quorvel;

namespace {

class CoreSyncAdaptersTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    // Both resets come before initialize(), so that preferences start from a new state and not
    // from what an earlier test left.
    PreferencesService::resetForTests();
    SyncLogService::resetForTests();
    PreferencesService::instance().initialize();
  }
  void TearDown() override {
    PreferencesService::resetForTests();
    SyncLogService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
};

TEST_F(CoreSyncAdaptersTest, SettingsReachTheStoreAndWrongKindsReadAsAbsent) {
  CoreSyncSettings s;
  sync_prefs::setLastServerInfo(s, "u-1", "Stage", "10.0.0.1");
  EXPECT_EQ(PreferencesService::instance().getString("last_server_uuid"), std::optional<std::string>("u-1"));
  EXPECT_TRUE(sync_prefs::hasLastServerInfo(s));
  PreferencesService::instance().setInt("network_sync_tolerance_ms", 80);
  EXPECT_EQ(sync_prefs::networkSyncToleranceMs(s), 80);
  // An int under a key that is read as text counts as no value, so the default "none" comes back.
  PreferencesService::instance().setInt("network_sync_mode", 3);  // wrong kind
  EXPECT_EQ(sync_prefs::networkSyncMode(s), "none");
  PreferencesService::instance().setBool("auto_go_live", true);  // the older form
  EXPECT_EQ(sync_prefs::autoGoLiveMode(s), "fullscreen");
  // The uuid and the name are still stored: one missing part is enough for the server info to
  // count as absent.
  s.remove("last_server_ip");
  EXPECT_FALSE(sync_prefs::hasLastServerInfo(s));
  // No id was set by this test, so the first call has to supply one and keep it for the second to
  // return the same.
  const QString id = sync_prefs::instanceUuid(s);
  EXPECT_FALSE(id.isEmpty());
  EXPECT_EQ(sync_prefs::instanceUuid(s), id);
}

TEST_F(CoreSyncAdaptersTest, SyncLogEntriesKeepTypeAndData) {
  CoreSyncLog log;
  // The width follows the QVariant's type, not the number's size: 5 would fit an Int32 but was
  // given as a qlonglong, so it stays Int64.
  log.syncLog(SyncLogType::resync, "Performing resync", {{"attempt", 2}, {"from", QVariant::fromValue<qlonglong>(5)}});
  auto entries = SyncLogService::instance().logs();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, SyncLogType::resync);
  EXPECT_EQ(entries[0].message, "Performing resync");
  ASSERT_TRUE(entries[0].data.has_value());
  ASSERT_NE(entries[0].data->find("attempt"), nullptr);
  EXPECT_EQ(entries[0].data->find("attempt")->kind(), qv::Value::Kind::Int32);
  EXPECT_EQ(entries[0].data->find("from")->kind(), qv::Value::Kind::Int64);
}

// A line's data keeps the order its keys were given in, in the sync log, the file log and the
// console (a reader finds the client before its flags and byte count, as the line was written);
// a key set again keeps its place.
TEST_F(CoreSyncAdaptersTest, LogDataKeepsTheOrderOfItsKeys) {
  SyncLogData data{{"client", "10.0.0.7"}, {"flags", 3}, {"bytes", QVariant::fromValue<qlonglong>(70000)}};
  // Overwrites the first entry in place, while "attempt" is new and goes to the end.
  data["client"] = "10.0.0.8";
  data["attempt"] = 2;
  EXPECT_EQ(data.keys(), QStringList({"client", "flags", "bytes", "attempt"}));

  CoreSyncLog log;
  log.syncLog(SyncLogType::error, "Config response too large", data);
  const auto entries = SyncLogService::instance().logs();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].data.has_value());
  EXPECT_EQ(entries[0].data->toText(), "{client: 10.0.0.8, flags: 3, bytes: 70000, attempt: 2}");

  qvtest::RecordingLogSink lines;
  SyncLogPort::fileWarning("SERVER", "Config response too large", data);
  ConsoleSyncLog().syncLog(SyncLogType::error, "Config response too large", data);
  ASSERT_TRUE(lines.last("Config response too large"));
  EXPECT_EQ(lines.last("Config response too large")->data.toText(),
            "{client: 10.0.0.8, flags: 3, bytes: 70000, attempt: 2}");
  // Of the two calls above, exactly one may write to the console.
  ASSERT_EQ(lines.consoleLines().size(), 1u);
  EXPECT_EQ(lines.consoleLines()[0],
            "[SyncLog] Config response too large {client=10.0.0.8, flags=3, bytes=70000, attempt=2}");
}

}  // namespace
