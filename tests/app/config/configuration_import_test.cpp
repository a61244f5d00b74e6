// Configuration import: the error ladder with its texts, version gating, migration of format 1,
// file resolution, every schedule layout, device settings and relocation afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QtCore/QUrl>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "support/config/config_test_support.h"
#include "support/qv_test.h"
#include "support/stalled_share.h"

using namespace quorvel;
using namespace cfgtest;

namespace {

class ConfigurationImportTest : public qvtest::UserDirTest {
 protected:
  // Also carries the inputs that steer an import, which tests set beforehand: version (the running
  // app), scale, schedule and deviceWriteThrows.
  FakeEnvironment env;
  FakeFiles files;

  // Folder of the configuration files. Relative paths inside a document are expected to resolve
  // against it, so media placed here counts as lying beside the configuration.
  QString dir() const { return root() + "/import"; }

  // A format-2 document around a combined schedule and configuration members.
  static Json document(Json combined, Json extra = Json::object(), Json version = 2, std::string app = "1.2.0") {
    // The version is a Json value and not an int, so that a test can also pass text such as " 2.0
    // ". Members of extra are copied in after combinedSchedule, so one with that name would
    // replace it; an empty or null extra adds nothing.
    Json configuration = Json::object();
    configuration["combinedSchedule"] = std::move(combined);
    for (auto& [k, v] : extra.items()) configuration[k] = v;
    Json doc = Json::object();
    doc["formatVersion"] = std::move(version);
    doc["appVersion"] = app;
    doc["exportDate"] = "2026-12-01T10:00:00.000";
    doc["configuration"] = std::move(configuration);
    return doc;
  }

  // Calls that give no name share c.qvl, so each replaces the file before it. A test that needs
  // several files side by side has to name them.
  QString writeConfig(const QByteArray& bytes, const QString& name = "c.qvl") {
    const QString p = dir() + "/" + name;
    writeBytes(p, bytes);
    return p;
  }

  // Builds a new service for each call and runs the task to its end. Whatever carries over from
  // one import to the next does so through env and files, not through the service.
  ImportResult import(const QString& path, bool force = false) {
    ConfigurationService svc(env, files);
    return run(svc.importConfigurationFromPath(path, force));
  }
};

// One interval scene with a MIDI mapping around the given items, an object keyed by the display
// index as text ("0", "1"). An empty object gives a scene without content, enough for tests that
// only need a schedule to be applied.
Json intervalSchedule(Json items) {
  Json scene = Json::object();
  scene["id"] = "i1";
  scene["name"] = "One";
  scene["contentItems"] = std::move(items);
  scene["midiMapping"] = Json{{"channel", 1}, {"note", 60}, {"type", "noteOn"}, {"ledColor", 5}};
  Json combined = Json::object();
  combined["activeMode"] = "interval";
  combined["intervalSchedule"] = Json{{"scenes", Json::array({scene})}};
  return combined;
}

}  // namespace

