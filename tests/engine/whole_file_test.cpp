// The whole-file writer where there is room: what a replaced file keeps, what a new one gets, a
// link written through, and failures that leave the folder as it was. (On a full file system:
// tests/app/full_disk.)
#include "engine/whole_file.h"

#include <sys/stat.h>

#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "support/qv_test.h"
#include "support/test_files.h"

namespace {

// stat follows links, so for a link this is the target's mode. The mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits; if stat fails, the zeroed struct gives 0.
mode_t modeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  return st.st_mode & 07777;
}

}  // namespace

TEST(WholeFile, AReplacedFileKeepsItsPermissionsANewOneTakesTheUmaskAndALinkIsWrittenThrough) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString kept = dir.filePath("kept.desktop");
  // Longer than the new content, so bytes left over from the old file would show in the
  // comparison.
  qvtest::writeFile(kept, "an earlier, longer version of the file");
  // Differs from the 0644 that a new file gets under a umask of 022, so a lost mode can be
  // noticed.
  ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0640), 0);
  // The writer returns a failure or nothing, so false means success.
  EXPECT_FALSE(qv::writeWholeFile(kept, "new"));
  EXPECT_EQ(qvtest::readFile(kept), "new");
  EXPECT_EQ(modeOf(kept), mode_t(0640));

  // The umask belongs to the whole process, so the old one is put back right after the write. 0666
  // without 022 gives the 0644 expected below.
  const mode_t mask = ::umask(022);
  const QString fresh = dir.filePath("fresh.txt");
  EXPECT_FALSE(qv::writeWholeFile(fresh, ""));
  ::umask(mask);
  EXPECT_TRUE(QFileInfo(fresh).isFile());
  EXPECT_EQ(qvtest::readFile(fresh), "");
  EXPECT_EQ(modeOf(fresh), mode_t(0644));

  const QString link = dir.filePath("link.txt");
  ASSERT_TRUE(QFile::link(kept, link));
  EXPECT_FALSE(qv::writeWholeFile(link, "through the link"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(qvtest::readFile(kept), "through the link");

  // Hidden and system entries are listed too, so a temporary file left beside the targets would
  // fail this.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            (QStringList{"fresh.txt", "kept.desktop", "link.txt"}));
}

TEST(WholeFile, AFailureSaysWhyAndLeavesTheFolderAsItWas) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* what;
    QString path;
    int error;
  };
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
  // Neither path can be written: one lacks its parent folder, the other is itself a folder.
  for (const Case& c : {Case{"a missing folder", dir.filePath("missing/file.txt"), ENOENT},
                        Case{"a folder under the name", dir.filePath("folder"), EISDIR}}) {
    SCOPED_TRACE(c.what);
    const std::optional<qv::WriteFailure> failed = qv::writeWholeFile(c.path, "bytes");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, c.error);
    EXPECT_EQ(failed->text, std::strerror(c.error));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"folder"});
    EXPECT_TRUE(QDir(dir.filePath("folder")).isEmpty());
  }
}
