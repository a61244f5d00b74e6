// The content import client against scripted HTTP servers on 127.0.0.1 (a port the system picks):
// local name planning, the bound on a manifest's entries, a manifest's time limit and cancel,
// downloads held to the manifest's size, the disk space a download takes, and failures that say
// which file and why.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "app/core/sync/content_download.h"
#include "app/core/sync/content_import_service.h"
#include "app/core/sync/content_manifest.h"
#include "support/qv_test.h"
#include "support/stalled_share.h"
#include "support/sync/recording_sync_log.h"
#include "support/sync/scripted_http.h"
#include "support/test_files.h"

using namespace quorvel;

namespace {

constexpr const char* kLoopback = "127.0.0.1";
using synctest::Answer;
using synctest::ScriptedHttp;

using qvtest::readFile;
using qvtest::writeFile;

ContentManifestEntry fileEntry(const QString& serverPath, int64_t size) {
  ContentManifestEntry e;
  e.serverPath = serverPath;
  e.filename = lastPathComponent(serverPath);
  e.fileSize = size;
  return e;
}

// The name planning as the rule states it, counting up from 2 for every duplicate and dropping a
// counted name's last stem character while the name is longer than `nameMax` bytes: the reference
// the planner must agree with.
ContentFilenameMap referenceNames(const std::vector<ContentManifestEntry>& entries, qsizetype nameMax = 255) {
  ContentFilenameMap out;
  std::set<QString> used;
  for (const auto& e : entries) {
    QString name = lastPathComponent(e.filename);
    if (name == "." || name == "..") name.clear();
    if (name.isEmpty() || out.count(e.serverPath)) continue;
    QString chosen = name;
    if (used.count(chosen)) {
      const qsizetype dot = name.lastIndexOf('.');
      QString base = dot < 0 ? name : name.left(dot);
      QString ext = dot < 0 ? QString() : name.mid(dot);
      // An extension without room for "_", ten digits and a letter is part of the stem.
      if (ext.toUtf8().size() + 12 > nameMax) {
        base = name;
        ext.clear();
      }
      for (int n = 2;; ++n) {
        const QString tail = "_" + QString::number(n) + ext;
        QString stem = base;
        while ((stem + tail).toUtf8().size() > nameMax) stem.chop(stem.back().isLowSurrogate() ? 2 : 1);
        chosen = stem + tail;
        if (!used.count(chosen)) break;
      }
    }
    out[e.serverPath] = chosen;
    used.insert(chosen);
  }
  return out;
}

std::vector<ContentManifestEntry> entriesNamed(const QStringList& names) {
  std::vector<ContentManifestEntry> entries;
  for (qsizetype i = 0; i < names.size(); ++i) {
    ContentManifestEntry e = fileEntry("/show/" + QString::number(i), 1);
    e.filename = names[i];
    entries.push_back(e);
  }
  return entries;
}

}  // namespace