TEST_F(ConfigurationImportTest, ErrorLadderChangesNothing) {
  const std::string valid = document(Json::object()).dump();
  // Puts a single broken member into an otherwise valid document, so that the checks before it
  // pass and the error can only come from that member.
  auto withConfig = [&](const char* member, Json value) {
    Json d = document(Json::object());
    d["configuration"][member] = std::move(value);
    return configFile(d.dump());
  };
  // prefixOnly marks messages that end in a reason from the parser: only their start is compared,
  // plus the fact that something follows it. The others must match to the last character.
  struct Case {
    QByteArray bytes;
    std::string text;
    bool prefixOnly;
  };
  // The next two documents each lack one layer: first the whole configuration, then only the
  // schedule in it. Each gets past the check that stops the one before.
  Json noConfig = document(Json::object());
  noConfig.erase("configuration");
  Json noSchedule = document(Json::object());
  noSchedule["configuration"].erase("combinedSchedule");
  // The explicit lengths count the terminating zero of the literal. ("QUORVEL", 8) is therefore
  // the full eight-byte signature with nothing after it, while ("QUORVE", 7) is one byte short and
  // fails on size. "QUORVEL!{}" is long enough but has "!" where the zero belongs. From there the
  // cases go deeper: text encoding, JSON syntax, the version, the required members, the schedule
  // and at last the device settings.
  const std::vector<Case> cases = {
      {QByteArray("QUORVE", 7), "File is too small to be a valid configuration", false},
      {QByteArray("quorvel", 8) + "{}", "Invalid file format. This does not appear to be a Quorvel configuration file.",
       false},
      {QByteArray("QUORVEL!{}"), "Invalid file format. This does not appear to be a Quorvel configuration file.",
       false},
      {QByteArray("QUORVEL", 8), "Invalid configuration file format: ", true},
      {configFile("{\"formatVersion\": \"\xff\"}"), "Invalid configuration file format: ", true},
      {configFile("{\"formatVersion\": 2,"), "Invalid configuration file format: ", true},
      {configFile("[2]"), "Error reading configuration: ", true},
      {configFile("{}"), "Invalid configuration: missing or invalid formatVersion", false},
      {configFile(R"({"formatVersion": "two"})"), "Invalid configuration: missing or invalid formatVersion", false},
      {configFile(R"({"formatVersion": 0, "configuration": {}})"),
       "Migration failed: No migration found from v0 (target v2). Registered: 1\u21922", false},
      {configFile(noConfig.dump()), "Invalid configuration: missing configuration data", false},
      {configFile(noSchedule.dump()), "Invalid configuration: missing combinedSchedule", false},
      {configFile(document(Json{{"intervalSchedule", {{"scenes", {{{"displayMode", 9}}}}}}}).dump()),
       "Error parsing schedule: ", true},
      {configFile(document(Json{{"timeOfDaySchedule", Json::array()}}).dump()), "Error parsing schedule: ", true},
      {withConfig("displayMode", "1"), "Error reading configuration: ", true},
      {withConfig("canvasExtension", Json{{"left", "x"}}), "Error parsing canvas extension: ", true},
      {withConfig("canvasExtension", 5), "Error parsing canvas extension: ", true},
      {withConfig("audioSettings", Json{{"global", 1}}), "Error parsing audio settings: ", true},
      {withConfig("audioSettings", Json{{"perDisplay", Json{{"0", "on"}}}}), "Error parsing audio settings: ", true},
  };
  // env is not looked at inside the loop. Since its records add up, the two checks at the end
  // cover all cases at once: a single one that applied anything would leave an entry behind.
  for (const auto& c : cases) {
    const ImportResult r = import(writeConfig(c.bytes));
    EXPECT_FALSE(r.success) << c.text;
    // ASSERT leaves the test here, because the lines below dereference the optional.
    ASSERT_TRUE(r.errorMessage) << c.text;
    if (c.prefixOnly) {
      // rfind with position 0 can only match at the very start, which makes it a prefix test: 0 on
      // a match, npos otherwise.
      EXPECT_EQ(r.errorMessage->rfind(c.text, 0), 0u) << *r.errorMessage;
      EXPECT_GT(r.errorMessage->size(), c.text.size()) << "the reason follows: " << *r.errorMessage;
    } else {
      EXPECT_EQ(*r.errorMessage, c.text);
    }
    // A plain error names no file. The version warning does, because there the same file can be
    // imported again with force.
    EXPECT_FALSE(r.filePath);
  }
  const ImportResult missing = import(dir() + "/nope.qvl");
  EXPECT_EQ(*missing.errorMessage, "File not found: " + (dir() + "/nope.qvl").toStdString());
  EXPECT_TRUE(env.updates.empty());
  EXPECT_TRUE(env.deviceWrites.empty());
}

TEST_F(ConfigurationImportTest, VersionGating) {
  // A newer format asks first and changes nothing; forced, it is applied without migration.
  Json newer = document(intervalSchedule(Json::object()), Json{{"displayMode", 1}}, 3);
  // Both imports below read this same file, so nothing may be written under the default name
  // between them.
  const QString p = writeConfig(configFile(newer.dump()));
  const ImportResult warned = import(p);
  // The warning comes as a failure that also carries versionWarning and filePath. That tells it
  // apart from a broken file and gives the caller what it needs to ask and then repeat the call
  // with force.
  EXPECT_FALSE(warned.success);
  ASSERT_TRUE(warned.versionWarning);
  EXPECT_EQ(warned.versionWarning->type, VersionWarningType::newerFormatVersion);
  EXPECT_EQ(*warned.errorMessage,
            "This file uses format version 3, but this version of Quorvel only supports up to 2. Some features may "
            "not work correctly.");
  EXPECT_EQ(warned.filePath, p.toStdString());
  EXPECT_TRUE(env.updates.empty());
  EXPECT_TRUE(env.deviceWrites.empty());

  const ImportResult forced = import(p, true);
  EXPECT_TRUE(forced.success);
  // With force the result carries no warning either, so a caller that asks whenever it sees one
  // does not ask twice.
  EXPECT_FALSE(forced.versionWarning);
  EXPECT_TRUE(forced.migrationWarnings.empty());
  ASSERT_EQ(env.updates.size(), 1u);
  EXPECT_EQ(env.updates[0].activeMode, ScheduleMode::interval);
  ASSERT_EQ(env.deviceWrites.size(), 1u);
  EXPECT_EQ(env.deviceWrites[0].displayMode, 1);

  // type is empty where no warning is expected. It is separate from success because an older app
  // version warns and still imports.
  struct AppCase {
    const char* file;
    std::optional<VersionWarningType> type;
    bool success;
  };
  env.version = "1.2.0";
  const AppCase apps[] = {{"1.3.0", VersionWarningType::newerAppVersion, false},
                          {"1.2", std::nullopt, true},
                          {"1.2.0.9", std::nullopt, true},
                          {"1.1.9-beta+3", VersionWarningType::olderAppVersion, true}};
  for (const auto& a : apps) {
    const ImportResult r = import(writeConfig(configFile(document(Json::object(), {}, 2, a.file).dump())));
    EXPECT_EQ(r.success, a.success) << a.file;
    // Turns the optional warning into an optional type, so that "no warning" can be compared with
    // an empty expectation in the same line.
    EXPECT_EQ(r.versionWarning ? std::optional<VersionWarningType>(r.versionWarning->type) : std::nullopt, a.type)
        << a.file;
  }
  const ImportResult newerApp = import(writeConfig(configFile(document(Json::object(), {}, 2, "1.3.0").dump())));
  EXPECT_EQ(*newerApp.errorMessage,
            "This file was created with Quorvel 1.3.0, but you are running Quorvel 1.2.0. Some features may not be "
            "available.");
  const ImportResult older = import(writeConfig(configFile(document(Json::object(), {}, 2, "1.0.0").dump())));
  EXPECT_EQ(
      older.versionWarning->message,
      "This file was created with an older version of Quorvel (1.0.0). It will be updated to the current format.");
  // The format version may be written as text.
  EXPECT_TRUE(import(writeConfig(configFile(document(Json::object(), {}, " 2.0 ").dump()))).success);
}

