/*
 * Checks how files are identified by size and SHA-256, and how a stored path that no longer exists
 * is traced to a moved copy. The tests build small trees on disk, then run the asynchronous calls
 * of the hash and resolution services to completion and compare the answers with the paths
 * returned when the files were written. Lookups go from the old path's neighbours to the user's
 * folders or a given reference folder, and a recorded size and hash then choose among copies of
 * the same name. The last test starts its calls on a stalled share and lets them finish after the
 * release.
 */
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include "app/core/services/file_hash_service.h"
#include "app/core/services/file_resolution_service.h"
#include "support/qv_test.h"
#include "support/stalled_share.h"

using namespace quorvel;

namespace {

// Creates missing parent folders first, since opening a file for writing does not. The returned
// path is cleaned so that it can be compared as text with what the services answer. The file is
// closed when the function returns, so its content is on disk before a test looks for it.
QString write(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
  return QDir::cleanPath(path);
}

// SHA-256 of the three bytes "abc" in lower-case hex. Tests write "abc" for a file that must
// match, and "abd" or "abe" for one of the same size that must not.
const QString kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FileIdentity : public qvtest::UserDirTest {
 protected:
  // Both services are shared instances, so they carry over from one test to the next; the files on
  // disk are what each test sets up for itself.
  FileHashService& hashes = FileHashService::instance();
  FileResolutionService& resolver = FileResolutionService::instance();
  QString home() const { return qv::paths::homeDir(); }
};

}  // namespace

TEST_F(FileIdentity, HashAndSize) {
  QString f = write(root() + "/a.bin", "abc");
  EXPECT_EQ(qvtest::runTask(hashes.computeHash(f)), std::optional<QString>(kAbcHash));
  EXPECT_EQ(qvtest::runTask(hashes.getFileSize(f)), std::optional<int64_t>(3));
  EXPECT_EQ(qvtest::runTask(hashes.computeHash(root() + "/missing.bin")), std::nullopt);
  EXPECT_EQ(qvtest::runTask(hashes.getFileSize(root() + "/missing.bin")), std::nullopt);
  // A large file is hashed in pieces with the same result as a one-shot digest.
  QByteArray big(3 * 1024 * 1024 + 17, 'x');
  // 3 * 1048576 + 17 is 3145745 bytes, an odd length, so reading in pieces of an even size ends
  // with a partial piece. That tail must enter the digest too.
  QString b = write(root() + "/big.bin", big);
  EXPECT_EQ(qvtest::runTask(hashes.computeHash(b)),
            std::optional<QString>(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
}

TEST_F(FileIdentity, VerifyChecksOnlyWhatIsRecorded) {
  QString f = write(root() + "/a.bin", "abc");
  struct Case {
    QString path, hash;
    int64_t size;
    FileVerificationStatus expected;
  };
  using S = FileVerificationStatus;
  // The cases pin the order of the checks: existence, then size, then hash. Size 4 against three
  // bytes on disk gives sizeMismatch although the hash is right, and a right size with another
  // digest gives hashMismatch. The upper-case case shows that hex digits compare without regard to
  // case.
  for (const Case& c : std::vector<Case>{
           {root() + "/missing", kAbcHash, 3, S::notFound},
           {f, kAbcHash, 4, S::sizeMismatch},
           {f, kAbcHash.toUpper(), 3, S::match},
           {f, QString(64, '0'), 3, S::hashMismatch},
           {f, "", 3, S::match},        // nothing recorded: no hash check
           {f, kAbcHash, 0, S::match},  // no size recorded: no size check
           {f, "", 0, S::match},
       }) {
    SCOPED_TRACE(c.hash.toStdString() + " " + std::to_string(c.size));
    EXPECT_EQ(qvtest::runTask(hashes.verifyFile(c.path, c.hash, c.size)).status, c.expected);
  }
}

TEST_F(FileIdentity, SearchByNameIgnoresCaseAtAnyDepthAndRanksMatches) {
  QString deep = write(root() + "/s/a/b/c/d/e/clip.mp4", "abc");
  // Same size as the wanted file but other content, so it can agree on size and still fail on
  // hash.
  QString other = write(root() + "/s/x/CLIP.mp4", "abd");
  QString wrongSize = write(root() + "/s/y/clip.MP4", "abcd");
  write(root() + "/s/y/clip.mp4.bak", "abc");
  // A link back up the tree must not make the search loop.
  QFile::link(root() + "/s", root() + "/s/a/loop");
  // Compared as a set because the order of this list is not part of the check. A path reached
  // through the loop link would be an extra string and break the equality, as would clip.mp4.bak,
  // whose name only begins with the wanted one.
  QStringList found = qvtest::runTask(hashes.findFilesByName(root() + "/s", "Clip.MP4"));
  EXPECT_EQ(QSet<QString>(found.begin(), found.end()), (QSet<QString>{deep, other, wrongSize}));
  // A start folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(qvtest::runTask(hashes.findFilesByName(root() + "/none", "clip.mp4")).isEmpty());

  // Ranking goes by agreement with the recorded values: "abc" matches size and hash, "abd" matches
  // only the size of 3, and "abcd" has 4 bytes and matches neither.
  auto ranked = qvtest::runTask(hashes.findAndVerifyFiles(root() + "/s", "clip.mp4", kAbcHash, int64_t(3)));
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].path, deep);
  EXPECT_TRUE(ranked[0].hashMatches && ranked[0].sizeMatches);
  EXPECT_EQ(ranked[1].path, other);
  EXPECT_TRUE(ranked[1].sizeMatches);
  EXPECT_FALSE(ranked[1].hashMatches);
  EXPECT_EQ(ranked[2].path, wrongSize);
  EXPECT_FALSE(ranked[2].sizeMatches || ranked[2].hashMatches);

  // With no size and no hash to compare, both flags come back true. They mean that nothing
  // recorded was contradicted, not that the content was proven.
  for (const auto& c :
       qvtest::runTask(hashes.findAndVerifyFiles(root() + "/s", "clip.mp4", std::nullopt, std::nullopt)))
    EXPECT_TRUE(c.sizeMatches && c.hashMatches);
}

