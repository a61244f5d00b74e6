/*
 * Checks how stored documents are raised to a newer schema version and how canvas margins are
 * scaled on the way. A registry chains steps by their version numbers from a start to a target;
 * the prefs and config steps multiply the margins by a scale factor and describe the change in a
 * warning. The first tests run the steps on plain JSON, with the scale passed in so that results
 * can be worked out by hand. The fixture tests then run the prefs migration through the
 * preferences service, which must be initialized first, and check its memory, its file and the
 * warnings it hands out.
 */
#include <QtCore/QFile>

#include "app/core/migrations/config_v1_to_v2_migration.h"
#include "app/core/migrations/migration_registry.h"
#include "app/core/migrations/prefs_v0_to_v1_migration.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "support/qv_test.h"

using namespace quorvel;
using Json = MigrationData;

namespace {

// A step that records its order and leaves one warning.
class TagStep : public Migration {
 public:
  TagStep(int from, int to) : from_(from), to_(to) {}
  int fromVersion() const override { return from_; }
  int toVersion() const override { return to_; }
  MigrationResult apply(MigrationData data) const override {
    // Each run appends its start version, so the trail spells out the order: 0, 1, 2 for a
    // migration from 0 to 3.
    data["trail"].push_back(from_);
    MigrationWarning w{"c", "step" + std::to_string(from_), Json::object()};
    return {std::move(data), {w}};
  }