TEST_F(ConfigurationImportTest, FormatOneIsMigrated) {
  // Format 1 holds the canvas extension in logical pixels and format 2 in physical ones, so the
  // migration multiplies by the display scale: left 10 at scale 2.0 must arrive as 20. At a scale
  // of 1.0 the values would be the same with or without the migration.
  env.scale = 2.0;
  Json v1 =
      document(Json::object(), Json{{"canvasExtension", {{"left", 10}, {"top", 0}, {"right", 0}, {"bottom", 0}}}}, 1);
  const ImportResult r = import(writeConfig(configFile(v1.dump())));
  ASSERT_TRUE(r.success) << r.errorMessage.value_or("");
  ASSERT_EQ(r.migrationWarnings.size(), 1u);
  EXPECT_EQ(r.migrationWarnings[0].code, "canvas_extension_logical_to_physical");
  EXPECT_EQ(r.migrationWarnings[0].migration, "config_v1_to_v2");
  // An older format warns beside a successful import. The caller is told about it, not asked.
  ASSERT_TRUE(r.versionWarning);
  EXPECT_EQ(r.versionWarning->type, VersionWarningType::olderFormatVersion);
  EXPECT_EQ(r.versionWarning->message, "This file uses format version 1 and will be migrated to format 2.");
  ASSERT_EQ(env.deviceWrites.size(), 1u);
  EXPECT_EQ(env.deviceWrites[0].canvasExtension, (GlobalCanvasExtension{20, 0, 0, 0}));

  // Zero stays zero at any scale. The file still goes through the migration, but no value changes
  // and so there is nothing to warn about.
  Json zero =
      document(Json::object(), Json{{"canvasExtension", {{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}}}}, 1);
  const ImportResult z = import(writeConfig(configFile(zero.dump())));
  ASSERT_TRUE(z.success);
  EXPECT_TRUE(z.migrationWarnings.empty());
}

