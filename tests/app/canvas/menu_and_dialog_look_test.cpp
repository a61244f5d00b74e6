// What an operator sees of the menus and dialogs, read from their pixels and geometry: entry texts
// in their role colours, the label bar and the fit-mode rows mirrored right to left, fit-mode
// descriptions never cut in any language, one button order in every dialog, and dialog titles
// without the menu's ellipsis.
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "app/core/models/model_labels.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/menu_model.h"
#include "app/features/canvas/canvas_extension_dialog.h"
#include "app/features/canvas/display_box_model.h"
#include "app/features/dialogs/content_settings_dialog.h"
#include "app/features/dialogs/url_input_dialog.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"
#include "support/visual_order.h"

using namespace quorvel;

namespace {

enum class Hue { none, red, blue, orange };

// The strongest colour among the pixels of `area`: saturated pixels only (text antialiasing and
// grey text count as none).
Hue dominantHue(const QImage& image, QRect area) {
  int red = 0, blue = 0, orange = 0;
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.hsvSaturation() < 120 || c.value() < 120) continue;
      const int h = c.hsvHue();
      if (h <= 12 || h >= 345)
        ++red;
      else if (h >= 25 && h <= 45)
        ++orange;
      else if (h >= 195 && h <= 225)
        ++blue;
    }
  const int most = std::max({red, blue, orange});
  if (most < 4) return Hue::none;
  return most == red ? Hue::red : most == blue ? Hue::blue : Hue::orange;
}

MenuEntry textOnly(std::string id, MenuTone tone, bool enabled = true, bool toneInText = true) {
  MenuEntry e;
  e.id = id;
  e.text = QString::fromStdString("Entry " + id);  // no icon: every coloured pixel is the text's
  e.tone = tone;
  e.enabled = enabled;
  e.toneInText = toneInText;
  return e;
}

// A root with the program's scope: its dialogs (windows of their own) follow its direction.
class RootIn : public ::testing::Test {
 protected:
  void TearDown() override { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
  void open(const char* tag) {
    LocalizationScope::install(&root, L10nLocale::parse(tag), ScopeReach::application);
    root.resize(800, 600);
    root.show();
  }
  QWidget root;
};

}  // namespace

TEST(MenuLook, EntriesShowTheirToneInTheirTextUnlessDisabledOrIconOnly) {
  QWidget parent;
  const MenuModel model = {textOnly("destructive", MenuTone::destructive),
                           textOnly("info", MenuTone::info),
                           textOnly("warning", MenuTone::warning),
                           textOnly("normal", MenuTone::normal),
                           textOnly("iconOnly", MenuTone::info, true, false),
                           textOnly("disabled", MenuTone::destructive, false)};
  std::unique_ptr<QMenu> menu(buildMenu(model, &parent));
  menu->popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
  const QImage image = menu->grab().toImage();
  const std::vector<std::pair<std::string, Hue>> expected = {{"destructive", Hue::red}, {"info", Hue::blue},
                                                             {"warning", Hue::orange},  {"normal", Hue::none},
                                                             {"iconOnly", Hue::none},   {"disabled", Hue::none}};
  for (const auto& [id, hue] : expected) {
    QAction* action = menu->findChild<QAction*>(QString::fromStdString(id));
    ASSERT_NE(action, nullptr) << id;
    EXPECT_EQ(dominantHue(image, menu->actionGeometry(action)), hue) << id;
  }
}