TEST(ContentImportNames, SameNamesAsCountingUpFromTwo) {
  const struct {
    const char* what;
    std::vector<std::pair<QString, QString>> entries;  // server path, file name
    std::map<QString, QString> names;
  } cases[] = {
      {"three files of one name",
       {{"/a/intro.mp4", "intro.mp4"}, {"/b/intro.mp4", "intro.mp4"}, {"/c/intro.mp4", "intro.mp4"}},
       {{"/a/intro.mp4", "intro.mp4"}, {"/b/intro.mp4", "intro_2.mp4"}, {"/c/intro.mp4", "intro_3.mp4"}}},
      {"no extension", {{"/a/clip", "clip"}, {"/b/clip", "clip"}}, {{"/a/clip", "clip"}, {"/b/clip", "clip_2"}}},
      {"a name the counting would make is taken already",
       {{"/1", "a.mp4"}, {"/2", "a_2.mp4"}, {"/3", "a.mp4"}, {"/4", "a.mp4"}},
       {{"/1", "a.mp4"}, {"/2", "a_2.mp4"}, {"/3", "a_3.mp4"}, {"/4", "a_4.mp4"}}},
      {"a counted name arrives later as a name of its own",
       {{"/1", "a.mp4"}, {"/2", "a.mp4"}, {"/3", "a_2.mp4"}, {"/4", "a_2.mp4"}},
       {{"/1", "a.mp4"}, {"/2", "a_2.mp4"}, {"/3", "a_2_2.mp4"}, {"/4", "a_2_3.mp4"}}},
      {"one server path twice", {{"/x/a.mp4", "a.mp4"}, {"/x/a.mp4", "a.mp4"}}, {{"/x/a.mp4", "a.mp4"}}},
      {"letter case differs", {{"/1", "A.mp4"}, {"/2", "a.mp4"}}, {{"/1", "A.mp4"}, {"/2", "a.mp4"}}},
      {"folders, parent steps and unusable names",
       {{"/1", "../../x.mp4"}, {"/2", "dir\\x.mp4"}, {"/3", ".."}, {"/4", ""}, {"/5", "sub/."}},
       {{"/1", "x.mp4"}, {"/2", "x_2.mp4"}}},
  };
  for (const auto& c : cases) {
    std::vector<ContentManifestEntry> entries;
    for (const auto& [path, name] : c.entries) {
      ContentManifestEntry e = fileEntry(path, 1);
      e.filename = name;
      entries.push_back(e);
    }
    const ContentFilenameMap got = ContentImportService::buildFilenameMap(entries);
    EXPECT_EQ(got, (ContentFilenameMap(c.names.begin(), c.names.end()))) << c.what;
  }

  // Many entries drawn from names that collide with each other's counted forms, long ones among
  // them whose counted forms are cut to the same stem: the planner and the counting rule agree on
  // every one.
  std::mt19937 rng(7);
  const QString x249(249, 'x');
  const QStringList pool{
      "a.mp4",        "a_2.mp4",        "a_3.mp4",       "a_2_2.mp4",     "b",
      "b_2",          ".mp4",           "_2.mp4",        "a.b.mp4",       "a.b_2.mp4",
      x249 + "a.mp4", x249 + "b.mp4",   x249 + "_2.mp4", x249 + "_3.mp4", QString(248, 'x') + "_10.mp4",
      x249 + "é.mp4", QString(251, 'x')};
  std::vector<ContentManifestEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    ContentManifestEntry e = fileEntry("/show/" + QString::number(rng() % 2500), 1);
    e.filename = pool[static_cast<qsizetype>(rng() % static_cast<uint32_t>(pool.size()))];
    entries.push_back(e);
  }
  EXPECT_EQ(ContentImportService::buildFilenameMap(entries), referenceNames(entries));
}