TEST_F(FileIdentity, LadderFindsMovedFiles) {
  // Show/clips → Show/media2 (a sibling of the old folder).
  QString moved = write(root() + "/Show/media2/a.mp4", "1");
  // Show/clips was never created: the search works from the text of the old path, goes up to Show
  // and finds media2 there.
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(root() + "/Show/clips/a.mp4")), std::optional(moved));
  // Show/Day1/clips → Show/media (a content folder beside the grandparent).
  QString up = write(root() + "/Show/media/b.mp4", "1");
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(root() + "/Show/Day1/clips/b.mp4")), std::optional(up));
  // Common content subfolder of the grandparent.
  QString common = write(root() + "/Show2/Assets/c.mp4", "1");
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(root() + "/Show2/old/c.mp4")), std::optional(common));
  // Existing path is itself; an unknown file is not found.
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(moved)), std::optional(moved));
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(root() + "/Show/clips/nothing.mp4")), std::nullopt);
  // A stored Windows-style path is understood.
  QString winStyle = root() + "/Show/clips/a.mp4";
  // The whole path is turned, root included, yet the answer must come back with forward slashes to
  // equal the path found above.
  winStyle.replace('/', '\\');
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(winStyle)), std::optional(moved));
}

TEST_F(FileIdentity, UserFoldersDepthSkipsAndPreferredFolder) {
  QString docs = home() + "/Documents";
  // Marks the depth limit below a user folder: three folders under Documents is still reached,
  // while l4, one folder further down, is not.
  QString three = write(docs + "/l1/l2/l3/three.mp4", "1");
  write(docs + "/l1/l2/l3/l4/four.mp4", "1");
  // Folders starting with a dot, node_modules and Library are passed over in this search, although
  // these files lie well within the depth limit.
  write(docs + "/.cache/hidden.mp4", "1");
  write(docs + "/node_modules/skip.mp4", "1");
  write(docs + "/Library/skip2.mp4", "1");
  // These folders are never created, so no neighbour of the old path can supply the file and the
  // answer has to come from the user folders.
  const QString elsewhere = root() + "/gone/x/y/";
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(elsewhere + "three.mp4")), std::optional(three));
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(elsewhere + "four.mp4")), std::nullopt);
  for (const char* name : {"hidden.mp4", "skip.mp4", "skip2.mp4"}) {
    EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(elsewhere + name)), std::nullopt) << name;
  }
  // The reference-folder search enters every subfolder.
  EXPECT_EQ(
      qvtest::runTask(resolver.resolveFilePathWithReference(elsewhere + "skip.mp4", "skip.mp4", docs, std::nullopt)),
      std::optional(QDir::cleanPath(docs + "/node_modules/skip.mp4")));

  // A path under Videos searches Videos before Desktop.
  write(home() + "/Desktop/v.mp4", "1");
  // The same name now lies on Desktop and in Videos, so the answer shows which folder was searched
  // first.
  QString inVideos = write(home() + "/Videos/s/v.mp4", "1");
  // The result is the bare folder name, not a full path, and is worked out even though p/q/r does
  // not exist.
  EXPECT_EQ(FileResolutionService::commonUserDirForPath(home() + "/Videos/p/q/r/v.mp4"),
            std::optional<QString>("Videos"));
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(home() + "/Videos/p/q/r/v.mp4")), std::optional(inVideos));
  // An old path outside the user folders gives no preference, and the Desktop copy wins over the
  // one in Videos.
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePath(root() + "/p/q/r/v.mp4")),
            std::optional(QDir::cleanPath(home() + "/Desktop/v.mp4")));
}

