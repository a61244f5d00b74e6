#include <QtCore/QFile>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_bookmark_service.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {
class Bookmarks : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
  }
  void TearDown() override {
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  FileBookmarkService& marks = FileBookmarkService::instance();
};
}  // namespace

TEST_F(Bookmarks, SaveResolveRemoveAndMissingFiles) {
  // Store not open: nothing saved, nothing read.
  EXPECT_FALSE(marks.saveBookmark("video_1", "/x"));
  EXPECT_EQ(marks.resolveBookmark("video_1", "/x"), std::nullopt);

  ASSERT_TRUE(PreferencesService::instance().initialize());
  QString file = root() + "/clip.mp4";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_TRUE(marks.saveBookmark("scene_abc_2", file));
  EXPECT_EQ(PreferencesService::instance().getString("path_scene_abc_2"),
            std::optional<std::string>(file.toStdString()));
  EXPECT_EQ(marks.resolveBookmark("scene_abc_2", file), std::optional(file));
  // A bookmark stands for the path it was made for: asked for another path it answers nothing.
  EXPECT_EQ(marks.resolveBookmark("scene_abc_2", root() + "/loop.mp4"), std::nullopt);
  // Demo mode does not move bookmarks.
  PreferencesService::instance().setDemoMode(true);
  EXPECT_EQ(marks.resolveBookmark("scene_abc_2", file), std::optional(file));
  PreferencesService::instance().setDemoMode(false);

  // The file goes away: none, but the bookmark stays stored.
  QFile::remove(file);
  EXPECT_EQ(marks.resolveBookmark("scene_abc_2", file), std::nullopt);
  EXPECT_TRUE(PreferencesService::instance().containsKey("path_scene_abc_2"));
  marks.removeBookmark("scene_abc_2");
  EXPECT_FALSE(PreferencesService::instance().containsKey("path_scene_abc_2"));
  EXPECT_EQ(marks.resolveBookmark("unknown", file), std::nullopt);
}