 private:
  int from_, to_;
};

TEST(MigrationRegistryTest, RunsStepsInOrderOnACopy) {
  // Listed out of order on purpose: the registry has to pick each step by its start version, not
  // by its place in the list.
  MigrationRegistry reg(
      {std::make_shared<TagStep>(1, 2), std::make_shared<TagStep>(0, 1), std::make_shared<TagStep>(2, 3)});
  const Json input = {{"trail", Json::array()}};
  MigrationResult r = reg.migrate(input, 0, 3);
  EXPECT_EQ(r.data["trail"], Json::array({0, 1, 2}));
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_EQ(r.warnings[2].migration, "step2");
  EXPECT_EQ(input["trail"], Json::array());  // the caller's document is untouched

  // Equal versions need no step, so the document comes back unchanged and without warnings.
  MigrationResult same = reg.migrate(input, 2, 2);
  EXPECT_EQ(same.data, input);
  EXPECT_TRUE(same.warnings.empty());
}

TEST(MigrationRegistryTest, FailureMessages) {
  MigrationRegistry prefsOnly({std::make_shared<PrefsV0ToV1Migration>("linux", 1.0)});
  try {
    prefsOnly.migrate(Json::object(), 2, 1);
    // Reached only when migrate returned instead of throwing.
    ADD_FAILURE() << "no exception";
  } catch (const MigrationException& e) {
    EXPECT_EQ(e.message(), "Cannot migrate backwards: from v2 to v1");
    EXPECT_EQ(e.toString(), "MigrationException: Cannot migrate backwards: from v2 to v1");
  }
  try {
    // Only 0 to 1 is registered, so the chain breaks at v1. The message names that version, not
    // the 0 the call started from.
    prefsOnly.migrate(Json::object(), 0, 2);
    ADD_FAILURE() << "no exception";
  } catch (const MigrationException& e) {
    EXPECT_EQ(e.message(), "No migration found from v1 (target v2). Registered: 0\u21921");
  }
}

TEST(MigrationRegistryTest, RefusesADocumentNestedTooDeepInsteadOfCopyingIt) {
  MigrationRegistry reg({std::make_shared<TagStep>(0, 1)});
  // 200 is just a refused depth; at 100,000 a recursive copy could exhaust the stack, so the
  // refusal has to come before any copy is made.
  for (int depth : {200, 100'000}) {
    SCOPED_TRACE(depth);
    Json nested = Json::array();
    // Starts at 1 because the innermost array is already one level. Each round moves the nest into
    // a new outer array, so building it copies nothing.
    for (int i = 1; i < depth; ++i) {
      Json outer = Json::array();
      outer.push_back(std::move(nested));
      nested = std::move(outer);
    }
    Json doc = {{"trail", Json::array()}};
    doc["junk"] = std::move(nested);
    try {
      reg.migrate(doc, 0, 1);
      ADD_FAILURE() << "no exception";
    } catch (const MigrationException& e) {
      EXPECT_NE(e.message().find("nested deeper than"), std::string::npos) << e.message();
    }
  }
  // An ordinary depth migrates.
  Json doc = {{"trail", Json::array()}, {"junk", Json::parse("[[[[[[[[[[1]]]]]]]]]]")}};
  EXPECT_EQ(reg.migrate(doc, 0, 1).data["trail"], Json::array({0}));
}

struct PrefsCase {
  const char* name;
  Json input;
  double scale;
  Json expectedCanvas;  // every canvas key (and backup) in the result
  // The "namespace" of each expected warning, in order: "real" for the plain keys, "demo" for the
  // fake_ ones. Empty means that nothing was scaled.
  std::vector<std::string> namespaces;
};

TEST(PrefsV0ToV1MigrationTest, Table) {
  // A margin is cut to a whole number, multiplied, then rounded with halves away from zero: 3.9 at
  // 1.25 is 3, then 3.75, then 4, with 3 as its backup; -3 at 1.5 is -4.5, then -5. Text and null
  // values stay as they are and get no backup. A zero is backed up when another margin of its
  // namespace is nonzero, as in the first row, but a namespace of zeros alone gets neither backups
  // nor a warning.
  const std::vector<PrefsCase> cases = {
      {"10,0,10,0 at 1.5",
       {{"canvas_extension_left", 10},
        {"canvas_extension_top", 0},
        {"canvas_extension_right", 10},
        {"canvas_extension_bottom", 0}},
       1.5,
       {{"canvas_extension_left", 15},
        {"canvas_extension_top", 0},
        {"canvas_extension_right", 15},
        {"canvas_extension_bottom", 0},
        {"canvas_extension_left.backup_v0", 10},
        {"canvas_extension_top.backup_v0", 0},
        {"canvas_extension_right.backup_v0", 10},
        {"canvas_extension_bottom.backup_v0", 0}},
       {"real"}},
      {"all zero",
       {{"canvas_extension_left", 0}, {"canvas_extension_top", 0}},
       2.0,
       {{"canvas_extension_left", 0}, {"canvas_extension_top", 0}},
       {}},
      {"6.25 rounds down, 4.5 and -4.5 away from zero",
       {{"canvas_extension_left", 5},
        {"canvas_extension_top", 3.9},
        {"canvas_extension_right", -3},
        {"canvas_extension_bottom", "x"}},
       1.25,
       {{"canvas_extension_left", 6},
        {"canvas_extension_top", 4},
        {"canvas_extension_right", -4},
        {"canvas_extension_bottom", "x"},
        {"canvas_extension_left.backup_v0", 5},
        {"canvas_extension_top.backup_v0", 3},
        {"canvas_extension_right.backup_v0", -3}},
       {"real"}},
      {"3 at 1.5 becomes 5",
       {{"canvas_extension_left", 3}, {"canvas_extension_right", -3}},
       1.5,
       {{"canvas_extension_left", 5},
        {"canvas_extension_right", -5},
        {"canvas_extension_left.backup_v0", 3},
        {"canvas_extension_right.backup_v0", -3}},
       {"real"}},
      {"only demo keys",
       {{"fake_canvas_extension_top", 8}, {"canvas_extension_left", nullptr}},
       2.0,
       {{"fake_canvas_extension_top", 16},
        {"fake_canvas_extension_top.backup_v0", 8},
        {"canvas_extension_left", nullptr}},
       {"demo"}},
      {"both namespaces, real first",
       {{"fake_canvas_extension_left", 1}, {"canvas_extension_bottom", 2}},
       2.0,
       {{"fake_canvas_extension_left", 2},
        {"canvas_extension_bottom", 4},
        {"fake_canvas_extension_left.backup_v0", 1},
        {"canvas_extension_bottom.backup_v0", 2}},
       {"real", "demo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MigrationResult r = PrefsV0ToV1Migration("linux", c.scale).apply(c.input);
    EXPECT_EQ(r.data["prefs_schema_version"], 1);
    for (const auto& [k, v] : r.data.items()) {
      // Written in every case, even when no margin changes; its value was checked above.
      if (k == "prefs_schema_version") continue;
      EXPECT_TRUE(c.expectedCanvas.contains(k)) << "unexpected key " << k;
    }
    // The loop above finds keys too many, this one finds keys missing or wrong. A missing key
    // reads as "(absent)" and fails the comparison, while a stored null still compares as null.
    for (const auto& [k, v] : c.expectedCanvas.items()) EXPECT_EQ(r.data.value(k, Json("(absent)")), v) << k;
    std::vector<std::string> namespaces;
    for (const auto& w : r.warnings) {
      EXPECT_EQ(w.code, "canvas_extension_logical_to_physical");
      EXPECT_EQ(w.migration, "prefs_v0_to_v1");
      EXPECT_EQ(w.params["scaleFactor"], c.scale);
      namespaces.push_back(w.params["namespace"]);
    }
    EXPECT_EQ(namespaces, c.namespaces);
  }
  MigrationResult r = PrefsV0ToV1Migration("linux", 1.5).apply({{"canvas_extension_left", 10}});
  ASSERT_EQ(r.warnings.size(), 1u);
  // `before` and `after` list only the margins the document had, here just the left one.
  EXPECT_EQ(
      r.warnings[0].toString(),
      "MigrationWarning(code: canvas_extension_logical_to_physical, migration: prefs_v0_to_v1, params: "
      "{scaleFactor: 1.5, namespace: real, before: {canvas_extension_left: 10}, after: {canvas_extension_left: 15}})");
}

TEST(ConfigV1ToV2MigrationTest, RecordsTheEnvironmentAndScalesTheCanvas) {
  Json doc = {
      {"formatVersion", 1},
      {"exportEnvironment", {{"old", true}}},
      {"configuration", {{"canvasExtension", {{"left", 10}, {"top", 2.6}, {"bottom", 3}}}, {"displayMode", 2}}}};
  MigrationRegistry reg({std::make_shared<ConfigV1ToV2Migration>("linux", 1.5, 144.0, 3)});
  MigrationResult r = reg.migrate(doc, 1, 2);
  EXPECT_EQ(r.data["formatVersion"], 2);
  // The old environment is replaced as a whole, not merged: its "old" entry is gone.
  EXPECT_EQ(r.data["exportEnvironment"], (Json{{"inferredAtMigration", true},
                                               {"primaryScaleFactor", 1.5},
                                               {"primaryDpi", 144.0},
                                               {"displayCount", 3},
                                               {"platform", "linux"}}));
  // At 1.5, top 2.6 is cut to 2 and becomes 3, and bottom 3 becomes 4.5 and then 5. The side the
  // document lacked is filled in as 0.
  EXPECT_EQ(r.data["configuration"]["canvasExtension"], (Json{{"left", 15}, {"top", 3}, {"bottom", 5}, {"right", 0}}));
  EXPECT_EQ(r.data["configuration"]["displayMode"], 2);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].migration, "config_v1_to_v2");
  // `before` holds the margins as the step read them, so top is the cut 2, not the stored 2.6.
  EXPECT_EQ(r.warnings[0].params["before"], (Json{{"left", 10}, {"top", 2}, {"right", 0}, {"bottom", 3}}));
  EXPECT_EQ(r.warnings[0].params["after"], (Json{{"left", 15}, {"top", 3}, {"right", 0}, {"bottom", 5}}));

  // With nothing but zeros the canvas is left alone: no warning, and the missing sides are not
  // filled in. A document without a configuration, below, migrates without a warning too.
  Json zero = {{"formatVersion", 1}, {"configuration", {{"canvasExtension", {{"left", 0}}}}}};
  MigrationResult z = reg.migrate(zero, 1, 2);
  EXPECT_TRUE(z.warnings.empty());
  EXPECT_EQ(z.data["configuration"]["canvasExtension"], (Json{{"left", 0}}));
  EXPECT_TRUE(reg.migrate(Json{{"formatVersion", 1}}, 1, 2).warnings.empty());
  try {
    reg.migrate(zero, 0, 2);
    ADD_FAILURE();
  } catch (const MigrationException& e) {
    EXPECT_EQ(e.message(), "No migration found from v0 (target v2). Registered: 1\u21922");
  }
}

class PrefsMigrationTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
  }
  void TearDown() override {
    // The service is closed before the base class takes down what it set up, the reverse of SetUp.
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }
};

