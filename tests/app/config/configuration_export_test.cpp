// Configuration export: the golden file, progress, de-duplicated hashing, file naming and a
// failed write that must leave an earlier file intact.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <ctime>

#include "support/config/config_test_support.h"
#include "support/qv_test.h"

using namespace quorvel;
using namespace cfgtest;

namespace {

// Fixes the time zone and the clock for each test, so that exported dates are predictable, and
// provides an output folder below the test's own root.
class ConfigurationExportTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    // The export date is written without a zone, so the golden text only matches when local time
    // is UTC. tzset makes the C library read the changed variable.
    qputenv("TZ", "UTC");
    tzset();
    clock.setWallNowMs(1797249600123LL);  // 2026-12-14T12:00:00.123Z
    QDir().mkpath(out());                 // the save dialog only offers existing folders
  }
  QString out() const { return root() + "/out"; }
};

// Start and end are minutes since midnight, so 0 to 720 is the first half of the day and 720 to
// 1440 the second. The name is derived from the id: "1" becomes "S1".
ScheduleScene sceneWith(const std::string& id, int start, int end, ContentItems items) {
  ScheduleScene s;
  s.id = id;
  s.name = "S" + id;
  s.startMinutes = start;
  s.endMinutes = end;
  s.contentItems = std::move(items);
  return s;
}

}  // namespace

