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
#include "app/core/theme/logo.h"
#include "app/features/composer/composer_screen.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "app/qt_dialog_port.h"
#include "support/shell/composer_harness.h"
#include "support/visual_order.h"

namespace {

using namespace shelltest;

// The key label a menu entry draws at its trailing edge, as QMenu takes it: the text after a tab,
// else the action's shortcut.
QString drawnKeyLabel(const QAction* a) {
  const qsizetype tab = a->text().indexOf(QLatin1Char('\t'));
  if (tab >= 0) return a->text().mid(tab + 1);
  return a->shortcut().toString(QKeySequence::NativeText);
}

// The label without the invisible marks that keep its direction.
QString withoutDirectionMarks(QString s) {
  for (char16_t mark : {u'\u2066', u'\u2067', u'\u2068', u'\u2069', u'\u200E', u'\u200F'}) s.remove(QChar(mark));
  return s;
}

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
  EXPECT_EQ(withoutDirectionMarks(drawnKeyLabel(file.front())), "Ctrl+O");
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
  // Their key labels still read left to right: "Ctrl+," (Settings), never ",+Ctrl".
  QStringList keyLabels;
  for (QAction* a : bar->actions().front()->menu()->actions()) {
    const QString drawn = drawnKeyLabel(a);
    if (drawn.isEmpty()) continue;
    const QString keys = withoutDirectionMarks(drawn);
    keyLabels << keys;
    EXPECT_TRUE(qvtest::readsLeftToRight(drawn, keys, bar->font(), Qt::RightToLeft)) << keys.toStdString();
  }
  EXPECT_EQ(keyLabels, QStringList({"Ctrl+O", "Ctrl+S", "Ctrl+,", "Ctrl+Q"}));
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

// The line of authorship names the maker, a name that stays as it is in every language (no
// English words in it).
TEST(AboutDialog, NamesTheMakerInEveryLanguage) {
  for (const quorvel::L10nLocale& locale : quorvel::supportedLocales()) {
    auto l10n = quorvel::lookupAppLocalizations(locale);
    QWidget parent;
    quorvel::QtDialogPort port(
        &parent, [&]() -> const quorvel::AppLocalizations& { return *l10n; }, "1.2.3");
    std::unique_ptr<QDialog> about(port.buildAboutDialog());
    const std::string tag = locale.toString().toStdString();
    QStringList authorship;
    for (QLabel* l : about->findChildren<QLabel*>())
      if (l->text().contains("Korvanth LLC")) authorship << l->text();
    ASSERT_EQ(authorship.size(), 2) << tag << ": the line of authorship and the maker's notice";
    for (QLabel* l : about->findChildren<QLabel*>())
      EXPECT_FALSE(l->text().contains("team", Qt::CaseInsensitive)) << tag << ": " << l->text().toStdString();
  }
}

// The mark reads as one picture, not as a letter followed by a row of boxes (which a reader takes
// for characters the font lacks): its ink runs unbroken from its left edge to its right.
TEST(AboutDialog, TheMarkIsOneShape) {
  const QImage image = quorvel::tintedLogo(20, Qt::white).toImage();
  ASSERT_FALSE(image.isNull());
  std::vector<bool> inked(static_cast<size_t>(image.width()), false);
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (image.pixelColor(x, y).alpha() > 64) inked[static_cast<size_t>(x)] = true;
  const auto first = std::find(inked.begin(), inked.end(), true);
  const auto last = std::find(inked.rbegin(), inked.rend(), true).base();
  ASSERT_LT(first, last);
  EXPECT_EQ(std::count(first, last, false), 0) << "columns without ink inside the mark";
}

}  // namespace