TEST_F(ConfigurationImportTest, DeeplyNestedDocumentsAreRefusedAsMalformed) {
  // One unknown member nested ever deeper beside a valid configuration. Format 1 is migrated
  // (a copy of the whole document), format 2 is read as it is; both must be refused with the
  // decoder's error text, whatever the depth, and leave everything as it was.
  auto withJunk = [&](int formatVersion, int depth) {
    std::string text = document(Json::object(), {}, formatVersion).dump();
    text.pop_back();  // the closing brace
    text += ", \"junk\": " + std::string(static_cast<size_t>(depth), '[') +
            std::string(static_cast<size_t>(depth), ']') + "}";
    return writeConfig(configFile(text), QString("deep-%1-%2.qvl").arg(formatVersion).arg(depth));
  };
  for (int format : {1, 2}) {
    // The depth counts only the junk brackets; the object around them adds a level, so 129 means
    // 130 levels. At 100'000, code that calls itself once per level would need as many stack
    // frames, which is why the refusal has to come before anything walks or copies the document.
    for (int depth : {129, 100'000}) {
      SCOPED_TRACE(::testing::Message() << "format " << format << ", depth " << depth);
      const ImportResult r = import(withJunk(format, depth));
      EXPECT_FALSE(r.success);
      ASSERT_TRUE(r.errorMessage);
      EXPECT_EQ(r.errorMessage->rfind("Invalid configuration file format: ", 0), 0u) << *r.errorMessage;
      EXPECT_NE(r.errorMessage->find("nested deeper"), std::string::npos) << *r.errorMessage;
    }
    // Has to stand before the good import below, which does add an update.
    EXPECT_TRUE(env.updates.empty());
    // Nesting well inside the bound is an ordinary unknown member.
    const ImportResult fine = import(withJunk(format, 100));
    EXPECT_TRUE(fine.success) << fine.errorMessage.value_or("");
    // The round for the next format again expects an empty record.
    env.updates.clear();
  }
  // Brackets inside texts are not nesting.
  Json quoted = document(Json::object());
  // After the brackets come a quote and a backslash, which the dump writes as \" and \\. A depth
  // count that took the escaped quote for the end of the text would go on to count the [ and {
  // behind it, and one that skipped no texts at all would refuse the file for its 100'000
  // brackets.
  quoted["note"] = std::string(100'000, '[') + "\"\\[{";
  EXPECT_TRUE(import(writeConfig(configFile(quoted.dump()), "quoted.qvl")).success);
}

TEST_F(ConfigurationImportTest, SceneEndingBeforeItStartsIsRefusedAndSharedIdsAreSeparated) {
  // Minutes count from midnight: 1320 / 60 is 22:00 and 120 / 60 is 02:00. A scene that runs past
  // midnight is not split or wrapped; the whole import is refused, and the text names the scene,
  // the day and both times.
  Json overnight = Json::parse(R"({"timeOfDaySchedule": {"daySchedules": {"saturday": {"scenes": [
      {"name": "Late show", "startMinutes": 1320, "endMinutes": 120}]}}}})");
  const ImportResult refused = import(writeConfig(configFile(document(overnight).dump()), "overnight.qvl"));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.errorMessage,
            "Error parsing schedule: scene \"Late show\" (Saturday) ends at 02:00, before it starts at 22:00");
  EXPECT_TRUE(env.updates.empty());
  EXPECT_TRUE(env.deviceWrites.empty());

  // Two scenes with one id are accepted. The first keeps it and the second gets another, so that
  // later lookups by id stay unambiguous.
  Json shared =
      Json::parse(R"({"intervalSchedule": {"scenes": [{"id": "x", "name": "A"}, {"id": "x", "name": "B"}]}})");
  const ImportResult r = import(writeConfig(configFile(document(shared).dump()), "shared.qvl"));
  ASSERT_TRUE(r.success) << r.errorMessage.value_or("");
  // Still one update, since the refused import before it added none.
  ASSERT_EQ(env.updates.size(), 1u);
  const auto& scenes = env.updates[0].intervalSchedule.scenes;
  EXPECT_EQ(scenes[0].id, "x");
  EXPECT_NE(scenes[1].id, "x");
}

TEST_F(ConfigurationImportTest, ResolvesFilesAndReportsTheMissing) {
  // The two files hold 5 and 7 bytes. The document claims 99 for the second, so a resolver that
  // insisted on the recorded size would miss it.
  writeBytes(dir() + "/here.mp4", "12345");
  writeBytes(dir() + "/media/rel.mp4", "1234567");
  Json items = Json::object();
  // This path exists as written and needs no search.
  items["0"] = {{"type", 0}, {"path", (dir() + "/here.mp4").toStdString()}, {"fitMode", 1}, {"refreshInterval", 0}};
  // Exported on another machine: found through its relative path, with another size (accepted).
  items["1"] = {{"type", 0},
                {"path", "/other/machine/rel.mp4"},
                {"fitMode", 1},
                {"refreshInterval", 0},
                {"absolutePath", "/other/machine/rel.mp4"},
                {"relativePath", "media/rel.mp4"},
                {"filename", "rel.mp4"},
                {"fileSize", 99},
                {"fileHash", "abc"}};
  // Found neither at its path nor beside the configuration. Name, size and hash are there to be
  // handed on in the report, where they help to recognise the file again.
  items["2"] = {
      {"type", 0},     {"path", "/gone/lost.mp4"}, {"fitMode", 1}, {"refreshInterval", 0}, {"filename", "lost.mp4"},
      {"fileSize", 7}, {"fileHash", "ff"}};
  // A web address with its scheme in capitals. It must count neither as a resolved file nor as a
  // missing one.
  items["3"] = {{"type", 2}, {"path", "HTTPS://example.org"}, {"fitMode", 1}, {"refreshInterval", 0}};
  // A display that is listed but has no content. It must come back as an empty entry, not vanish.
  items["4"] = nullptr;
  const ImportResult r = import(writeConfig(configFile(document(intervalSchedule(items)).dump())));
  ASSERT_TRUE(r.success) << r.errorMessage.value_or("");
  // Items 0 and 1. Item 2 is reported as missing, item 3 is an address and item 4 is empty.
  EXPECT_EQ(r.resolvedCount, 2);
  ASSERT_EQ(r.unresolvedFiles.size(), 1u);
  EXPECT_EQ(r.unresolvedFiles[0].path, "/gone/lost.mp4");
  EXPECT_EQ(r.unresolvedFiles[0].filename, "lost.mp4");
  EXPECT_EQ(r.unresolvedFiles[0].fileSize, 7);
  EXPECT_EQ(r.unresolvedFiles[0].fileHash, "ff");

  ASSERT_EQ(env.updates.size(), 1u);
  const IntervalScene& s = env.updates[0].intervalSchedule.scenes[0];
  // find returns a pointer to an optional item: the first dereference reaches the entry of the
  // display, the arrow the item in it. An entry can therefore exist and still be empty, as for
  // display 4.
  EXPECT_EQ((*s.contentItems.find(0))->path, (dir() + "/here.mp4").toStdString());
  EXPECT_EQ((*s.contentItems.find(1))->path, (dir() + "/media/rel.mp4").toStdString());
  // A missing file keeps its old path. applyResolvedPaths later finds the items to change by
  // exactly this text.
  EXPECT_EQ((*s.contentItems.find(2))->path, "/gone/lost.mp4");
  EXPECT_EQ((*s.contentItems.find(3))->type, ContentType::webpage);
  EXPECT_FALSE(*s.contentItems.find(4));
  ASSERT_TRUE(s.midiMapping);
}