// A duplicate of a name near the folder's longest (255 bytes) gets a counted name that fits: the
// stem is cut on a character's first byte, the suffix and the extension are kept, and names cut to
// the same stem still count on to unique names. (Before, "_2" went on the end of the whole stem,
// and the download of a counted name over 255 bytes failed.)
TEST(ContentImportNames, ACountedNameIsCutToFitTheFolder) {
  const QString e4 = QString::fromUtf8("\xF0\x9F\x98\x80");  // four bytes in UTF-8, two UTF-16 units
  const QString x249(249, 'x');
  auto times = [](const QString& name, int n) { return QStringList(n, name); };
  auto counted = [](const QString& stem, int from, int to, const QString& ext) {
    QStringList out;
    for (int n = from; n <= to; ++n) out << stem + "_" + QString::number(n) + ext;
    return out;
  };
  const struct {
    const char* what;
    QStringList names;     // the entries' file names
    QStringList expected;  // the planned names, entry by entry
  } cases[] = {
      {"250 bytes: the suffix fits",
       times(QString(246, 'a') + ".mp4", 2),
       {QString(246, 'a') + ".mp4", QString(246, 'a') + "_2.mp4"}},
      {"253 bytes: the suffix just fits",
       times(QString(249, 'a') + ".mp4", 2),
       {QString(249, 'a') + ".mp4", QString(249, 'a') + "_2.mp4"}},
      {"254 bytes", times(QString(250, 'a') + ".mp4", 2), {QString(250, 'a') + ".mp4", QString(249, 'a') + "_2.mp4"}},
      {"255 bytes, many copies: a longer count cuts one more byte", times(QString(251, 'a') + ".mp4", 12),
       QStringList{QString(251, 'a') + ".mp4"} + counted(QString(249, 'a'), 2, 9, ".mp4") +
           counted(QString(248, 'a'), 10, 12, ".mp4")},
      {"two-byte letters cut at a letter's first byte", times(QString(125, QChar(0xE9)) + "x.mp4", 3),
       QStringList{QString(125, QChar(0xE9)) + "x.mp4"} + counted(QString(124, QChar(0xE9)), 2, 3, ".mp4")},
      {"a four-byte character is cut whole",
       times("ab" + e4.repeated(62) + "c.mp4", 2),
       {"ab" + e4.repeated(62) + "c.mp4", "ab" + e4.repeated(61) + "_2.mp4"}},
      {"no extension", times(QString(255, 'n'), 2), {QString(255, 'n'), QString(253, 'n') + "_2"}},
      {"an extension without room for a suffix is cut as the stem",
       times("a." + QString(253, 'e'), 2),
       {"a." + QString(253, 'e'), "a." + QString(251, 'e') + "_2"}},
      {"two names cut to one stem",
       {x249 + "a.mp4", x249 + "b.mp4", x249 + "a.mp4", x249 + "b.mp4", x249 + "a.mp4"},
       {x249 + "a.mp4", x249 + "b.mp4", x249 + "_2.mp4", x249 + "_3.mp4", x249 + "_4.mp4"}},
      {"a cut name is taken already by a name of its own",
       {x249 + "_2.mp4", x249 + "a.mp4", x249 + "a.mp4"},
       {x249 + "_2.mp4", x249 + "a.mp4", x249 + "_3.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ContentManifestEntry> entries = entriesNamed(c.names);
    const ContentFilenameMap got = ContentImportService::buildFilenameMap(entries, 255);
    std::vector<std::string> planned, expected;
    for (const auto& e : entries) planned.push_back(got.at(e.serverPath).toStdString());
    for (const QString& name : c.expected) expected.push_back(name.toStdString());
    EXPECT_EQ(planned, expected);
    for (const std::string& name : planned) EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(got, referenceNames(entries));
  }
  // The folder's own limit is the one kept.
  const std::vector<ContentManifestEntry> short100 = entriesNamed(times(QString(96, 's') + ".mp4", 2));
  EXPECT_EQ(ContentImportService::buildFilenameMap(short100, 100).at("/show/1"), QString(94, 's') + "_2.mp4");
}

// Duplicates of names as long as the folder holds download into a real folder under their
// counted names, all of them, and nothing else is left there.
TEST(ContentImportDownload, CountedLongNamesDownload) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::pathconf(QFile::encodeName(dir.path()).constData(), _PC_NAME_MAX), 255);
  const QString x249(249, 'x');
  const QStringList names{QString(251, 'd') + ".mp4",
                          QString(251, 'd') + ".mp4",
                          QString(251, 'd') + ".mp4",
                          QString(125, QChar(0xE9)) + "x.mp4",
                          QString(125, QChar(0xE9)) + "x.mp4",
                          x249 + "a.mp4",
                          x249 + "b.mp4",
                          x249 + "a.mp4",
                          x249 + "b.mp4"};
  static constexpr int64_t kSize = 20 * 1024;
  ScriptedHttp server([](const QByteArray&) { return Answer{200, kSize, kSize, true}; });
  ContentManifest m;
  m.entries = entriesNamed(names);
  for (auto& e : m.entries) e.fileSize = kSize;
  const ContentNamePlan plan = qvtest::runTask(ContentImportService::planLocalNames(m.entries, dir.path()), 60'000);
  ContentImportService client(server.port());
  const ContentImportResult r = qvtest::runTask(
      client.importContent(ContentImportCancel{}, dir.path(), plan.names, m, {}, {}, kLoopback), 60'000);
  for (const auto& f : r.failures)
    ADD_FAILURE() << f.file.toUtf8().size() << " bytes: " << contentImportFailureText(f).toStdString();
  EXPECT_EQ(r.filesDownloaded, names.size());
  QStringList expected;
  for (const auto& [path, name] : plan.names) {
    expected << name;
    EXPECT_EQ(readFile(dir.filePath(name)), ScriptedHttp::bodyOf(kSize)) << name.toUtf8().size() << " bytes";
  }
  QStringList listed = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  listed.sort();
  expected.sort();
  EXPECT_EQ(expected.size(), names.size());
  EXPECT_EQ(listed, expected);
}

// A file name from a server with a control character in it is refused as "..", an empty name or a
// folder of its own are: nothing is written under it, the schedule keeps its own item, and the
// failure names it with each control character escaped. (A NUL would cut the name on disk while
// the path map kept the whole name; a line feed, ESC or a right-to-left override went to disk as
// they came.)
TEST(ContentImportNames, NamesWithControlCharactersAreRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ScriptedHttp server([](const QByteArray&) { return Answer{200, 4, 4, true}; });
  const struct {
    QString name;
    QString shown;  // as the failure names it
  } hostile[] = {
      {QString("line") + QChar(0x0A) + "feed.mp4", "line\\u000Afeed.mp4"},
      {QString("cut") + QChar(0x00) + "short.mp4", "cut\\u0000short.mp4"},
      {QString(QChar(0x1B)) + "[2Jclear.mp4", "\\u001B[2Jclear.mp4"},
      {QString("clip") + QChar(0x7F) + ".mp4", "clip\\u007F.mp4"},
      {QString("csi") + QChar(0x9B) + ".mp4", "csi\\u009B.mp4"},
      {QString("clip") + QChar(0x202E) + "4pm.exe", "clip\\u202E4pm.exe"},
      {QString(QChar(0x2066)) + "isolated.mp4", "\\u2066isolated.mp4"},
  };
  ContentManifest m;
  m.entries.push_back(fileEntry("/show/plain.mp4", 4));
  for (size_t i = 0; i < std::size(hostile); ++i) {
    ContentManifestEntry e = fileEntry("/show/" + QString::number(i), 4);
    e.filename = hostile[i].name;
    m.entries.push_back(e);
  }
  const ContentFilenameMap names = ContentImportService::buildFilenameMap(m.entries);
  EXPECT_EQ(names, (ContentFilenameMap{{"/show/plain.mp4", "plain.mp4"}}));
  RecordingSyncLog log;
  ContentImportService client(server.port(), &log);
  const ContentImportResult r =
      qvtest::runTask(client.importContent(ContentImportCancel{}, dir.path(), names, m, {}, {}, kLoopback), 60'000);
  EXPECT_EQ(r.filesDownloaded, 1);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"plain.mp4"});
  EXPECT_EQ(r.pathMap, (ContentPathMap{{"/show/plain.mp4", dir.filePath("plain.mp4")}}));
  std::vector<std::pair<QString, ContentImportFailureReason>> failed;
  for (const auto& f : r.failures) failed.emplace_back(f.file, f.reason);
  std::vector<std::pair<QString, ContentImportFailureReason>> expected;
  for (const auto& h : hostile) expected.emplace_back(h.shown, ContentImportFailureReason::noFileName);
  EXPECT_EQ(failed, expected);
  int told = 0;
  for (const auto& line : log.syncLines) told += line.message == "File download failed" ? 1 : 0;
  EXPECT_EQ(told, static_cast<int>(std::size(hostile)));
}

// The most entries a manifest may hold, all with one name: each gets its own name, planned away
// from the window's thread together with the check for existing files.
TEST(ContentImportNames, LargestManifestOfOneNamePlansUniqueNames) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  writeFile(dir.filePath("clip_9999.mp4"), "here already");
  std::vector<ContentManifestEntry> entries;
  for (int64_t i = 0; i < kMaxManifestEntries; ++i)
    entries.push_back(fileEntry("/s/" + QString::number(i) + "/clip.mp4", 1));
  const ContentNamePlan plan = qvtest::runTask(ContentImportService::planLocalNames(entries, dir.path()), 60'000);
  ASSERT_EQ(plan.names.size(), static_cast<size_t>(kMaxManifestEntries));
  QSet<QString> distinct;
  for (const auto& [path, name] : plan.names) distinct.insert(name);
  EXPECT_EQ(distinct.size(), kMaxManifestEntries);
  EXPECT_EQ(plan.names.at("/s/0/clip.mp4"), "clip.mp4");
  EXPECT_EQ(plan.names.at("/s/9999/clip.mp4"), "clip_10000.mp4");
  EXPECT_EQ(plan.conflicts, std::vector<QString>{"clip_9999.mp4"});
}

TEST(ContentImportManifest, MoreEntriesThanTheBoundAreRefusedAndSaySo) {
  auto manifestOf = [](int64_t n) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (int64_t i = 0; i < n; ++i) entries.push_back(fileEntry("/s/" + QString::number(i) + "/a.mp4", 1).toJson());
    return QByteArray::fromStdString(
        nlohmann::ordered_json{{"entries", entries}, {"schedule", nlohmann::ordered_json::object()}}.dump());
  };
  for (const int64_t n : {kMaxManifestEntries, kMaxManifestEntries + 1}) {
    SCOPED_TRACE(n);
    const QByteArray body = manifestOf(n);
    ScriptedHttp server([&body](const QByteArray&) { return Answer{200, body.size(), 0, true, body}; });
    ContentImportService client(server.port());
    const ContentManifestFetch fetched = qvtest::runTask(client.fetchManifestChecked(kLoopback), 60'000);
    if (n <= kMaxManifestEntries) {
      ASSERT_TRUE(fetched.manifest.has_value());
      EXPECT_EQ(static_cast<int64_t>(fetched.manifest->entries.size()), n);
      EXPECT_FALSE(fetched.tooManyEntries.has_value());
    } else {
      EXPECT_FALSE(fetched.manifest.has_value());
      EXPECT_EQ(fetched.tooManyEntries, std::optional<int64_t>(n));
    }
  }
}

// A web address is one in any letter case, as the content model has it: the manifest lists it as an
// address (not as a local page the server keeps), and the import keeps it as it stands.
TEST(ContentImportAddresses, AnAddressInAnyLetterCaseStaysAnAddress) {
  const std::vector<std::string> addresses{"HTTPS://Example.org/Board", "Http://example.org/menu",
                                           "https://example.org/plain"};
  CombinedSchedule schedule = CombinedSchedule::defaultSchedule();
  ContentItems& items = schedule.intervalSchedule.scenes.at(0).contentItems;
  for (size_t i = 0; i < addresses.size(); ++i) items.set(static_cast<int>(i), MediaItem::webpage(addresses[i]));
  items.set(3, MediaItem::webpage("/srv/pages/local.html"));

  const ContentManifest manifest = buildContentManifest(schedule).manifest;
  std::vector<std::string> listed, localPages;
  for (const auto& e : manifest.webUrls()) listed.push_back(e.serverPath.toStdString());
  for (const auto& e : manifest.skippedLocalHtml()) localPages.push_back(e.serverPath.toStdString());
  EXPECT_EQ(listed, addresses);
  EXPECT_EQ(localPages, std::vector<std::string>{"/srv/pages/local.html"});
  EXPECT_TRUE(manifest.downloadableFiles().empty());

  // The client keeps each address where the server has it, the local page is not taken.
  const ContentPathMap paths = ContentImportService::buildPathMap(nullptr, nullptr, &items);
  ContentItems local;
  for (int i = 0; i < 4; ++i) local.set(i, MediaItem::video("/here/" + std::to_string(i) + ".mp4"));
  const ContentItems rewritten = ContentImportService::rewriteContentItems(items, paths, &local);
  for (size_t i = 0; i < addresses.size(); ++i) {
    SCOPED_TRACE(addresses[i]);
    EXPECT_EQ(paths.count(QString::fromStdString(addresses[i])), 1u);
    const std::optional<MediaItem>* kept = rewritten.find(static_cast<int>(i));
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->path, addresses[i]);
  }
  EXPECT_EQ(rewritten.find(3)->value().path, "/here/3.mp4");
}