TEST_F(FileIdentity, ReferenceFolderSteps) {
  QString ref = root() + "/import";
  QString rel = write(ref + "/media/sub/r.mp4", "1");
  // The relative path is stored with backslashes and must still lead to media/sub/r.mp4 below the
  // reference folder.
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePathWithReference(root() + "/old/r.mp4", "r.mp4", ref,
                                                                  QString("media\\sub\\r.mp4"))),
            std::optional(rel));
  // Without a relative path, the file name is looked for in the reference folder itself.
  QString direct = write(ref + "/d.mp4", "1");
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePathWithReference(root() + "/old/d.mp4", "d.mp4", ref, std::nullopt)),
            std::optional(direct));
  // The search below the reference folder is limited in depth as well: a/b/c is three folders down
  // and is reached, a/b/c/d is four and is not.
  QString deep = write(ref + "/a/b/c/e.mp4", "1");
  write(ref + "/a/b/c/d/f.mp4", "1");
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePathWithReference(root() + "/old/e.mp4", "e.mp4", ref, std::nullopt)),
            std::optional(deep));
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePathWithReference(root() + "/old/f.mp4", "f.mp4", ref, std::nullopt)),
            std::nullopt);
}

TEST_F(FileIdentity, ARelativePathOrNameThatLeavesTheReferenceFolderIsNotFollowed) {
  const QString ref = root() + "/shows/tour";
  // The file really exists, so an empty answer below means that the path was refused and not that
  // nothing was there.
  const QString outside = write(root() + "/private/passwd.mp4", "secret");
  // From shows/tour, two steps up reach the root and then private/passwd.mp4. The second form
  // hides this behind "media", which cancels one of its three steps up; the third uses
  // backslashes, and the last is an absolute path.
  for (const QString& relative : {QString("../../private/passwd.mp4"), QString("media/../../../private/passwd.mp4"),
                                  QString("..\\..\\private\\passwd.mp4"), outside}) {
    SCOPED_TRACE(relative.toStdString());
    // No reference folder is passed here, so the decision rests on the text of the relative path
    // alone.
    EXPECT_EQ(FileResolutionService::relativePathInside(relative), std::nullopt);
    EXPECT_EQ(
        qvtest::runTask(resolver.resolveFilePathWithReference(root() + "/old/gone.mp4", "gone.mp4", ref, relative)),
        std::nullopt);
  }
  // A name is one file name: separators in it do not lead out either.
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePathWithReference(root() + "/old/x.mp4", "../../private/passwd.mp4",
                                                                  ref, std::nullopt)),
            std::nullopt);
  // A path that stays inside is cleaned and followed.
  const QString inside = write(ref + "/media/clip.mp4", "1");
  // The "." is dropped and "sub/.." cancels out. No folder named sub exists, so the cleaning
  // cannot depend on the disk.
  EXPECT_EQ(FileResolutionService::relativePathInside("media/./sub/../clip.mp4"),
            std::optional<QString>("media/clip.mp4"));
  EXPECT_EQ(qvtest::runTask(resolver.resolveFilePathWithReference(root() + "/old/clip.mp4", "clip.mp4", ref,
                                                                  QString("media/./sub/../clip.mp4"))),
            std::optional(inside));
}