TEST_F(ConfigurationImportTest, OnlyARegularFileIsReadAndItsSignatureAndSizeComeFirst) {
  // mkfifo creates no folders, and no file has been written in this test yet that would have
  // brought the folder into being.
  QDir().mkpath(dir());
  const QString pipe = dir() + "/pipe.qvl";
  // Opening a pipe for reading blocks until someone writes to it, and /dev/zero never ends. Both
  // must be turned away by their file type before the first read, or the import would hang or fill
  // the memory.
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  // Large files without their bytes on disk (sparse): one that is no configuration, and one
  // with the signature that is larger than any show.
  auto sparse = [&](const QString& name, const QByteArray& head, qint64 size) {
    // The head is written first and the file then extended, so the signature check sees real bytes
    // while the rest takes up next to no disk space.
    const QString p = writeConfig(head, name);
    QFile f(p);
    EXPECT_TRUE(f.resize(size));
    return p;
  };
  const qint64 big = qint64(1200) * 1024 * 1024;
  // The last two files have the same size, yet the first of them is reported for its signature.
  // That fixes the order: file type, then signature, then size. The size message is only for files
  // that claim to be a configuration.
  const std::pair<QString, std::string> cases[] = {
      {pipe, "Not a configuration file: " + pipe.toStdString() + " is not a regular file"},
      {"/dev/zero", "Not a configuration file: /dev/zero is not a regular file"},
      {sparse("video.qvl", "\x1a\x45\xdf\xa3matroska", big),
       "Invalid file format. This does not appear to be a Quorvel configuration file."},
      {sparse("huge.qvl", QByteArray("QUORVEL", 8) + "{", big),
       "The file is too large to be a configuration (1200 MB; at most 128 MB)"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path.toStdString());
    const ImportResult r = import(path);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.errorMessage.value_or(""), text);
  }
  EXPECT_TRUE(env.updates.empty());
}

TEST_F(ConfigurationImportTest, APathThatClimbsOutOfTheFolderIsNotFollowed) {
  // This file really exists, one level above the import folder. A climbing path that was followed
  // would find it, so the test cannot pass merely because there is nothing to find.
  writeBytes(root() + "/private/passwd.mp4", "secret");
  writeBytes(dir() + "/media/clip.mp4", "clip");
  Json items = Json::object();
  int n = 0;
  // Climbing at once, climbing after a step down into media, and climbing with backslashes, which
  // a check that looks only for "../" would let through.
  for (const char* climbing : {"../private/passwd.mp4", "media/../../private/passwd.mp4", "..\\private\\passwd.mp4"}) {
    items[std::to_string(n++)] = {{"type", 0},
                                  {"path", "/other/machine/passwd.mp4"},
                                  {"relativePath", climbing},
                                  {"filename", "passwd.mp4"},
                                  {"fitMode", 1},
                                  {"refreshInterval", 0}};
  }
  // No relativePath here: the climb is in the filename, which is also used to look beside the
  // configuration.
  items[std::to_string(n++)] = {{"type", 0},
                                {"path", "/other/machine/x.mp4"},
                                {"filename", "../private/passwd.mp4"},
                                {"fitMode", 1},
                                {"refreshInterval", 0}};
  // Inside the folder, a path with dots is cleaned and followed.
  items[std::to_string(n++)] = {{"type", 0},
                                {"path", "/other/machine/clip.mp4"},
                                {"relativePath", "media/./x/../clip.mp4"},
                                {"filename", "clip.mp4"},
                                {"fitMode", 1},
                                {"refreshInterval", 0}};
  const ImportResult r = import(writeConfig(configFile(document(intervalSchedule(items)).dump())));
  ASSERT_TRUE(r.success) << r.errorMessage.value_or("");
  EXPECT_EQ(r.resolvedCount, 1);
  ASSERT_EQ(env.updates.size(), 1u);
  const IntervalScene& s = env.updates[0].intervalSchedule.scenes[0];
  // n is 5 by now. Items 0 to 3 climb and must not point into the private folder; item 4 is the
  // clean one, checked after the loop.
  for (int i = 0; i < n - 1; ++i) {
    EXPECT_EQ((*s.contentItems.find(i))->path.find("private"), std::string::npos) << (*s.contentItems.find(i))->path;
  }
  EXPECT_EQ((*s.contentItems.find(n - 1))->path, QDir::cleanPath(dir() + "/media/clip.mp4").toStdString());
}

