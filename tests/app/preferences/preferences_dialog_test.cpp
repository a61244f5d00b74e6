// The preferences dialog's widgets: the mouse wheel scrolls the page and changes no setting on
// the way, the buttons show every "&" of their texts in every language, and the section headings
// space their capitals only in scripts that write their letters apart.
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>

#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/features/dialogs/preferences_dialog.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "preferences_fixture.h"
#include "support/wheel_events.h"

using namespace quorvel;

namespace {

using namespace prefstest;

// The text a button shows: Qt takes a single "&" as a mnemonic marker and drops it, "&&" shows one.
QString shownText(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// Whether Qt would take a "&" of `text` as a mnemonic marker.
bool takesAMnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return true;
    ++i;
  }
  return false;
}

class PreferencesDialogTest : public PreferencesTest {
 protected:
  void TearDown() override {
    delete window;
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    PreferencesTest::TearDown();
  }
  // The dialog in a window of the given language, shown and active.
  PreferencesDialog* openDialog(const char* tag, PreferencesPorts p) {
    if (!window) window = new QWidget;
    LocalizationScope::install(window, L10nLocale::parse(tag), ScopeReach::application);
    auto* dialog = new PreferencesDialog(window, std::move(p));
    dialog->show();
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    return dialog;
  }
  QWidget* window = nullptr;
};