// A body is held to the size the manifest lists: one that goes on past it is cut off there and
// fails (with or without a length), one that ends short fails, and only an exact one is kept. A
// failure leaves the earlier file as it was.
TEST(ContentImportDownload, StopsAndFailsAtTheListedSize) {
  constexpr int64_t kListed = 120 * 1024;
  constexpr int64_t kEndless = 64LL * 1024 * 1024;
  const struct {
    const char* what;
    Answer answer;
    std::optional<ContentImportFailureReason> reason;  // none: downloaded
  } cases[] = {
      {"no length, goes on and on", {200, std::nullopt, kEndless, true}, ContentImportFailureReason::longerThanListed},
      {"no length, goes on and stays open",
       {200, std::nullopt, kEndless, false},
       ContentImportFailureReason::longerThanListed},
      {"announces more than listed", {200, kEndless, kEndless, true}, ContentImportFailureReason::longerThanListed},
      {"no length, ends short", {200, std::nullopt, kListed / 2, true}, ContentImportFailureReason::shorterThanListed},
      {"announces less than listed",
       {200, kListed / 2, kListed / 2, true},
       ContentImportFailureReason::shorterThanListed},
      {"no length, exactly the listed size", {200, std::nullopt, kListed, true}, std::nullopt},
      {"announced and exact", {200, kListed, kListed, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("clip.mp4"), "the earlier clip");
    ScriptedHttp server([&c](const QByteArray&) { return c.answer; });
    ContentManifest m;
    m.entries.push_back(fileEntry("/show/clip.mp4", kListed));
    RecordingSyncLog log;
    ContentImportService client(server.port(), &log);
    const ContentImportResult r = qvtest::runTask(
        client.importContent(ContentImportCancel{}, dir.path(), ContentImportService::buildFilenameMap(m.entries), m,
                             {}, {{"clip.mp4", true}}, kLoopback),
        60'000);
    if (c.reason) {
      EXPECT_EQ(r.filesDownloaded, 0);
      EXPECT_EQ(r.filesFailed, 1);
      ASSERT_EQ(r.failures.size(), 1u);
      EXPECT_EQ(r.failures[0].file, "clip.mp4");
      EXPECT_EQ(r.failures[0].reason, *c.reason);
      EXPECT_EQ(readFile(dir.filePath("clip.mp4")), "the earlier clip");
      // It stopped reading at the listed size; what the server still managed to queue is small.
      EXPECT_LT(server.bodyBytesSent(), kEndless / 2);
    } else {
      EXPECT_EQ(r.filesDownloaded, 1);
      EXPECT_TRUE(r.failures.empty());
      EXPECT_EQ(readFile(dir.filePath("clip.mp4")), ScriptedHttp::bodyOf(kListed));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"});
  }
}

// Every file that fails is listed with its reason and told in the sync log, while the others
// arrive: a refusal, a broken connection, a disk that cannot hold the file, an answer that cannot
// be read, and a server that is not there.
TEST(ContentImportDownload, FailedFilesSayWhichAndWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(dir.path().toLocal8Bit().constData(), &fs), 0);
  // More than the disk has free: the space cannot be taken.
  const int64_t beyondFree = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize) + (1LL << 30);
  const int64_t okSize = 300 * 1024;
  ScriptedHttp server([&](const QByteArray& target) -> Answer {
    if (target.contains("gone")) return {404, 9, 9, true, "not here!"};
    if (target.contains("broken")) return {200, okSize, okSize / 3, true};
    if (target.contains("huge")) return {200, beyondFree, 0, false};
    if (target.contains("packed")) return {200, okSize, okSize, true, {}, "Content-Encoding: gzip\r\n"};
    return {200, okSize, okSize, true};
  });
  ContentManifest m;
  m.entries = {fileEntry("/show/gone.mp4", okSize), fileEntry("/show/broken.mp4", okSize),
               fileEntry("/show/huge.mov", beyondFree), fileEntry("/show/packed.mp4", okSize),
               fileEntry("/show/fine.mp4", okSize)};
  RecordingSyncLog log;
  ContentImportService client(server.port(), &log);
  std::vector<ContentImportProgress> progress;
  const ContentImportResult r =
      qvtest::runTask(client.importContent(
                          ContentImportCancel{}, dir.path(), ContentImportService::buildFilenameMap(m.entries), m,
                          [&](const ContentImportProgress& p) { progress.push_back(p); }, {}, kLoopback),
                      60'000);
  EXPECT_EQ(r.filesDownloaded, 1);
  EXPECT_EQ(r.filesFailed, 4);
  std::vector<std::pair<QString, ContentImportFailureReason>> failed;
  for (const auto& f : r.failures) failed.emplace_back(f.file, f.reason);
  EXPECT_EQ(failed, (std::vector<std::pair<QString, ContentImportFailureReason>>{
                        {"gone.mp4", ContentImportFailureReason::refused},
                        {"broken.mp4", ContentImportFailureReason::connectionClosed},
                        {"huge.mov", ContentImportFailureReason::noSpace},
                        {"packed.mp4", ContentImportFailureReason::badAnswer}}));
  ASSERT_FALSE(r.failures.empty());
  EXPECT_EQ(r.failures[0].statusCode, 404);
  EXPECT_EQ(readFile(dir.filePath("fine.mp4")), ScriptedHttp::bodyOf(okSize));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"fine.mp4"});
  std::vector<std::pair<QString, QString>> told;
  for (const auto& line : log.syncLines) {
    if (line.type == SyncLogType::error && line.message == "File download failed")
      told.emplace_back(line.data.value("file").toString(), line.data.value("reason").toString());
  }
  EXPECT_EQ(told, (std::vector<std::pair<QString, QString>>{{"gone.mp4", "Refused by the server (HTTP 404)"},
                                                            {"broken.mp4", "Connection closed"},
                                                            {"huge.mov", "No space left on the device"},
                                                            {"packed.mp4", "Unreadable answer from the server"}}));
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back().fraction, 1.0);
  EXPECT_FALSE(progress.back().currentFile.has_value());
  // Only what arrived counts as downloaded: the failed files' sizes are not bytes that came.
  EXPECT_EQ(progress.back().completedFiles, 1);
  EXPECT_EQ(progress.back().downloadedBytes, okSize);
  EXPECT_EQ(r.bytesDownloaded, okSize);

  // A port nobody listens on.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress(kLoopback), 0));
  const int closedPort = probe.serverPort();
  probe.close();
  ContentImportService nobody(closedPort, &log);
  const ContentImportResult none =
      qvtest::runTask(nobody.importContent(ContentImportCancel{}, dir.path(), {}, m, {}, {}, kLoopback), 60'000);
  ASSERT_EQ(none.failures.size(), 4u);  // fine.mp4 is there now and kept
  EXPECT_EQ(none.failures[0].reason, ContentImportFailureReason::unreachable);
  EXPECT_EQ(contentImportFailureText(none.failures[0]), "Server unreachable");
}