TEST_F(PrefsMigrationTest, EmptyStoreOnlyGainsTheSchemaVersion) {
  // The scale has nothing to work on: margins that were not stored are not created, not even as
  // zeros.
  prefs().runMigrations(2.0);
  auto snap = prefs().snapshot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap.at("prefs_schema_version"), qv::Value(int64_t{1}));
  EXPECT_TRUE(prefs().consumeMigrationWarnings().empty());
}

TEST_F(PrefsMigrationTest, MarginsAreScaledBackedUpAndCommittedTogether) {
  // The order is left, top, right, bottom, so at 1.5 left and right go from 10 to 15 and the zeros
  // stay.
  prefs().device().setCanvasExtensionMargins({10, 0, 10, 0});
  prefs().setInt("fake_canvas_extension_left", 4);
  prefs().setString("locale", "fr");
  prefs().setDemoMode(true);  // the migration uses literal names whatever the mode
  prefs().runMigrations(1.5);
  // In demo mode canvas_extension_left stands for its fake_ twin, so the mode is left before the
  // real margins are read.
  prefs().setDemoMode(false);

  // What the next start reads from disk.
  PreferencesService::resetForTests();
  ASSERT_TRUE(prefs().initialize());
  EXPECT_EQ(prefs().device().canvasExtensionMargins(), (CanvasExtensionMargins{15, 0, 15, 0}));
  EXPECT_EQ(prefs().getInt("canvas_extension_left.backup_v0"), 10);
  EXPECT_EQ(prefs().getInt("canvas_extension_top.backup_v0"), 0);
  EXPECT_EQ(prefs().getInt("fake_canvas_extension_left"), 6);
  EXPECT_EQ(prefs().getInt("fake_canvas_extension_left.backup_v0"), 4);
  EXPECT_EQ(prefs().getInt("prefs_schema_version"), 1);
  EXPECT_EQ(prefs().getString("locale"), "fr");
  EXPECT_FALSE(prefs().containsKey("fake_canvas_extension_top"));  // absent keys stay absent
}