TEST_F(FileIdentity, HashVerifiedChoiceAmongSameNamedFiles) {
  // Show/clips/x.mp4 is gone; copies sit in sibling folders.
  const QString stored = root() + "/Show/clips/x.mp4";
  // All three copies have three bytes, so size cannot separate them and the hash must. The right
  // one sits in the middle folder, so taking simply the first or the last copy would fail.
  write(root() + "/Show/a/x.mp4", "abd");
  QString right = write(root() + "/Show/b/x.mp4", "abc");
  write(root() + "/Show/c/x.mp4", "abe");
  ResolutionEntry entry{stored, "x.mp4", 3, kAbcHash};
  auto r = qvtest::runTask(resolver.autoResolveFiles({entry}, nullptr, std::nullopt));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].resolvedPath, std::optional(right));
  EXPECT_TRUE(r[0].isVerified && r[0].sizeMatches && r[0].hashMatches);
  EXPECT_EQ(r[0].warning, std::nullopt);

  // Without hash information: the first copy, verified; a fourth copy adds a warning.
  ResolutionEntry bare{stored, "x.mp4", std::nullopt, std::nullopt};
  // isVerified is true here although nothing could be compared, so a caller cannot take it as
  // proof of identical content. Three copies pass without a warning; the fourth one below brings
  // it.
  r = qvtest::runTask(resolver.autoResolveFiles({bare}, nullptr, std::nullopt));
  EXPECT_EQ(r[0].resolvedPath, std::optional(QDir::cleanPath(root() + "/Show/a/x.mp4")));
  EXPECT_TRUE(r[0].isVerified);
  EXPECT_EQ(r[0].warning, std::nullopt);
  write(root() + "/Show/d/x.mp4", "abf");
  r = qvtest::runTask(resolver.autoResolveFiles({bare}, nullptr, std::nullopt));
  EXPECT_EQ(r[0].warning, std::optional<QString>("Found 4 files with this name (verification unavailable)"));

  // Nothing matches: several versions, one modified copy, or one copy of the wrong size.
  ResolutionEntry wrong{stored, "x.mp4", 3, QString(64, '0')};
  // The copies hold "abd", "abc", "abe" and "abf": equal in size, different in content, hence four
  // files and four versions in the message.
  r = qvtest::runTask(resolver.autoResolveFiles({wrong}, nullptr, std::nullopt));
  EXPECT_FALSE(r[0].isVerified);
  EXPECT_EQ(
      r[0].warning,
      std::optional<QString>("Found 4 files named \"x.mp4\" with 4 different versions. None match the expected file."));

  // A separate folder tree with its own file name, so that exactly one candidate turns up.
  const QString lone = root() + "/Lone/clips/y.mp4";
  QString copy = write(root() + "/Lone/other/y.mp4", "abd");
  r = qvtest::runTask(resolver.autoResolveFiles({{lone, "y.mp4", 3, kAbcHash}}, nullptr, std::nullopt));
  // The unmatched copy is still handed back as the resolved path. A caller has to look at
  // isVerified as well before relying on it.
  EXPECT_EQ(r[0].resolvedPath, std::optional(copy));
  EXPECT_TRUE(r[0].sizeMatches);
  EXPECT_FALSE(r[0].hashMatches || r[0].isVerified);
  EXPECT_EQ(r[0].warning,
            std::optional<QString>("Found \"y.mp4\" but hash does not match. The file may have been modified."));
  // Five bytes are expected and three are there. Only the size flag tells of this; the warning
  // stays empty, so its absence does not mean a match.
  r = qvtest::runTask(resolver.autoResolveFiles({{lone, "y.mp4", 5, kAbcHash}}, nullptr, std::nullopt));
  EXPECT_FALSE(r[0].sizeMatches);
  EXPECT_EQ(r[0].warning, std::nullopt);

  // Nothing at all: no path, no flags.
  std::vector<std::pair<double, QString>> progress;
  // The first entry cannot be found, which must not stop the second. Progress is reported before
  // each entry as index over count, 0/2 and 1/2, and once more with 1.0 at the end.
  r = qvtest::runTask(resolver.autoResolveFiles(
      {{root() + "/No/where/z.mp4", "z.mp4", 3, kAbcHash}, entry},
      [&](double f, const QString& t) { progress.emplace_back(f, t); }, std::nullopt));
  // An entry without a hit keeps its place in the results, so results line up with entries by
  // index.
  EXPECT_EQ(r[0].resolvedPath, std::nullopt);
  EXPECT_FALSE(r[0].isVerified || r[0].sizeMatches || r[0].hashMatches);
  EXPECT_EQ(r[1].resolvedPath, std::optional(right));
  EXPECT_EQ(progress, (std::vector<std::pair<double, QString>>{
                          {0.0, "Searching for: z.mp4"}, {0.5, "Searching for: x.mp4"}, {1.0, "Search complete"}}));
}