// Compares a whole exported file with its expected text. The schedule uses one video four times
// and an image once, so the test can tell work done per use from work done per file.
TEST_F(ConfigurationExportTest, GoldenFileWithDeduplicatedMetadata) {
  const std::string video = (out() + "/media/a.mp4").toStdString();
  const std::string elsewhere = "/srv/elsewhere/logo.png";
  FakeEnvironment env;
  FakeFiles files;
  // Only the video is known to the fake files. The image has neither size nor hash, which must
  // export as null instead of failing the export.
  files.sizes[QString::fromStdString(video)] = 1234;
  files.hashes[QString::fromStdString(video)] = "aa11";

  MediaItem v = MediaItem::video(video);
  v.fileSize = 1;  // stale facts in the schedule are replaced by the export's
  v.fileHash = "old";
  ContentItems three{{0, v}, {1, v}, {2, v}};
  // The web page takes part in the schedule but is no local file: it gets no path or hash fields
  // and no entry in fileMetadata.
  ContentItems mixed{{0, v}, {1, MediaItem::fromUrl("https://example.org", WebRefreshInterval::never)}};
  env.schedule.timeOfDaySchedule.daySchedules.set(
      DayType::everyDay,
      DaySchedule{DayType::everyDay, {sceneWith("1", 0, 720, three), sceneWith("2", 720, 1440, mixed)}});
  IntervalScene cue;
  cue.id = "3";
  cue.name = "Cue";
  // Lies outside the output folder, which exercises a relative path that has to climb.
  cue.contentItems.set(0, MediaItem(ContentType::image, elsewhere, ContentFitMode::fit));
  // Replaces the interval scenes the fake environment starts with, so that only the cue appears in
  // the golden text.
  env.schedule.intervalSchedule.scenes = {cue};
  // In the golden text these become displayMode 2, a canvas extended by 40 on the right, global
  // audio off, and a per-display setting that is on for display 0 and off for display 1.
  env.device = DeviceDisplaySettings{2, GlobalCanvasExtension{0, 0, 40, 0}, false, {{0, true}, {1, false}}};
  env.scale = 1.5;
  env.dpi = 144;
  env.displays = 3;

  std::vector<std::pair<double, QString>> progress;
  ConfigurationService svc(env, files);
  const QString path = run(svc.exportConfigurationToPath(
      out() + "/show.qvl", [&](double f, const QString& t) { progress.emplace_back(f, t); }));
  EXPECT_EQ(path, out() + "/show.qvl");

  const QByteArray bytes = readBytes(path);
  ASSERT_GE(bytes.size(), 9);
  // The file opens with seven letters and a NUL byte, and the JSON begins at offset 8. The
  // explicit length is needed because the literal contains that NUL, where a plain C string would
  // end.
  EXPECT_EQ(bytes.left(9), QByteArray("QUORVEL\0{", 9));
  EXPECT_NE(bytes.back(), '\n');

  // VIDEO and RELOGO are filled in below, because both depend on the test's root folder. The facts
  // about a file appear inline at each use and once more under its path in fileMetadata. Scenes of
  // the daily schedule also carry videoPaths, which lists web addresses too; the interval scene
  // has none.
  const std::string golden = R"({
  "formatVersion": 2,
  "appVersion": "1.2.0",
  "exportDate": "2026-12-14T12:00:00.123",
  "exportEnvironment": {
    "inferredAtMigration": false,
    "primaryScaleFactor": 1.5,
    "primaryDpi": 144,
    "displayCount": 3,
    "platform": "linux"
  },
  "configuration": {
    "combinedSchedule": {
      "activeMode": "timeOfDay",
      "timeOfDaySchedule": {
        "daySchedules": {
          "everyDay": {
            "dayType": "everyDay",
            "scenes": [
              {
                "id": "1",
                "name": "S1",
                "startMinutes": 0,
                "endMinutes": 720,
                "displayMode": 0,
                "canvasExtension": null,
                "contentItems": {
                  "0": {
                    "type": 0,
                    "path": "VIDEO",
                    "fitMode": 1,
                    "refreshInterval": 0,
                    "absolutePath": "VIDEO",
                    "relativePath": "media/a.mp4",
                    "filename": "a.mp4",
                    "fileSize": 1234,
                    "fileHash": "aa11"
                  },
                  "1": {
                    "type": 0,
                    "path": "VIDEO",
                    "fitMode": 1,
                    "refreshInterval": 0,
                    "absolutePath": "VIDEO",
                    "relativePath": "media/a.mp4",
                    "filename": "a.mp4",
                    "fileSize": 1234,
                    "fileHash": "aa11"
                  },
                  "2": {
                    "type": 0,
                    "path": "VIDEO",
                    "fitMode": 1,
                    "refreshInterval": 0,
                    "absolutePath": "VIDEO",
                    "relativePath": "media/a.mp4",
                    "filename": "a.mp4",
                    "fileSize": 1234,
                    "fileHash": "aa11"
                  }
                },
                "videoPaths": {
                  "0": "VIDEO",
                  "1": "VIDEO",
                  "2": "VIDEO"
                },
                "audioEnabled": {},
                "waitForVideos": false
              },
              {
                "id": "2",
                "name": "S2",
                "startMinutes": 720,
                "endMinutes": 1440,
                "displayMode": 0,
                "canvasExtension": null,
                "contentItems": {
                  "0": {
                    "type": 0,
                    "path": "VIDEO",
                    "fitMode": 1,
                    "refreshInterval": 0,
                    "absolutePath": "VIDEO",
                    "relativePath": "media/a.mp4",
                    "filename": "a.mp4",
                    "fileSize": 1234,
                    "fileHash": "aa11"
                  },
                  "1": {
                    "type": 2,
                    "path": "https://example.org",
                    "fitMode": 1,
                    "refreshInterval": 0
                  }
                },
                "videoPaths": {
                  "0": "VIDEO",
                  "1": "https://example.org"
                },
                "audioEnabled": {},
                "waitForVideos": false
              }
            ]
          }
        }
      },
      "intervalSchedule": {
        "scenes": [
          {
            "id": "3",
            "name": "Cue",
            "durationMinutes": null,
            "displayMode": 0,
            "canvasExtension": null,
            "contentItems": {
              "0": {
                "type": 1,
                "path": "/srv/elsewhere/logo.png",
                "fitMode": 0,
                "refreshInterval": 0,
                "absolutePath": "/srv/elsewhere/logo.png",
                "relativePath": "RELOGO",
                "filename": "logo.png",
                "fileSize": null,
                "fileHash": null
              }
            },
            "audioEnabled": {},
            "waitForVideos": false,
            "midiMapping": null
          }
        ]
      }
    },
    "fileMetadata": {
      "VIDEO": {
        "type": 0,
        "fitMode": 1,
        "refreshInterval": 0,
        "absolutePath": "VIDEO",
        "relativePath": "media/a.mp4",
        "filename": "a.mp4",
        "fileSize": 1234,
        "fileHash": "aa11"
      },
      "/srv/elsewhere/logo.png": {
        "type": 1,
        "fitMode": 0,
        "refreshInterval": 0,
        "absolutePath": "/srv/elsewhere/logo.png",
        "relativePath": "RELOGO",
        "filename": "logo.png",
        "fileSize": null,
        "fileHash": null
      }
    },
    "displayMode": 2,
    "canvasExtension": {
      "left": 0,
      "top": 0,
      "right": 40,
      "bottom": 0
    },
    "audioSettings": {
      "global": false,
      "perDisplay": {
        "0": true,
        "1": false
      }
    }
  }
})";
  std::string expected = golden;
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // searched word is not expanded again and the loop ends.
    for (size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + to.size())) {
      expected.replace(at, from.size(), to);
    }
  };
  replaceAll("VIDEO", video);
  // A file outside the configuration's folder is reached by climbing out of it.
  replaceAll("RELOGO", QDir(out()).relativeFilePath(QString::fromStdString(elsewhere)).toStdString());
  // Skips the 8-byte header and compares the rest as text, so key order, indentation and number
  // format all count, not just the parsed values.
  EXPECT_EQ(bytes.mid(8).toStdString(), expected);

  // Hashed once per distinct path; the fraction counts every collected use (5 uses, 2 files).
  EXPECT_EQ(files.hashCalls.size(), 2u);
  // Progress is reported only when a file is really hashed, with the uses already passed divided
  // by the total. The video starts at 0/5; its three repeats are silent but still count, so the
  // image starts at 4/5 = 0.8.
  const std::vector<std::pair<double, QString>> expectedProgress = {{0.0, "Preparing export..."},
                                                                    {0.0, "Hashing: a.mp4"},
                                                                    {0.8, "Hashing: logo.png"},
                                                                    {0.9, "Writing configuration..."},
                                                                    {1.0, "Export complete"}};
  // Fatal, since the loop indexes both lists by the same position.
  ASSERT_EQ(progress.size(), expectedProgress.size());
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_DOUBLE_EQ(progress[i].first, expectedProgress[i].first) << i;
    EXPECT_EQ(progress[i].second, expectedProgress[i].second) << i;
  }
}