TEST_F(ConfigurationImportTest, AFileAddressIsTheLocalFileItNamesAndAFileUsedTwiceIsListedOnce) {
  // The page is not beside the configuration: only its address finds it.
  writeBytes(root() + "/pages/intro page.html", "<html></html>");
  const QString url = QUrl::fromLocalFile(root() + "/pages/intro page.html").toString();
  Json first = Json::object();
  first["0"] = {{"type", 2}, {"path", url.toStdString()}, {"fitMode", 1}, {"refreshInterval", 0}};
  first["1"] = {
      {"type", 0}, {"path", "/gone/lost.mp4"}, {"filename", "lost.mp4"}, {"fitMode", 1}, {"refreshInterval", 0}};
  Json combined = intervalSchedule(first);
  // A copy of the first scene with its own id, so both scenes use the same page and the same
  // missing file on the same displays.
  Json second = combined["intervalSchedule"]["scenes"][0];
  second["id"] = "i2";
  second.erase("midiMapping");
  combined["intervalSchedule"]["scenes"].push_back(second);
  const ImportResult r = import(writeConfig(configFile(document(combined).dump())));
  ASSERT_TRUE(r.success) << r.errorMessage.value_or("");
  // The report lists files, not uses: both scenes name the same path, so the user is asked for it
  // once.
  ASSERT_EQ(r.unresolvedFiles.size(), 1u) << "one missing file, used by two scenes";
  EXPECT_EQ(r.unresolvedFiles[0].path, "/gone/lost.mp4");
  ASSERT_EQ(env.updates.size(), 1u);
  for (const IntervalScene& scene : env.updates[0].intervalSchedule.scenes) {
    const MediaItem page = **scene.contentItems.find(0);
    EXPECT_EQ(page.path, (root() + "/pages/intro page.html").toStdString());
    EXPECT_EQ(page.type, ContentType::webpage);
    // The address has become a plain path, so the item no longer counts as a URL, although its
    // type is still webpage.
    EXPECT_FALSE(page.isUrl());
  }
  // Relocating the one entry relocates both scenes.
  env.schedule = env.updates[0];
  ConfigurationService svc(env, files);
  run(svc.applyResolvedPaths({{"/gone/lost.mp4", "/found/lost.mp4"}}));
  for (const IntervalScene& scene : env.schedule.intervalSchedule.scenes)
    EXPECT_EQ((*scene.contentItems.find(1))->path, "/found/lost.mp4");
}

TEST_F(ConfigurationImportTest, AcceptsEveryScheduleLayoutTheReaderAccepts) {
  writeBytes(dir() + "/legacy.mov", "x");
  // Day schedules at the top of the combined schedule, scenes with videoPaths only.
  Json legacy = Json::parse(R"({"daySchedules": {"monday": {"dayType": "monday",
      "scenes": [{"id": "m", "name": "M", "videoPaths": {"0": "/old/place/legacy.mov", "1": null}}]}}})");
  const ImportResult r = import(writeConfig(configFile(document(legacy).dump())));
  ASSERT_TRUE(r.success) << r.errorMessage.value_or("");
  EXPECT_EQ(r.resolvedCount, 1);
  ASSERT_EQ(env.updates.size(), 1u);
  const Schedule& tod = env.updates[0].timeOfDaySchedule;
  ASSERT_TRUE(tod.daySchedules.contains(DayType::monday));
  const ScheduleScene& m = tod.daySchedules.find(DayType::monday)->scenes[0];
  EXPECT_EQ((*m.contentItems.find(0))->path, (dir() + "/legacy.mov").toStdString());
  EXPECT_FALSE(*m.contentItems.find(1));
  // The document names only Monday; the entry for every day is added on reading.
  EXPECT_TRUE(tod.daySchedules.contains(DayType::everyDay));
  EXPECT_EQ(env.updates[0].intervalSchedule.scenes.size(), 1u);  // default interval schedule
}