TEST(MenuLook, MenusOpenAlongTheAnchorsLeadingOrTrailingEdge) {
  QWidget window;
  window.setGeometry(100, 100, 400, 200);
  auto* anchor = new QWidget(&window);
  anchor->setGeometry(200, 150, 120, 30);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QSize menu(300, 90);
  const QPoint left = anchor->mapToGlobal(QPoint(0, 0));
  const QPoint right = anchor->mapToGlobal(QPoint(anchor->width(), 0));
  EXPECT_EQ(menuOrigin(anchor, menu, 34, false), left + QPoint(0, 34));
  EXPECT_EQ(menuOrigin(anchor, menu, -90, true), right + QPoint(-300, -90));
  window.setLayoutDirection(Qt::RightToLeft);
  // The anchor stays where it is; which of its edges leads changes.
  const QPoint rtlLeft = anchor->mapToGlobal(QPoint(0, 0));
  const QPoint rtlRight = anchor->mapToGlobal(QPoint(anchor->width(), 0));
  EXPECT_EQ(menuOrigin(anchor, menu, 34, false), rtlRight + QPoint(-300, 34)) << "leading edge is the right one";
  EXPECT_EQ(menuOrigin(anchor, menu, -90, true), rtlLeft + QPoint(0, -90));
}

TEST(LabelBarLook, PartsRunFromTheLeadingEdgeAndMirrorRightToLeft) {
  LabelBarModel m;
  m.typeIcon = LabelIcon::camera;
  m.typeIconSize = 12;
  m.showPrimaryBadge = true;
  m.badgeSize = 8;
  m.showAudioButton = true;
  m.audioIconSize = 14;
  const QSizeF box(400, 225);
  const LabelBarGeometry ltr = labelBarGeometry(box, m, 80, 50, false);
  EXPECT_EQ(ltr.bar, QRectF(0, 197, 400, 28));
  EXPECT_DOUBLE_EQ(ltr.icon.left(), 6);
  EXPECT_DOUBLE_EQ(ltr.name.left(), ltr.icon.right() + 4);
  EXPECT_DOUBLE_EQ(ltr.name.width(), 80);
  EXPECT_DOUBLE_EQ(ltr.badge.left(), ltr.name.right() + 4);
  EXPECT_DOUBLE_EQ(ltr.audio.right(), 394);

  const LabelBarGeometry rtl = labelBarGeometry(box, m, 80, 50, true);
  EXPECT_DOUBLE_EQ(rtl.icon.right(), 394) << "the type icon at the right edge";
  EXPECT_DOUBLE_EQ(rtl.name.right(), rtl.icon.left() - 4);
  EXPECT_DOUBLE_EQ(rtl.badge.right(), rtl.name.left() - 4);
  EXPECT_DOUBLE_EQ(rtl.audio.left(), 6) << "the audio button (and where it is pressed) at the left edge";
  for (auto [a, b] : {std::pair{ltr.icon, rtl.icon}, {ltr.name, rtl.name}, {ltr.badge, rtl.badge}}) {
    EXPECT_DOUBLE_EQ(a.width(), b.width());
    EXPECT_DOUBLE_EQ(a.top(), b.top());
  }

  // A long name gets the room up to the badge and the audio button, never more.
  const LabelBarGeometry crowded = labelBarGeometry(QSizeF(160, 90), m, 500, 40, true);
  EXPECT_GE(crowded.badge.left(), crowded.audio.right() + 4 - 1e-9);
  EXPECT_GT(crowded.name.width(), 0);
}

// Every locale's three fit-mode descriptions are shown whole: each row is tall enough for its
// description wrapped at the row's text width, at the width the dialog gives the rows.
TEST_F(RootIn, FitModeDescriptionsAreNeverCutInAnyLanguage) {
  open("en");
  for (const L10nLocale& locale : supportedLocales()) {
    LocalizationScope::install(&root, locale, ScopeReach::application);
    ContentSettingsDialog dialog(&root, MediaItem::video("/v/a.mp4"), DisplayMode::independent, "Display 1");
    dialog.setVisible(true);  // (the class's show() is its static opener)
    dialog.layout()->activate();
    const AppLocalizations& l10n = AppLocalizations::of(&root);
    for (ContentFitMode mode : {ContentFitMode::fit, ContentFitMode::fill, ContentFitMode::stretch}) {
      auto* row = dialog.findChild<QAbstractButton*>(QString::fromStdString("fit_" + enumName(mode)));
      ASSERT_NE(row, nullptr);
      const QString description = contentFitModeDescription(mode, l10n);
      const QFontMetricsF plain(row->font());
      QFont bold = row->font();
      bold.setBold(true);
      const double textWidth = row->width() - 80;  // the icon's column before, the check's after
      const double wrapped =
          plain.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::AlignLeft | Qt::TextWordWrap, description).height();
      const double needed = 6 + std::max(20.0, QFontMetricsF(bold).height()) + wrapped;
      EXPECT_GE(row->height() + 0.5, needed)
          << locale.toString().toStdString() << " " << enumName(mode) << ": " << description.toStdString();
    }
    dialog.hide();
  }
}

