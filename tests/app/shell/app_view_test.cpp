// The root view over the composition root: title, menu bar, the main screen, and the language
// (with its writing direction) following the locale notifier.
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolButton>

#include "app/app.h"
#include "app/features/composer/composer_screen.h"
#include "app/features/dialogs/qt_dialog_port.h"
#include "app/l10n/localization_scope.h"
#include "composer_harness.h"

namespace {

using namespace shelltest;

TEST_F(ComposerHarness, RootViewShowsTheMenuBarAndFollowsTheChosenLanguage) {
  // No welcome page: this is not a first run.
  LocalPreferences(prefs()).setLastRunVersion(std::string("1.2.3"));
  LocalPreferences(prefs()).setHasSeenWelcome();
  QWidget window;
  auto* view = new QWidget(&window);
  engine->setWindow(&window);
  engine->setView(view);
  auto* root = new QuorvelApp(view, *engine, *app, false);
  settle();

  EXPECT_EQ(window.windowTitle(), "Quorvel");
  QMenuBar* bar = root->menuBar();
  ASSERT_NE(bar, nullptr);
  QStringList titles;
  for (QAction* a : bar->actions()) titles << a->text();
  EXPECT_EQ(titles.join(","), "File,View,Help");
  const QList<QAction*> file = bar->actions().front()->menu()->actions();
  ASSERT_FALSE(file.isEmpty());
  EXPECT_EQ(file.front()->shortcut(), QKeySequence("Ctrl+O"));
  ASSERT_NE(root->composerScreen(), nullptr);
  EXPECT_TRUE(root->composerScreen()->state().isAttached());

  // The main screen reports its panels: the View menu's check marks follow.
  root->composerScreen()->state()._togglePanel(Panel::syncLog);
  settle();
  const QList<QAction*> viewMenu = bar->actions()[1]->menu()->actions();
  ASSERT_EQ(viewMenu.size(), 3);
  EXPECT_TRUE(viewMenu[1]->isChecked()) << "Log Panel";

  // Arabic: the whole window turns right to left with the language.
  app->locale.setLocale(L10nLocale("ar"));
  settle();
  EXPECT_EQ(root->layoutDirection(), Qt::RightToLeft);
  EXPECT_TRUE(bar->actions().front()->menu()->isRightToLeft()) << "the menus (windows of their own) too";
  ASSERT_NE(LocalizationScope::catalogueFor(root), nullptr);
  EXPECT_EQ(LocalizationScope::catalogueFor(root)->localeName, "ar");
  // Every menu title stays on the bar in any language, none behind the overflow arrow.
  window.resize(1280, 720);
  window.show();
  for (const char* tag : {"ar", "de", "ta", "en"}) {
    app->locale.setLocale(L10nLocale::parse(tag));
    settle();
    for (QAction* a : bar->actions()) {
      const QRect item = bar->actionGeometry(a);
      EXPECT_TRUE(!item.isEmpty() && bar->rect().contains(item)) << tag << " " << a->text().toStdString();
    }
  }
  app->locale.setLocale(std::nullopt);
  settle();
  EXPECT_EQ(root->layoutDirection(), Qt::LeftToRight);
  EXPECT_FALSE(bar->actions().front()->menu()->isRightToLeft());
  delete root;
}

TEST_F(ComposerHarness, ModeSelectorMenuChecksTheCurrentModeAndTheLiveBadgeKeepsItsOwnHeight) {
  LocalPreferences(prefs()).setLastRunVersion(std::string("1.2.3"));
  LocalPreferences(prefs()).setHasSeenWelcome();
  QWidget window;
  auto* view = new QWidget(&window);
  engine->setWindow(&window);
  engine->setView(view);
  auto* root = new QuorvelApp(view, *engine, *app, false);
  window.resize(1280, 720);
  window.show();
  settle();
  ComposerScreen* screen = root->composerScreen();
  ASSERT_NE(screen, nullptr);

  for (DisplayMode current : {DisplayMode::independent, DisplayMode::spanned}) {
    screen->state()._changeDisplayMode(current);
    settle(1000);  // the change runs behind the editor's fade
    ASSERT_EQ(screen->state().displayMode(), current);
    screen->findChild<QToolButton*>("displayModeSelector")->click();
    settle();
    auto* menu = screen->findChild<QMenu*>("displayModeMenu");
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = menu->actions();
    ASSERT_EQ(entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
      const bool isCurrent = static_cast<int>(current) == i;
      EXPECT_EQ(entries[i]->text().endsWith(QString::fromUtf8("\t\u2713")), isCurrent)
          << "mode " << i << " current " << static_cast<int>(current)
          << ": a visible check mark on the current one only";
    }
    menu->close();
    delete menu;  // before the next opening, which finds its menu by name
  }

  // The badge sits in the middle of the toolbar at its own height (shown here by hand: it is
  // shown while live).
  auto* toolbar = screen->findChild<QFrame*>("toolbar");
  auto* badge = screen->findChild<QLabel*>("liveBadge");
  ASSERT_TRUE(toolbar && badge);
  badge->show();
  toolbar->layout()->activate();
  EXPECT_LE(badge->height(), badge->sizeHint().height());
  EXPECT_LT(badge->height(), toolbar->height() - 12);
  EXPECT_NEAR(badge->geometry().center().y(), toolbar->rect().center().y(), 2);
  delete root;
}

}  // namespace

namespace {

TEST(AboutDialog, ShowsTheTintedLogoVersionDescriptionLinksAndOk) {
  auto en = quorvel::lookupAppLocalizations(quorvel::L10nLocale("en"));
  QWidget parent;
  quorvel::QtDialogPort port(
      &parent, [&]() -> const quorvel::AppLocalizations& { return *en; }, "1.2.3");
  std::unique_ptr<QDialog> about(port.buildAboutDialog());
  auto* logo = about->findChild<QLabel*>("aboutLogo");
  ASSERT_NE(logo, nullptr);
  const QImage image = logo->pixmap().toImage();
  ASSERT_FALSE(image.isNull()) << "the logo asset is compiled in";
  EXPECT_EQ(image.height(), 48 * static_cast<int>(image.devicePixelRatio()));
  // Every visible pixel of the logo is lime.
  bool sawLime = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() < 255) continue;
      sawLime = true;
      EXPECT_EQ(c.rgb(), QColor(0xC8, 0xFF, 0x00).rgb());
      if (c.rgb() != QColor(0xC8, 0xFF, 0x00).rgb()) return;
    }
  EXPECT_TRUE(sawLime);
  QStringList texts;
  for (QLabel* l : about->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("Version 1.2.3"));
  EXPECT_TRUE(texts.contains(en->about_description()));
  QStringList buttons;
  for (QAbstractButton* b : about->findChildren<QAbstractButton*>()) buttons << b->text();
  EXPECT_TRUE(buttons.contains("OK"));
  EXPECT_TRUE(buttons.contains("Documentation"));
  EXPECT_TRUE(buttons.contains("quorvel.example"));
}

}  // namespace