// Any name the folder can hold imports, up to its longest (255 bytes): the temporary name it is
// written under first fits too, whatever the name's length, and is cut on a character's first byte
// in a name of two-byte letters. Before, the temporary name was 15 bytes longer than the name, and
// a name of 241 bytes and more failed as a file that could not be written.
TEST(ContentImportDownload, NamesUpToTheLongestTheFolderHoldsImport) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::pathconf(QFile::encodeName(dir.path()).constData(), _PC_NAME_MAX), 255);
  const QString twoByteLetters = QString(125, QChar(0xE9)) + "x.mp4";  // 255 bytes in UTF-8
  ASSERT_EQ(twoByteLetters.toUtf8().size(), 255);
  const QStringList names = {QString(236, 'a') + ".mp4", QString(237, 'b') + ".mp4", QString(246, 'c') + ".mov",
                             QString(251, 'd') + ".mp4", twoByteLetters};
  static constexpr int64_t kSize = 50 * 1024;
  ScriptedHttp server([](const QByteArray&) { return Answer{200, kSize, kSize, true}; });
  ContentManifest m;
  for (const QString& name : names) m.entries.push_back(fileEntry("/show/" + name, kSize));
  RecordingSyncLog log;
  ContentImportService client(server.port(), &log);
  const ContentImportResult r =
      qvtest::runTask(client.importContent(ContentImportCancel{}, dir.path(),
                                           ContentImportService::buildFilenameMap(m.entries), m, {}, {}, kLoopback),
                      60'000);
  for (const auto& f : r.failures)
    ADD_FAILURE() << f.file.size() << " characters: " << contentImportFailureText(f).toStdString();
  EXPECT_EQ(r.filesDownloaded, names.size());
  for (const QString& name : names) {
    SCOPED_TRACE(name.toUtf8().size());
    EXPECT_EQ(readFile(dir.filePath(name)), ScriptedHttp::bodyOf(kSize));
  }
  QStringList listed = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  QStringList expected = names;
  listed.sort();
  expected.sort();
  EXPECT_EQ(listed, expected) << "no temporary file left";
}