TEST_F(ConfigurationExportTest, WithoutLocalMediaAndWithoutPrimaryDisplay) {
  FakeEnvironment env;
  FakeFiles files;
  // With no scale and no DPI to read, the export falls back to 1.0 and 96, as checked below.
  env.scale.reset();
  env.dpi.reset();
  env.versionThrows = true;
  // Puts a web page in the first slot of the scene the environment starts with, leaving the
  // schedule without a file to hash.
  env.schedule.intervalSchedule.scenes[0].contentItems.set(
      0, MediaItem::fromUrl("http://x.org", WebRefreshInterval::never));
  ConfigurationService svc(env, files);
  const QString path = run(svc.exportConfigurationToPath(out() + "/plain.qvl"));
  const Json doc = Json::parse(readBytes(path).mid(8).toStdString());
  EXPECT_TRUE(doc["configuration"]["fileMetadata"].empty());
  // Searches the serialized schedule as text, so the key is noticed at whatever depth it might
  // appear.
  EXPECT_EQ(doc["configuration"]["combinedSchedule"].dump().find("absolutePath"), std::string::npos);
  EXPECT_EQ(doc["exportEnvironment"]["primaryScaleFactor"].get<double>(), 1.0);
  // Checked apart from the value, because get<double>() would also accept an integer 1.
  EXPECT_TRUE(doc["exportEnvironment"]["primaryScaleFactor"].is_number_float());
  EXPECT_EQ(doc["exportEnvironment"]["primaryDpi"], 96);
  // An unreadable version is "0.0.0" and is not asked for again.
  EXPECT_EQ(doc["appVersion"], "0.0.0");
  EXPECT_EQ(svc._getAppVersion(), "0.0.0");
  EXPECT_EQ(env.versionReads, 1);
}

