/*
 * Checks that a language choice made through a LocaleNotifier is kept in the preferences and read
 * back by a new store and notifier. The fixture resets and initializes the shared
 * PreferencesService around each test, so no state carries over.
 */
#include "app/l10n/preferences_locale_store.h"
#include "app/core/preferences/preferences_service.h"
#include "support/qv_test.h"

using namespace quorvel;

class PreferencesLocaleStoreTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    qvtest::UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(PreferencesService::instance().initialize());
  }
  void TearDown() override {
    PreferencesService::resetForTests();
    qvtest::UserDirTest::TearDown();
  }
};

TEST_F(PreferencesLocaleStoreTest, ASerbianLatinChoiceSurvivesARestartAndNoneRemovesIt) {
  {
    PreferencesLocaleStore store;
    LocaleNotifier notifier(store);
    EXPECT_FALSE(notifier.state().has_value());
    notifier.setLocale(L10nLocale("sr", {}, "Latn"));
  }
  // Dropping and initializing the service again plays the restart: the second store must get
  // sr_Latn from what was saved.
  PreferencesService::resetForTests();
  ASSERT_TRUE(PreferencesService::instance().initialize());
  PreferencesLocaleStore store;
  EXPECT_EQ(store.readLocale(), std::optional<QString>("sr_Latn"));
  LocaleNotifier notifier(store);
  ASSERT_TRUE(notifier.state().has_value());
  EXPECT_EQ(notifier.state()->script, "Latn");
  notifier.setLocale(std::nullopt);
  EXPECT_FALSE(store.readLocale().has_value());
}