TEST_F(PreferencesDialogTest, TheWheelScrollsThePageAndChangesNoSettingUnlessTheControlHasTheFocus) {
  CloudPreferences(prefs()).setSyncToleranceMode("manual");  // the two sliders
  LocalPreferences(prefs()).setMidiEnabled(true);            // the device list
  locale->setLocale(L10nLocale("en"));
  PreferencesDialog* dialog = openDialog("en", ports());
  dialog->resize(500, 360);  // a page taller than its view
  ASSERT_TRUE(qvtest::waitFor([&] { return dialog->findChild<QComboBox*>("prefsMidiDevice") != nullptr; }));
  qvtest::drainEvents();
  // Found anew each time: a change of the dialog's copy redraws the page with new widgets.
  auto scroll = [&] { return dialog->findChild<QScrollArea*>(); };
  auto bar = [&] { return scroll()->verticalScrollBar(); };
  ASSERT_GT(bar()->maximum(), 0);
  const auto stored = prefs().snapshot();

  // What each control shows and what the dialog's copy holds for it.
  const PreferencesModel& m = dialog->model();
  auto state = [&]() {
    return std::make_tuple(m.midiDeviceId(), m.localTolerance(), m.networkTolerance(), m.autoGoLiveMode(),
                           locale->state());
  };
  const auto before = state();
  auto shown = [&](const char* name) -> int {
    auto* w = dialog->findChild<QWidget*>(name);
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
    if (auto* s = qobject_cast<QSlider*>(w)) return s->value();
    return -100;
  };
  for (const char* name :
       {"prefsMidiDevice", "prefsLocalTolerance", "prefsNetworkTolerance", "prefsAutoGoLive", "prefsLanguage"}) {
    ASSERT_NE(dialog->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(dialog->findChild<QWidget*>(name)->focusPolicy(), Qt::StrongFocus)
        << name << ": the wheel gives no focus";
    scroll()->ensureWidgetVisible(dialog->findChild<QWidget*>(name));
    qvtest::drainEvents();
    const int value = shown(name);
    for (int angle : {-120, 120}) {  // a notch down, then up
      const int scrolled = bar()->value();
      const int end = angle < 0 ? bar()->maximum() : 0;
      qvtest::wheelNotch(dialog->findChild<QWidget*>(name), angle);
      if (scrolled != end) {
        EXPECT_NE(bar()->value(), scrolled) << name << " " << angle << ": the page scrolls";
      }
      qvtest::drainEvents();
      EXPECT_EQ(shown(name), value) << name << " " << angle;
    }
  }
  EXPECT_EQ(state(), before);
  EXPECT_EQ(prefs().snapshot(), stored) << "nothing was stored";

  // Clicked into (focused), a choice box takes the wheel and the page stays.
  auto* goLive = dialog->findChild<QComboBox*>("prefsAutoGoLive");
  scroll()->ensureWidgetVisible(goLive);
  qvtest::drainEvents();
  goLive->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(goLive->hasFocus());
  const int scrolled = bar()->value();
  qvtest::wheelNotch(goLive, -120);
  EXPECT_EQ(bar()->value(), scrolled);
  qvtest::drainEvents();
  EXPECT_EQ(m.autoGoLiveMode(), AutoGoLiveMode::fullscreen);
  dialog->reject();
}

// Every button of the dialog and of its reset confirmation, in every language: no "&" of a
// catalogue text is taken as a mnemonic ("Reset & Quit" read "Reset _Quit"). The question reads in
// the language's direction, also where it opens with "Quorvel" (Persian, Urdu, Pashto).
TEST_F(PreferencesDialogTest, ButtonsShowEveryAmpersandAndTheResetQuestionReadsInTheLanguagesDirection) {
  for (const L10nLocale& tag : supportedLocales()) {
    const std::string name = tag.toString().toStdString();
    PreferencesPorts p = ports();
    p.confirmReset = nullptr;  // the dialog's own confirmation
    PreferencesDialog* dialog = openDialog(name.c_str(), std::move(p));
    const AppLocalizations& l10n = AppLocalizations::of(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>("prefsResetApp"), Qt::LeftButton);
    QMessageBox* confirm = nullptr;
    ASSERT_TRUE(qvtest::waitFor([&] {
      confirm = dialog->findChild<QMessageBox*>("prefsResetConfirm");
      return confirm && confirm->isVisible();
    })) << name;
    auto* resetAndQuit = confirm->findChild<QPushButton*>("prefsResetAndQuit");
    ASSERT_NE(resetAndQuit, nullptr);
    EXPECT_EQ(shownText(resetAndQuit->text()).toStdString(), l10n.prefs_resetAndQuit().toStdString()) << name;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
      EXPECT_FALSE(takesAMnemonic(b->text())) << name << ": " << b->text().toStdString();
    for (const char* part : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
      auto* label = confirm->findChild<QLabel*>(part);
      ASSERT_NE(label, nullptr) << name << " " << part;
      for (const QString& paragraph : label->text().split('\n')) {
        if (!paragraph.isEmpty()) {
          EXPECT_EQ(paragraph.isRightToLeft(), l10n.isRightToLeft()) << name << ": " << paragraph.toStdString();
        }
      }
    }
    confirm->reject();
    qvtest::drainEvents();
    EXPECT_EQ(midi.journal.filter("exit").size(), 0) << name;
    dialog->reject();
    delete dialog;
  }
}

// The headings' capitals are spaced out in Latin, Cyrillic and Greek only: spacing would break
// the joins of Arabic letters and the headline of Devanagari and Bengali.
TEST_F(PreferencesDialogTest, SectionHeadingsSpaceTheirLettersOnlyInScriptsThatWriteThemApart) {
  const std::pair<const char*, bool> cases[] = {
      {"en", true},  {"de", true},  {"sr_Latn", true}, {"uk", true},  {"el", true},  {"hi", false}, {"mr", false},
      {"bn", false}, {"ar", false}, {"ur", false},     {"fa", false}, {"ta", false}, {"th", false}, {"zh", false},
  };
  for (const auto& [tag, spaced] : cases) {
    PreferencesDialog* dialog = openDialog(tag, ports());
    const QList<QLabel*> headings = dialog->findChildren<QLabel*>("prefsSectionHeader");
    ASSERT_EQ(headings.size(), 5) << tag;
    for (QLabel* h : headings) {
      h->ensurePolished();
      EXPECT_EQ(h->font().letterSpacing(), spaced ? 1.0 : 0.0) << tag << ": " << h->text().toStdString();
    }
    dialog->reject();
    delete dialog;
  }
}

}  // namespace