namespace {

// A task whose end the test watches while it runs on.
template <typename T>
struct Running {
  std::optional<T> result;
  QCoro::Task<void> task;
};
template <typename T>
std::unique_ptr<Running<T>> start(QCoro::Task<T>&& task) {
  auto r = std::make_unique<Running<T>>();
  r->task = [](QCoro::Task<T> t, Running<T>& out) -> QCoro::Task<void> { out.result = co_await std::move(t); }(
                                                      std::move(task), *r);
  return r;
}

// The part file a download writes beside its destination, if any.
std::optional<QString> partFile(const QString& folder) {
  const QStringList found = QDir(folder).entryList({".*.part-*"}, QDir::Files | QDir::Hidden);
  if (found.isEmpty()) return std::nullopt;
  return QDir(folder).filePath(found.front());
}

}  // namespace

// A server that trickles its manifest a byte at a time keeps every idle time-out at bay: the
// whole manifest is held to a limit (on the service's clock), and the operator's cancel ends the
// wait at once. Either way nothing is taken for a manifest.
TEST(ContentImportManifest, ATricklingManifestEndsAtItsTimeLimitOrWhenCancelled) {
  for (const bool cancelIt : {false, true}) {
    SCOPED_TRACE(cancelIt ? "cancelled" : "time limit");
    // Far more bytes than the test lasts: the trickle never ends by itself.
    ScriptedHttp server([](const QByteArray&) {
      Answer a{200, 1'000'000, 1'000'000, true};
      a.trickleMs = 20;
      return a;
    });
    qv::VirtualClock clock;
    ContentImportService client(server.port(), nullptr, clock);
    client.setManifestTimeLimitMs(5'000);
    ContentImportCancel cancel;
    auto fetch = start(client.fetchManifestChecked(kLoopback, cancel));
    // The trickle has begun, and a few idle periods of it have passed.
    ASSERT_TRUE(qvtest::waitFor([&]() { return server.bodyBytesSent() >= 5; }));
    EXPECT_FALSE(fetch->result.has_value());
    if (cancelIt) {
      cancel.cancel();
    } else {
      clock.advance(4'999);
      qvtest::drainEvents();
      EXPECT_FALSE(fetch->result.has_value()) << "ended before its limit";
      clock.advance(1);
    }
    ASSERT_TRUE(qvtest::waitFor([&]() { return fetch->result.has_value(); }, 20'000));
    EXPECT_FALSE(fetch->result->manifest.has_value());
    EXPECT_EQ(fetch->result->cancelled, cancelIt);
    EXPECT_EQ(fetch->result->timedOut, !cancelIt);
    EXPECT_EQ(fetch->result->refusedStatus, 0);
  }
}

// A refusal is told apart from a server that is not there: the status comes back.
TEST(ContentImportManifest, ARefusalKeepsItsStatus) {
  ScriptedHttp server([](const QByteArray&) { return Answer{403, 0, 0, true}; });
  ContentImportService client(server.port());
  const ContentManifestFetch fetched = qvtest::runTask(client.fetchManifestChecked(kLoopback), 60'000);
  EXPECT_FALSE(fetched.manifest.has_value());
  EXPECT_EQ(fetched.refusedStatus, 403);
  EXPECT_FALSE(fetched.timedOut);
}

// The listed size is no reservation: while a large file arrives slowly, its part file takes the
// space of what has arrived, and a failed transfer gives that back at once.
TEST(ContentImportDownload, AFileTakesOnlyTheSpaceOfWhatHasArrived) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  static constexpr int64_t kListed = 256LL * 1024 * 1024;
  static constexpr int64_t kArrives = 4096;
  auto server = std::make_unique<ScriptedHttp>([](const QByteArray&) {
    return Answer{200, kListed, kArrives, false};  // then holds the connection open
  });
  ContentManifest m;
  m.entries.push_back(fileEntry("/show/big.mov", kListed));
  ContentImportService client(server->port());
  int64_t arrived = 0;
  auto import = start(client.importContent(
      ContentImportCancel{}, dir.path(), ContentImportService::buildFilenameMap(m.entries), m,
      [&](const ContentImportProgress& p) { arrived = p.downloadedBytes; }, {}, kLoopback));
  ASSERT_TRUE(qvtest::waitFor([&]() { return arrived == kArrives; }));
  const std::optional<QString> part = partFile(dir.path());
  ASSERT_TRUE(part.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(*part).constData(), &st), 0);
  EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, 1024 * 1024)
      << "the part file holds " << st.st_blocks * 512 << " bytes of disk for " << kArrives << " that arrived";

  // The server goes: the transfer fails, and the part file is gone with the result.
  server.reset();
  ASSERT_TRUE(qvtest::waitFor([&]() { return import->result.has_value(); }));
  ASSERT_EQ(import->result->failures.size(), 1u);
  EXPECT_EQ(import->result->failures[0].reason, ContentImportFailureReason::connectionClosed);
  EXPECT_FALSE(partFile(dir.path()).has_value());
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The look at what a download folder on a network share holds, while the share stalls, holds a
// file thread, never the window; once the share answers the names are planned.
TEST(ContentImportNames, PlanningIntoAStalledShareHoldsItsFileThreadNotTheWindow) {
  QTemporaryDir dir;
  const std::vector<ContentManifestEntry> entries{fileEntry("/show/a.mp4", 1), fileEntry("/other/a.mp4", 1)};
  bool ended = false;
  std::optional<ContentNamePlan> plan;
  qvtest::StalledShare share(dir.path());
  auto planning = [](QCoro::Task<ContentNamePlan> task, std::optional<ContentNamePlan>& out,
                     bool& done) -> QCoro::Task<void> {
    out = co_await std::move(task);
    done = true;
  }(ContentImportService::planLocalNames(entries, dir.path()), plan, ended);
  EXPECT_TRUE(qvtest::heldByTheShare(share, [&] { return ended; }));
  share.release();
  ASSERT_TRUE(qvtest::waitFor([&] { return ended; }));
  ASSERT_TRUE(plan.has_value());
}