TEST_F(RootIn, FitModeRowsMirrorRightToLeft) {
  for (const char* tag : {"en", "ar"}) {
    open(tag);
    ContentSettingsDialog dialog(&root, MediaItem::fromPath("/p/a.png"), DisplayMode::independent, "Display 1");
    dialog.setVisible(true);  // (the class's show() is its static opener)
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const bool rtl = std::string(tag) == "ar";
    EXPECT_EQ(dialog.isRightToLeft(), rtl) << tag;
    // An unselected row (the item fills): its icon sits in the column at the leading edge (the
    // trailing column holds only a selected row's check mark), and its label and description
    // start at the leading edge, so most of their pixels lie in that half of the text column.
    auto* row = dialog.findChild<QAbstractButton*>("fit_stretch");
    ASSERT_NE(row, nullptr);
    ASSERT_FALSE(row->isChecked());
    const QImage image = row->grab().toImage();
    const int w = image.width();
    const QColor ground = row->palette().color(QPalette::Base);
    auto ink = [&](QRect area) {
      int n = 0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
          const QColor c = image.pixelColor(x, y);
          if (c.hsvSaturation() < 60 && std::abs(c.value() - ground.value()) > 50) ++n;
        }
      return n;
    };
    const int leftIcon = ink(QRect(6, 4, 30, image.height() - 8));
    const int rightIcon = ink(QRect(w - 36, 4, 30, image.height() - 8));
    EXPECT_GT(rtl ? rightIcon : leftIcon, 0) << tag << ": the icon at the leading edge";
    EXPECT_EQ(rtl ? leftIcon : rightIcon, 0) << tag << ": nothing at the trailing edge";
    const int leftText = ink(QRect(42, 4, w / 2 - 42, image.height() - 8));
    const int rightText = ink(QRect(w / 2, 4, w / 2 - 42, image.height() - 8));
    EXPECT_GT(rtl ? rightText : leftText, rtl ? leftText : rightText) << tag << ": the texts start at the leading edge";
  }
}

// The content settings dialog's Clear button (a red icon and a red label) keeps its label whole
// and against its icon in both directions: the common style of this Qt puts the label of an icon
// button at the far edge right to left, cut by the frame and away from the icon. Its path reads
// left to right in a right-to-left window ("/" stays at its start).
TEST_F(RootIn, ClearKeepsItsLabelBesideItsIconAndThePathReadsLeftToRightInBothDirections) {
  for (const char* tag : {"en", "ar"}) {
    open(tag);
    ContentSettingsDialog dialog(&root, MediaItem::video("/v/a.mp4"), DisplayMode::independent, "Display 1");
    dialog.setVisible(true);  // (the class's show() is its static opener)
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* clear = dialog.findChild<QPushButton*>("clearButton");
    ASSERT_NE(clear, nullptr);
    const QImage image = clear->grab().toImage();
    const double dpr = image.devicePixelRatio();
    int first = image.width(), last = -1;
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        const int h = c.hsvHue();
        if (c.hsvSaturation() >= 120 && c.value() >= 120 && (h <= 12 || h >= 345)) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    ASSERT_GE(last, 0) << tag << ": the red icon and label are drawn";
    const int label = clear->iconSize().width() + 4 + clear->fontMetrics().horizontalAdvance(clear->text());
    EXPECT_LE((last - first + 1) / dpr, label + 4) << tag << ": icon and label stand together";
    EXPECT_GE(first / dpr, 3) << tag << ": the label is not cut by the frame";

    auto* path = dialog.findChild<QLabel*>("pathText");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(qvtest::readsLeftToRight(path->text(), "/v/a.mp4", path->font(), path->layoutDirection()))
        << tag << ": " << path->text().toStdString();
    dialog.hide();
  }
}