TEST_F(ConfigurationExportTest, DialogNamesAndCancel) {
  FakeEnvironment env;
  FakeFiles files;
  ConfigurationService svc(env, files);
  // The fake environment has no export path yet, which the service takes as a cancelled dialog: it
  // returns no path and writes nothing.
  EXPECT_FALSE(run(svc.exportConfiguration()));  // cancelled
  EXPECT_TRUE(QDir(out()).isEmpty());
  // A folder that does not exist (any more) is a failure, not a silent success.
  EXPECT_THROW(run(svc.exportConfigurationToPath(root() + "/missing/show.qvl")), ConfigurationExportError);

  // A name without the extension gets it, one that has it in other letter case is kept as typed,
  // and a different extension is extended rather than replaced.
  const std::pair<QString, QString> names[] = {
      {"/show", "/show.qvl"}, {"/show.QVL", "/show.QVL"}, {"/show.json", "/show.json.qvl"}};
  for (const auto& [chosen, written] : names) {
    env.exportPath = out() + chosen;
    const auto path = run(svc.exportConfiguration());
    // Fatal, because the path is dereferenced next.
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, out() + written);
    EXPECT_TRUE(QFileInfo(out() + written).isFile());
  }
}

TEST_F(ConfigurationExportTest, FailedWriteKeepsTheEarlierFile) {
  FakeEnvironment env;
  FakeFiles files;
  ConfigurationService svc(env, files);
  const QString path = out() + "/show.qvl";
  writeBytes(path, "earlier");

  // A file-size limit makes the write fail part way, as a full disk would.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the export can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges. 64 bytes hold the header and the start of the JSON but not the whole document.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  // Both kinds of exception are caught here and no fatal assertion is used, so control always
  // reaches the lines that lift the limit. It applies to the whole process and would otherwise
  // break writes in later tests.
  try {
    run(svc.exportConfigurationToPath(path));
  } catch (const ConfigurationExportError& e) {
    threw = true;
    // The message has to name the file, so the user can tell which export failed.
    EXPECT_NE(std::string(e.what()).find("show.qvl"), std::string::npos);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected " << e.what();
  }
  // Restored before the remaining checks, as these may themselves need to write output.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(threw);
  // The target must still hold its old content, so the new data may not be written over it in
  // place before it is complete.
  EXPECT_EQ(readBytes(path), QByteArray("earlier"));
  EXPECT_EQ(QDir(out()).entryList(QDir::Files), QStringList{"show.qvl"});  // no temporary left behind

  // A target that cannot be opened at all is reported as well.
  QDir().mkpath(out() + "/folder.qvl");
  EXPECT_THROW(run(svc.exportConfigurationToPath(out() + "/folder.qvl")), ConfigurationExportError);
}

TEST(ExportedMediaItemTest, RelativePaths) {
  // The second argument is the path of the configuration file, not its folder. Relative paths
  // start from the folder holding it: /shows/x/c.qvl gives /shows/x, and from there the video is
  // media/a.mp4.
  const auto inSub =
      ExportedMediaItem::fromMediaItem(MediaItem::video("/shows/x/media/a.mp4"), "/shows/x/c.qvl", std::string("h"), 3);
  EXPECT_EQ(inSub.relativePath, "media/a.mp4");
  EXPECT_EQ(inSub.filename, "a.mp4");
  EXPECT_EQ(inSub.absolutePath, "/shows/x/media/a.mp4");
  // A path with no folder to be relative to (as an address or a bare name) gets none.
  EXPECT_FALSE(ExportedMediaItem::fromMediaItem(MediaItem::webpage("https://x.org/a.html"), "/shows/c.qvl", {}, {})
                   .relativePath);
  EXPECT_FALSE(ExportedMediaItem::fromMediaItem(MediaItem::video("a.mp4"), "/shows/c.qvl", {}, {}).relativePath);
  // Backslashes separate folders here too, even on a platform whose own separator is the slash, so
  // a Windows path still yields a bare file name.
  EXPECT_EQ(ExportedMediaItem::fromMediaItem(MediaItem::video("C:\\media\\clip.mov"), "/shows/c.qvl", {}, {}).filename,
            "clip.mov");
  // Fixes the key order and shows that this form has no path key, just like the fileMetadata
  // entries, where the path is already the key of the entry.
  EXPECT_EQ(
      inSub.toJson().dump(),
      R"({"type":0,"fitMode":1,"refreshInterval":0,"absolutePath":"/shows/x/media/a.mp4","relativePath":"media/a.mp4","filename":"a.mp4","fileSize":3,"fileHash":"h"})");
}