TEST_F(ConfigurationImportTest, DeviceSettingsAndProgress) {
  // Each member is off in its own way: displayMode 7 is beyond the highest value and becomes 2,
  // the canvas extension names only one side and the rest become 0, and the display key "x" is no
  // number and is dropped while "1" stays.
  Json extra = Json{{"displayMode", 7},
                    {"canvasExtension", {{"right", 30}}},
                    {"audioSettings", {{"global", false}, {"perDisplay", {{"1", true}, {"x", false}}}}}};
  std::vector<std::pair<double, QString>> progress;
  ConfigurationService svc(env, files);
  const QString p = writeConfig(configFile(document(Json::object(), extra).dump()));
  const ImportResult r =
      run(svc.importConfigurationFromPath(p, false, [&](double f, const QString& t) { progress.emplace_back(f, t); }));
  ASSERT_TRUE(r.success);
  ASSERT_EQ(env.deviceWrites.size(), 1u);
  const auto& w = env.deviceWrites[0];
  EXPECT_EQ(w.displayMode, 2);  // clamped
  EXPECT_EQ(w.canvasExtension, (GlobalCanvasExtension{0, 0, 30, 0}));
  EXPECT_EQ(w.audioEnabledGlobal, false);
  EXPECT_EQ(w.audioEnabledPerDisplay, (std::map<int, bool>{{1, true}}));
  // Only the first two and the last two steps are fixed. Those in between may vary in number,
  // which is why the later ones are counted from the end.
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.front().second, "Reading configuration...");
  EXPECT_EQ(progress[1], (std::pair<double, QString>{0.1, "Resolving file locations..."}));
  EXPECT_EQ(progress[progress.size() - 2], (std::pair<double, QString>{0.85, "Applying settings..."}));
  EXPECT_EQ(progress.back(), (std::pair<double, QString>{1.0, "Import complete"}));

  // A failing preferences write is only reported: the import still succeeds.
  env.deviceWriteThrows = true;
  EXPECT_TRUE(import(p).success);
  // One update from each of the two imports: the schedule was applied although the device write
  // threw.
  EXPECT_EQ(env.updates.size(), 2u);
}

TEST_F(ConfigurationImportTest, ExportThenImportRoundTrips) {
  writeBytes(dir() + "/media/show.mp4", "video-bytes");
  IntervalScene cue = IntervalScene::defaultScene("Cue");
  cue.contentItems.set(0, MediaItem::video((dir() + "/media/show.mp4").toStdString()));
  cue.midiMapping = MidiMapping{3, 40, MidiMessageType::controlChange, 9};
  env.schedule.intervalSchedule.scenes = {cue};
  env.schedule.activeMode = ScheduleMode::interval;
  ConfigurationService svc(env, files);
  // The import uses the path that the export returned, not the one it was asked for.
  const QString path = run(svc.exportConfigurationToPath(dir() + "/round.qvl"));
  // Taken before the import, because applying an update can change env.schedule.
  const std::string before = env.schedule.toJsonText();
  const ImportResult r = run(svc.importConfigurationFromPath(path));
  ASSERT_TRUE(r.success) << r.errorMessage.value_or("");
  EXPECT_EQ(r.resolvedCount, 1);
  ASSERT_EQ(env.updates.size(), 1u);
  // The size and hash recorded at export come back with the items.
  const auto& item = *env.updates[0].intervalSchedule.scenes[0].contentItems.find(0);
  // "video-bytes" is 11 bytes long.
  EXPECT_EQ(item->fileSize, 11);
  // The scene had no size or hash before the export. With both removed again, equal JSON text
  // shows that everything else, such as the ids, the MIDI mapping and the active mode, came
  // through unchanged.
  CombinedSchedule stripped = env.updates[0];
  MediaItem plain = *item;
  plain.fileSize.reset();
  plain.fileHash.reset();
  stripped.intervalSchedule.scenes[0].contentItems.set(0, plain);
  EXPECT_EQ(stripped.toJsonText(), before);
}

TEST_F(ConfigurationImportTest, ApplyResolvedPaths) {
  IntervalScene a = IntervalScene::defaultScene("A");
  a.contentItems.set(0, MediaItem::video("/old/a.mp4"));
  a.contentItems.set(1, MediaItem::video("/old/b.mp4"));
  a.midiMapping = MidiMapping{0, 1, MidiMessageType::noteOn, 2};
  env.schedule.intervalSchedule.scenes = {a};
  ScheduleScene s = ScheduleScene::allDay();
  // The same old path as on display 0 of the interval scene, now in the other schedule: one
  // mapping has to reach both.
  s.contentItems.set(2, MediaItem::video("/old/a.mp4"));
  env.schedule.timeOfDaySchedule.daySchedules.set(DayType::everyDay, DaySchedule{DayType::everyDay, {s}});
  ConfigurationService svc(env, files);

  // Without a mapping there is nothing to change, and no update may be issued at all.
  run(svc.applyResolvedPaths({}));
  EXPECT_TRUE(env.updates.empty());

  run(svc.applyResolvedPaths({{"/old/a.mp4", "/new/a.mp4"}}));
  ASSERT_EQ(env.updates.size(), 1u);
  const IntervalScene& ia = env.updates[0].intervalSchedule.scenes[0];
  EXPECT_EQ((*ia.contentItems.find(0))->path, "/new/a.mp4");
  // A path missing from the mapping stays as it is.
  EXPECT_EQ((*ia.contentItems.find(1))->path, "/old/b.mp4");
  EXPECT_EQ(ia.midiMapping, a.midiMapping);
  EXPECT_EQ(ia.id, a.id);
  EXPECT_EQ(
      (*env.updates[0].timeOfDaySchedule.daySchedules.find(DayType::everyDay)->scenes[0].contentItems.find(2))->path,
      "/new/a.mp4");
}