TEST_F(FileIdentity, MissingFilesNeverListWebAddresses) {
  QString present = write(root() + "/p.mp4", "1");
  std::vector<ResolutionEntry> in = {{present, "p.mp4", {}, {}},
                                     {root() + "/gone.mp4", "gone.mp4", {}, {}},
                                     {"https://example.com/a.mp4", "a.mp4", {}, {}},
                                     {"HTTP://example.com/b.mp4", "b.mp4", {}, {}}};
  // Of four entries one exists and two are web addresses, the second with its scheme in capitals,
  // which leaves one missing file.
  auto missing = qvtest::runTask(resolver.findMissingFiles(in));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].filename, "gone.mp4");
  // The same through the import's record type.
  std::vector<UnresolvedFileInfo> infos;
  for (const auto& e : in) infos.push_back(e.toInfo());
  auto missingInfos = qvtest::runTask(resolver.findMissingFiles(infos));
  ASSERT_EQ(missingInfos.size(), 1u);
  EXPECT_EQ(missingInfos[0].path, (root() + "/gone.mp4").toStdString());
}

// A file on a share that stops answering: each look at it, read of it and search for it waits for
// the share on a file thread (the event loop runs while it waits), and answers once the share does.
TEST_F(FileIdentity, LooksAtAStalledShareHoldOnlyTheirOwnTask) {
  const QString share = root() + "/share/";
  // Written before the share is stalled, so only the calls under test have to wait.
  const QString f = write(share + "a.bin", "abc");
  using Answer = std::optional<QString>;  // what a call found, as text
  const std::vector<ResolutionEntry> entries = {{f, "a.bin", 3, kAbcHash}};
  struct Case {
    const char* name;
    // The lambdas are coroutines that reach the test's locals through their captures. Those
    // captures live in the lambda object, so it must outlast the task it returns; the vector of
    // cases keeps it alive for that.
    std::function<QCoro::Task<Answer>()> call;
    Answer expected;
  };
  const std::vector<Case> cases = {
      {"getFileSize",
       [&]() -> QCoro::Task<Answer> {
         const std::optional<int64_t> size = co_await hashes.getFileSize(f);
         Answer a = size ? Answer(QString::number(*size)) : std::nullopt;
         co_return a;
       },
       "3"},
      {"computeHash",
       [&]() -> QCoro::Task<Answer> {
         Answer a = co_await hashes.computeHash(f);
         co_return a;
       },
       kAbcHash},
      {"findFilesByName",
       [&]() -> QCoro::Task<Answer> {
         const QStringList found = co_await hashes.findFilesByName(share, "A.BIN");
         // The share path ends in a slash, so the hit is cleaned before comparing. A second hit
         // would be joined on and make the text differ from the expected path.
         Answer a = QDir::cleanPath(found.join(";"));
         co_return a;
       },
       f},
      {"resolveFilePath",
       [&]() -> QCoro::Task<Answer> {
         Answer a = co_await resolver.resolveFilePath(f);
         co_return a;
       },
       f},
      {"resolveFilePathWithReference",
       [&]() -> QCoro::Task<Answer> {
         Answer a = co_await resolver.resolveFilePathWithReference(f, "a.bin", share, std::nullopt);
         co_return a;
       },
       f},
      {"findMissingFiles",
       [&]() -> QCoro::Task<Answer> {
         const std::vector<ResolutionEntry> missing = co_await resolver.findMissingFiles(entries);
         // The expected count is 0: a file that is slow to answer must not be reported as missing.
         Answer a = QString::number(missing.size());
         co_return a;
       },
       "0"},
      {"autoResolveFiles",
       [&]() -> QCoro::Task<Answer> {
         FileResolutionService::Progress quiet;
         const std::vector<FileResolutionResult> results =
             co_await resolver.autoResolveFiles(entries, quiet, std::nullopt);
         // The path is passed on only for a single, verified result, so one comparison covers the
         // count, the verification and the path.
         Answer a = results.size() == 1 && results[0].isVerified ? results[0].resolvedPath : std::nullopt;
         co_return a;
       },
       f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::StalledShare stalled(share);
    // Two layers of optional: the outer one tells that the call has finished, the inner one
    // whether it found something. A call that finishes empty-handed therefore still ends the wait
    // and fails on the comparison.
    std::optional<Answer> answer;
    auto run = [&]() -> QCoro::Task<void> {
      const Answer a = co_await c.call();
      answer = a;
    };
    // The stall is already in place when the call starts. The task is kept in a variable because
    // it has to live across both waits below.
    QCoro::Task<void> task = run();
    ASSERT_TRUE(qvtest::heldByTheShare(stalled, [&] { return answer.has_value(); }));
    // The release has to come before the second wait, since the answer depends on the share
    // responding.
    stalled.release();
    // An assertion that ends the test on failure, because the next line reads the answer and needs
    // it to be there.
    ASSERT_TRUE(qvtest::waitFor([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.expected);
  }
}