TEST_F(PrefsMigrationTest, WarningsAreHandedOutOnceAndAMigratedStoreIsLeftAlone) {
  prefs().device().setCanvasExtensionMargins({2, 0, 0, 0});
  prefs().runMigrations(2.0);
  auto warnings = prefs().consumeMigrationWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].params["namespace"], "real");
  EXPECT_TRUE(prefs().consumeMigrationWarnings().empty());

  const auto before = prefs().snapshot();
  ASSERT_TRUE(prefs().flush());  // writes are asynchronous: the migrated store on disk
  // Taken after the flush, or a late write of the first migration would be counted against the
  // second call.
  const uint64_t writes = prefs().completedWrites();
  QFile store(prefs().storePath());
  ASSERT_TRUE(store.open(QIODevice::ReadOnly));
  const QByteArray fileBefore = store.readAll();
  store.close();
  // Another scale than before, so that a second run would show: the left margin is 4 by now and
  // would become 12.
  prefs().runMigrations(3.0);
  EXPECT_EQ(prefs().snapshot(), before);
  // Waits for any write the second call might have queued, so that the unchanged count below means
  // something.
  ASSERT_TRUE(prefs().flush());
  EXPECT_EQ(prefs().completedWrites(), writes);
  // Opened afresh, since a write replaces the file by a rename and a handle kept open would go on
  // showing the old bytes.
  ASSERT_TRUE(store.open(QIODevice::ReadOnly));
  EXPECT_EQ(store.readAll(), fileBefore);
  EXPECT_TRUE(prefs().consumeMigrationWarnings().empty());
}

TEST_F(PrefsMigrationTest, RefusedBeforeTheStoreIsOpen) {
  // Leaves the service without an open store. Setters then just return false, but a migration
  // throws std::logic_error.
  PreferencesService::resetForTests();
  try {
    prefs().runMigrations(1.0);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "PreferencesService.runMigrations called before initialize");
  }
}

}  // namespace