TEST_F(ConfigurationImportTest, DeviceSettingsThroughThePreferencesStore) {
  // The service is a single shared instance, so it is reset before and after. Otherwise settings
  // of another test could show up here, or these in the next one.
  PreferencesService::resetForTests();
  PreferencesService& prefs = PreferencesService::instance();
  ASSERT_TRUE(prefs.initialize());
  // A switch that is already stored and that the update does not mention. It makes visible whether
  // the write merges or replaces.
  prefs.device().setAudioEnabledForDisplay(0, true);
  DeviceDisplaySettingsUpdate u;
  u.displayMode = 1;
  u.canvasExtension = GlobalCanvasExtension{1, 2, 3, 4};
  u.audioEnabledGlobal = false;
  u.audioEnabledPerDisplay = {{2, true}};
  writeDeviceDisplaySettings(prefs, u);
  const DeviceDisplaySettings d = readDeviceDisplaySettings(prefs);
  EXPECT_EQ(d.displayMode, 1);
  EXPECT_EQ(d.canvasExtension, (GlobalCanvasExtension{1, 2, 3, 4}));
  EXPECT_FALSE(d.audioEnabledGlobal);
  // Displays the file does not name keep their switch.
  EXPECT_EQ(d.audioEnabledPerDisplay, (std::map<int, bool>{{0, true}, {2, true}}));
  PreferencesService::resetForTests();
}

TEST(ConfigVersionTextTest, ParsingAndComparing) {
  // Fractions are cut off, not rounded (2.7 gives 2), and spaces around a text are ignored. true
  // is not taken as 1. "-1" gives -1: parsing does not judge the range, so an impossible version
  // is left for the migration to refuse.
  const std::pair<Json, std::optional<long long>> formats[] = {{2, 2},
                                                               {2.7, 2},
                                                               {"2", 2},
                                                               {"2.0", 2},
                                                               {" 2 ", 2},
                                                               {"", std::nullopt},
                                                               {"two", std::nullopt},
                                                               {nullptr, std::nullopt},
                                                               {Json::array(), std::nullopt},
                                                               {true, std::nullopt},
                                                               {"-1", -1}};
  for (const auto& [v, expected] : formats) EXPECT_EQ(parseFormatVersion(v), expected) << v.dump();
  EXPECT_EQ(parseAppVersion("1.4.2-beta+7"), (std::vector<long long>{1, 4, 2}));
  // A part that is no number counts as zero and keeps its place, so the 3 is still the third part.
  EXPECT_EQ(parseAppVersion("1.x.3"), (std::vector<long long>{1, 0, 3}));
  EXPECT_EQ(compareAppVersions("1.2", "1.2.0"), 0);
  EXPECT_EQ(compareAppVersions("1.2.3.9", "1.2.3"), 0);
  // The parts are compared as numbers. As text, "10" would sort before "9" and the result would be
  // reversed.
  EXPECT_EQ(compareAppVersions("1.10.0", "1.9.9"), 1);
  EXPECT_EQ(compareAppVersions("0.0.0", "0.5.0"), -1);
}

// A configuration on a network share that stalls: the look at it and its read hold a file thread,
// never the window; once the share answers the import goes on.
TEST_F(ConfigurationImportTest, ADocumentOnAStalledShareHoldsItsFileThreadNotTheWindow) {
  // Written before the share below begins to stall, or the test would be held by its own write.
  const QString path = writeConfig(QByteArray::fromStdString(document(intervalSchedule(Json::object())).dump()));
  ConfigurationService svc(env, files);
  bool ended = false;
  qvtest::StalledShare share(dir());
  // The lambda object is gone once this statement ends, while the coroutine lives on. So it
  // captures nothing and takes the task and the flag as parameters, which are kept in the
  // coroutine's frame. The flag is a reference to ended, which has to outlive the import. The
  // result is dropped, as only the moment of the end matters here.
  auto importing = [](QCoro::Task<ImportResult> task, bool& done) -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
  }(svc.importConfigurationFromPath(path, false), ended);
  EXPECT_TRUE(qvtest::heldByTheShare(share, [&] { return ended; }));
  // Has to come before the wait: until the share answers, the import cannot end.
  share.release();
  EXPECT_TRUE(qvtest::waitFor([&] { return ended; }));
}