// The URL, content settings and global canvas dialogs end alike: Cancel, then the primary button
// at the trailing edge; mirrored right to left.
TEST_F(RootIn, DialogsOrderTheirButtonsAlikeInBothDirections) {
  for (const char* tag : {"en", "he"}) {
    open(tag);
    const bool rtl = std::string(tag) == "he";
    UrlInputDialog url(&root);
    ContentSettingsDialog settings(&root, MediaItem::video("/v/a.mp4"), DisplayMode::independent, "Display 1");
    CanvasExtensionDialog canvas(
        GlobalCanvasExtension{}, [](const GlobalCanvasExtension&) {}, &root);
    const std::vector<std::tuple<QDialog*, const char*, const char*>> dialogs = {
        {&url, "cancelButton", "loadButton"},
        {&settings, "cancelButton", "saveButton"},
        {&canvas, "cancelButton", "applyButton"}};
    for (auto [dialog, cancelName, primaryName] : dialogs) {
      dialog->setVisible(true);
      dialog->layout()->activate();
      auto* cancel = dialog->findChild<QPushButton*>(cancelName);
      auto* primary = dialog->findChild<QPushButton*>(primaryName);
      ASSERT_TRUE(cancel && primary) << primaryName;
      EXPECT_TRUE(primary->isDefault()) << primaryName;
      const int cancelX = cancel->mapTo(dialog, QPoint(0, 0)).x();
      const int primaryX = primary->mapTo(dialog, QPoint(0, 0)).x();
      EXPECT_EQ(cancelX < primaryX, !rtl) << tag << " " << primaryName << ": Cancel comes before the primary button";
      // The primary button is the last one at the trailing edge.
      for (QPushButton* other : dialog->findChildren<QPushButton*>()) {
        if (other == primary || !other->isVisible() || other->y() != primary->y()) continue;
        const int x = other->mapTo(dialog, QPoint(0, 0)).x();
        EXPECT_EQ(x < primaryX, !rtl) << tag << " " << primaryName << " vs " << other->text().toStdString();
      }
      dialog->hide();
    }
  }
}

// The three dialogs named after a menu entry drop its ellipsis in every language.
TEST(DialogTitles, DropTheMenusEllipsisInEveryLanguage) {
  EXPECT_EQ(titleFromMenuEntry("Settings..."), "Settings");
  EXPECT_EQ(titleFromMenuEntry(QString::fromUtf8("設定⋯")), QString::fromUtf8("設定"));
  EXPECT_EQ(titleFromMenuEntry(QString::fromUtf8("Paramètres…")), QString::fromUtf8("Paramètres"));
  EXPECT_EQ(titleFromMenuEntry("About Quorvel"), "About Quorvel") << "a title without one stays whole";
  for (const L10nLocale& locale : supportedLocales()) {
    const auto l10n = AppLocalizationsDelegate().load(locale);
    for (const QString& entry : {l10n->menu_settings(), l10n->menu_reportAnIssue(), l10n->menu_checkForUpdates()}) {
      const QString title = titleFromMenuEntry(entry);
      EXPECT_FALSE(title.isEmpty()) << locale.toString().toStdString();
      EXPECT_TRUE(entry.startsWith(title)) << locale.toString().toStdString();
      for (const char* ellipsis : {"...", "\u2026", "\u22EF", "."})
        EXPECT_FALSE(title.endsWith(QString::fromUtf8(ellipsis)))
            << locale.toString().toStdString() << ": " << title.toStdString();
    }
  }
}
