// The program's file and folder pickers in a right-to-left language: Qt's own texts in the
// operator's language, paths laid out left to right, the buttons with an icon drawn as the
// program's own, the type box named from the catalogue, the files' details in the chosen language
// and the question before a file is saved over in the program's words.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeDatabase>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeView>

#include "app/core/models/content_kind.h"
#include "app/core/models/media_item.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/icon_text_button.h"
#include "app/features/composer/widgets/transcode_panel_model.h"
#include "app/features/dialogs/bug_report_dialog.h"
#include "app/features/dialogs/canvas_dialogs.h"
#include "app/features/dialogs/missing_files_dialog.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "app/qt_dialog_port.h"
#include "support/qv_test.h"
#include "support/visual_order.h"

namespace {

using namespace quorvel;

QStringList qStrings(const std::vector<std::string>& v) {
  QStringList out;
  for (const std::string& s : v) out << QString::fromStdString(s);
  return out;
}

// The width a list's column needs for its widest shown text (the view's own answer, protected).
struct ColumnNeed : QTreeView {
  static int of(const QTreeView* view, int column) {
    int (QTreeView::*need)(int) const = &ColumnNeed::sizeHintForColumn;
    return (view->*need)(column);
  }
};

// The main window in Arabic, with a dialog port over it as the program has.
class ArabicPickers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt's pickers keep their state (column widths, folders) in the user's "QtProject" settings:
    // here in a folder of the test's own, never the real home's, which other runs also write.
    ASSERT_TRUE(qtSettings_.isValid());
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, qtSettings_.path());
    scope_ = LocalizationScope::install(&window_, L10nLocale::parse("ar"), ScopeReach::application);
    // A style sheet as the program's main window has (its menus' look): Qt then draws every widget
    // below it, the picker's too, with its style sheet style.
    window_.setStyleSheet(QStringLiteral("QMenu { padding: 4px; }"));
    window_.resize(900, 700);
    window_.show();
    port_ = std::make_unique<QtDialogPort>(
        &window_, [this]() -> const AppLocalizations& { return *scope_->catalogue(); }, "1.2.3");
  }
  void TearDown() override {
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope,
                         QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    port_.reset();
    LocalizationScope::install(&window_, L10nLocale::parse("en"), ScopeReach::application);
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  }

  const AppLocalizations& ar() const { return *scope_->catalogue(); }
  // The main window in another language from here on.
  void switchLanguage(const char* tag) {
    scope_ = LocalizationScope::install(&window_, L10nLocale::parse(tag), ScopeReach::application);
  }

  // Starts `open` and waits for the picker it shows.
  QFileDialog* openPicker(std::function<QCoro::Task<void>()> open) {
    done_ = false;
    task_.emplace([](std::function<QCoro::Task<void>()> open, bool* done) -> QCoro::Task<void> {
      co_await open();
      *done = true;
    }(std::move(open), &done_));
    QFileDialog* dialog = nullptr;
    qvtest::waitFor([&] {
      for (QFileDialog* d : window_.findChildren<QFileDialog*>())
        if (d->isVisible()) dialog = d;
      return dialog != nullptr;
    });
    return dialog;
  }

  // Closes the picker as Cancel does and waits for the flow that opened it to end and the picker
  // to go.
  void cancel(QFileDialog* dialog) {
    QPointer<QFileDialog> gone(dialog);
    dialog->reject();
    EXPECT_TRUE(qvtest::waitFor([&] { return done_ && !gone; }));
  }

  QWidget window_;
  LocalizationScope* scope_ = nullptr;
  std::unique_ptr<QtDialogPort> port_;
  bool done_ = false;
  std::optional<QCoro::Task<void>> task_;
  QTemporaryDir qtSettings_;
};

// Every picker draws its buttons with their icon beside the text, right to left, whatever it
// changed after the dialog was made (the save and open pickers set their accept mode, which makes
// Qt replace both buttons), and names its file types in Arabic with the patterns read left to
// right (not "mp4 *.mov … *.flv.*").
TEST_F(ArabicPickers, EveryPickerDrawsItsButtonsAndNamesItsTypesInArabic) {
  QtCanvasDialogs canvas(&window_);
  const QStringList media = qStrings(MediaItem::allSupportedExtensions());
  const QStringList pages = qStrings(contentExtensionsWithoutDots(ContentType::webpage));
  const MissingFilesPorts missing = fileServicePorts(&window_);
  QPointer<QDialog> bugReport;
  struct Picker {
    const char* what;
    std::function<QCoro::Task<void>()> open;
    QString label;  // empty: a folder picker, which has no types
  };
  const QString title = QStringLiteral("title");
  const QStringList configuration{"qvl"};
  const QStringList content{"mp4", "png"};
  const Picker pickers[] = {
      {"Load Video/Image", [&]() -> QCoro::Task<void> { co_await canvas.pickFile(media); }, ar().display_videoImage()},
      {"Load HTML File", [&]() -> QCoro::Task<void> { co_await canvas.pickFile(pages); }, ar().display_htmlFile()},
      {"Import Configuration", [&]() -> QCoro::Task<void> { co_await port_->pickFile(title, configuration); },
       ar().dialog_configurationFiles()},
      {"Export Configuration", [&]() -> QCoro::Task<void> { co_await port_->pickSaveFile(title, "show", "qvl"); },
       ar().dialog_configurationFiles()},
      {"Save Logs", [&]() -> QCoro::Task<void> { co_await port_->pickSaveFile(title, "quorvel_log", "txt"); },
       ar().log_title()},
      {"transcode panel's Add Files",
       [&]() -> QCoro::Task<void> { co_await port_->pickFiles(title, transcodeVideoExtensions()); },
       ar().content_typeVideo()},
      {"transcode panel's output folder", [&]() -> QCoro::Task<void> { co_await port_->pickFolder(title); }, {}},
      {"missing files: one", [&]() -> QCoro::Task<void> { co_await missing.pickFile(title, content); },
       ar().dialog_contentFiles()},
      {"missing files: several", [&]() -> QCoro::Task<void> { co_await missing.pickFiles(title, content); },
       ar().dialog_contentFiles()},
      {"missing files: folder", [&]() -> QCoro::Task<void> { co_await missing.pickFolder(title); }, {}},
      {"bug report attachments",
       [&]() -> QCoro::Task<void> {
         BugReportPorts ports;
         ports.submitReport = [](BugReportInput) -> QCoro::Task<BugReportResult> { co_return BugReportResult{}; };
         ports.storedEmail = []() { return std::nullopt; };
         ports.storeEmail = [](std::string) -> QCoro::Task<void> { co_return; };
         ports.openUrl = [](const QUrl&) { return false; };
         auto* dialog = new BugReportDialog(&window_, false, std::nullopt, std::move(ports), qv::Clock::instance());
         bugReport = dialog;
         dialog->show();
         dialog->findChild<QPushButton*>("addFilesButton")->click();
         co_return;
       },
       ar().label_attachments()},
  };
  for (const Picker& picker : pickers) {
    SCOPED_TRACE(picker.what);
    QFileDialog* dialog = openPicker(picker.open);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isRightToLeft());
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->buttons().size(), 2);
    for (QAbstractButton* b : buttons->buttons()) {
      auto* button = qobject_cast<QPushButton*>(b);
      ASSERT_NE(button, nullptr);
      SCOPED_TRACE(button->text().toStdString());
      EXPECT_TRUE(button->isRightToLeft());
      // The icon a desktop theme gives it; the offscreen platform may have none.
      if (button->icon().isNull()) button->setIcon(button->style()->standardIcon(QStyle::SP_DialogCancelButton));
      ASSERT_FALSE(button->text().isEmpty());
      button->setDefault(false);
      button->setAutoDefault(false);
      const QImage drawn = button->grab().toImage();
      auto* reference = new IconTextButton(button->icon(), button->text(), buttons);  // the box's, as the button is
      reference->setAutoDefault(false);
      reference->setEnabled(button->isEnabled());
      reference->setFixedSize(button->size());
      reference->show();
      EXPECT_TRUE(drawn == reference->grab().toImage()) << "Qt's own drawing: the text away from the icon";
      delete reference;
    }
    if (!picker.label.isEmpty()) {
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      ASSERT_NE(types, nullptr);
      const QString filter = types->currentText();
      EXPECT_TRUE(filter.startsWith(picker.label + ' ')) << filter.toStdString();
      // The patterns in their parentheses read left to right: the opening one stays at their left,
      // with the first pattern after it.
      const qsizetype open = filter.indexOf('(');
      if (open < 0) {
        ADD_FAILURE() << "no patterns in parentheses: " << filter.toStdString();
      } else {
        const QString first = filter.mid(open, filter.indexOf(' ', open) - open);
        EXPECT_TRUE(qvtest::readsLeftToRight(filter, first, types->font(), Qt::RightToLeft)) << filter.toStdString();
        const auto edges = qvtest::glyphLeftEdges(filter, types->font(), Qt::RightToLeft);
        EXPECT_LT(edges[size_t(open)].value_or(1e9), edges[size_t(filter.size() - 1)].value_or(-1))
            << filter.toStdString();
      }
    }
    if (bugReport) {
      // The report's picker is over the report's dialog, and its flow ends with it.
      QPointer<QFileDialog> gone(dialog);
      dialog->reject();
      EXPECT_TRUE(qvtest::waitFor([&] { return !gone; }));
      delete bugReport.data();
    } else {
      cancel(dialog);
    }
  }
}

// The list of files gives sizes, types and dates in the chosen language, not the system's.
TEST_F(ArabicPickers, TheFilesDetailsAreInTheChosenLanguage) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("clip.mp4");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(QByteArray(150'000, 'x')), 150'000);
  ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2024, 11, 23), QTime(21, 5)), QFileDevice::FileModificationTime));
  file.close();
  ASSERT_TRUE(QDir(folder.path()).mkdir("media"));

  QtCanvasDialogs canvas(&window_);
  QFileDialog* dialog = openPicker(
      [&]() -> QCoro::Task<void> { co_await canvas.pickFile(qStrings(MediaItem::allSupportedExtensions())); });
  ASSERT_NE(dialog, nullptr);
  const QLocale arabic("ar");
  EXPECT_EQ(dialog->locale().language(), QLocale::Arabic);
  dialog->setDirectory(folder.path());
  auto* list = dialog->findChild<QTreeView*>("treeView");
  ASSERT_NE(list, nullptr);
  QModelIndex name, subfolder;
  ASSERT_TRUE(qvtest::waitFor([&] {
    const QAbstractItemModel* m = list->model();
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < m->rowCount(root); ++row) {
      const QModelIndex at = m->index(row, 0, root);
      if (at.data().toString() == "clip.mp4") name = at;
      if (at.data().toString() == "media") subfolder = at;
    }
    // The types come once the model has looked into the entries.
    return name.isValid() && subfolder.isValid() && !name.siblingAtColumn(2).data().toString().isEmpty() &&
           !subfolder.siblingAtColumn(2).data().toString().isEmpty();
  }));
  // Qt's own answer for a type in Arabic, as it gives it when Arabic is the default.
  const auto arabicType = [&](const QString& path) {
    const QLocale before;
    QLocale::setDefault(arabic);
    const QString type = QMimeDatabase().mimeTypeForFile(path).comment();
    QLocale::setDefault(before);
    EXPECT_NE(type, QMimeDatabase().mimeTypeForFile(path).comment()) << "the database has an Arabic name";
    return type.toStdString();
  };
  const auto shown = [](const QModelIndex& entry, int column) {
    return entry.siblingAtColumn(column).data().toString().toStdString();
  };
  EXPECT_EQ(shown(name, 1), arabic.formattedDataSize(150'000).toStdString());
  EXPECT_EQ(shown(name, 2), arabicType(path));
  EXPECT_EQ(shown(subfolder, 2), arabicType(folder.filePath("media")));
  EXPECT_EQ(shown(name, 3),
            arabic.toString(QDateTime(QDate(2024, 11, 23), QTime(21, 5)), QLocale::ShortFormat).toStdString());
  cancel(dialog);
}

// The list shows each file's size, type and date whole in every language (Qt sizes its columns
// for English texts, so German types and Hebrew and Urdu dates ended in "…", the latter jumbled),
// and the picker opens wide enough for all of them, on its screen.
TEST_F(ArabicPickers, TheListShowsItsColumnsWholeInEveryLanguage) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QDateTime late(QDate(2028, 12, 28), QTime(22, 58));
  for (const auto& [name, bytes] : {std::pair{"clip.mp4", qint64(1'500'000'000)},
                                    std::pair{"poster.png", qint64(999'999)}, std::pair{"logo.svg", qint64(12'345)}}) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(bytes));  // sparse: no disk space taken
    ASSERT_TRUE(file.setFileTime(late, QFileDevice::FileModificationTime));
  }
  ASSERT_TRUE(QDir(folder.path()).mkdir("media"));
  QtCanvasDialogs canvas(&window_);
  const QStringList media = qStrings(MediaItem::allSupportedExtensions());
  for (const char* tag : {"de", "he", "ur"}) {
    SCOPED_TRACE(tag);
    switchLanguage(tag);
    QFileDialog* dialog = openPicker([&]() -> QCoro::Task<void> { co_await canvas.pickFile(media); });
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(folder.path());
    auto* list = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible()) << "the picker lists the files with their details";
    ASSERT_TRUE(qvtest::waitFor([&] {
      const QAbstractItemModel* m = list->model();
      const QModelIndex root = list->rootIndex();
      if (m->rowCount(root) != 4) return false;
      for (int row = 0; row < 4; ++row)
        if (m->index(row, 2, root).data().toString().isEmpty()) return false;
      return true;
    }));
    QHeaderView* header = list->header();
    for (int column : {1, 2, 3}) {
      SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
      EXPECT_GE(header->sectionSize(column), ColumnNeed::of(list, column)) << "a text of the column is cut short";
      EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "the heading is cut short";
    }
    EXPECT_LE(header->length(), list->viewport()->width()) << "a column lies beyond the list's edge";
    EXPECT_TRUE(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()))
        << "the picker does not fit its screen";
    cancel(dialog);
  }
}

// Qt's older catalogues (Swedish, Lithuanian, Slovenian) have the pickers' own words but not Qt's
// standard buttons: Open and Save are in the language, Cancel stays English; the Swedish picker
// keeps "Look in:" English too. docs/l10n.md says so.
TEST_F(ArabicPickers, OlderQtCataloguesTranslateOpenAndSaveButNotCancel) {
  struct Case {
    const char* tag;
    const char* open;
    const char* save;
    bool lookInTranslated;
  };
  const Case cases[] = {
      {"sv", "Öppna", "Spara", false}, {"lt", "Atverti", nullptr, true}, {"sl", "Odpri", nullptr, true}};
  const auto shown = [](const QAbstractButton* b) { return b ? b->text().remove('&') : QString(); };
  const QStringList configuration{"qvl"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    switchLanguage(c.tag);
    QFileDialog* open = openPicker([&]() -> QCoro::Task<void> { co_await port_->pickFile("title", configuration); });
    ASSERT_NE(open, nullptr);
    auto* buttons = open->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(shown(buttons->button(QDialogButtonBox::Open)), QString::fromUtf8(c.open));
    EXPECT_EQ(shown(buttons->button(QDialogButtonBox::Cancel)), "Cancel");
    const QString lookIn = open->findChild<QLabel*>("lookInLabel")->text();
    EXPECT_EQ(lookIn != "Look in:", c.lookInTranslated) << lookIn.toStdString();
    EXPECT_NE(open->findChild<QLabel*>("fileTypeLabel")->text(), "Files of type:");
    cancel(open);
    if (!c.save) continue;
    QFileDialog* save =
        openPicker([&]() -> QCoro::Task<void> { co_await port_->pickSaveFile("title", "show", "qvl"); });
    ASSERT_NE(save, nullptr);
    buttons = save->findChild<QDialogButtonBox*>("buttonBox");
    EXPECT_EQ(shown(buttons->button(QDialogButtonBox::Save)), QString::fromUtf8(c.save));
    EXPECT_EQ(shown(buttons->button(QDialogButtonBox::Cancel)), "Cancel");
    cancel(save);
  }
}

// Saving over a file asks in the program's words, right to left, with its own buttons; Cancel
// keeps the picker open, Overwrite saves.
TEST_F(ArabicPickers, SavingOverAFileAsksInTheProgramsWords) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile existing(folder.filePath("show.qvl"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();

  std::optional<QString> saved;
  QFileDialog* dialog = openPicker(
      [&]() -> QCoro::Task<void> { saved = co_await port_->pickSaveFile(QStringLiteral("Export"), "show", "qvl"); });
  ASSERT_NE(dialog, nullptr);
  dialog->setDirectory(folder.path());
  dialog->selectFile("show.qvl");

  // Whatever box asks: Qt's own asks in a loop of its own, which this closes (answering No) so
  // the test goes on to fail instead of waiting.
  QPointer<QMessageBox> asked;
  QString qtAsked;
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      if (box->objectName() == "replaceFileQuestion") {
        asked = box;
      } else {
        qtAsked = box->text();
        box->reject();
      }
    }
  });
  watch.start();
  QPushButton* saveButton = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save);
  ASSERT_NE(saveButton, nullptr);
  const auto save = [&] { QMetaObject::invokeMethod(saveButton, "click", Qt::QueuedConnection); };

  save();
  ASSERT_TRUE(qvtest::waitFor([&] { return asked || !qtAsked.isEmpty(); }));
  ASSERT_TRUE(asked) << "Qt asked: " << qtAsked.toStdString();
  EXPECT_TRUE(asked->isRightToLeft());
  EXPECT_EQ(asked->text(), inDirection(ar().dialog_overwriteFileQuestion(isolated("show.qvl")), Qt::RightToLeft));
  QStringList answers;
  for (QAbstractButton* b : asked->buttons()) answers << b->text();
  answers.sort();
  QStringList expected{buttonText(ar().label_cancel()), buttonText(ar().dialog_overwrite())};
  expected.sort();
  EXPECT_EQ(answers, expected);
  QAbstractButton* cancelButton = nullptr;
  QAbstractButton* overwrite = nullptr;
  for (QAbstractButton* b : asked->buttons())
    (b->text() == buttonText(ar().dialog_overwrite()) ? overwrite : cancelButton) = b;
  ASSERT_TRUE(cancelButton && overwrite);

  cancelButton->click();
  ASSERT_TRUE(qvtest::waitFor([&] { return !asked; }));
  EXPECT_TRUE(dialog->isVisible()) << "Cancel keeps the picker open";
  EXPECT_FALSE(done_);

  save();
  ASSERT_TRUE(qvtest::waitFor([&] { return bool(asked); }));
  overwrite = nullptr;
  for (QAbstractButton* b : asked->buttons())
    if (b->text() == buttonText(ar().dialog_overwrite())) overwrite = b;
  ASSERT_NE(overwrite, nullptr);
  overwrite->click();
  ASSERT_TRUE(qvtest::waitFor([&] { return done_; }));
  watch.stop();
  EXPECT_EQ(saved, std::optional<QString>(folder.filePath("show.qvl")));
  EXPECT_TRUE(qtAsked.isEmpty()) << qtAsked.toStdString();
}

// The folder picker keeps paths left to right: the folder box and the name field, and the folder
// box's path is drawn the same as in English (Qt paints a box's text in the application's
// direction, which would show "/tmp" as "tmp/").
TEST_F(ArabicPickers, AFolderPickerSpeaksArabicAndKeepsPathsLeftToRight) {
  QFileDialog* dialog =
      openPicker([&]() -> QCoro::Task<void> { co_await port_->pickFolder(QStringLiteral("folder")); });
  ASSERT_NE(dialog, nullptr);
  auto* lookIn = dialog->findChild<QComboBox*>("lookInCombo");
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  auto* lookInLabel = dialog->findChild<QLabel*>("lookInLabel");
  ASSERT_TRUE(lookIn && name && lookInLabel) << "Qt's own file dialog, not a native one";
  EXPECT_TRUE(dialog->isRightToLeft());
  EXPECT_EQ(lookIn->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(name->layoutDirection(), Qt::LeftToRight);
  EXPECT_NE(lookInLabel->text(), "Look in:") << "Qt's texts are in Arabic";

  dialog->setDirectory(QStringLiteral("/tmp"));
  ASSERT_TRUE(qvtest::waitFor([&] { return lookIn->currentText() == QStringLiteral("/tmp"); }));
  const QImage inArabic = lookIn->grab().toImage();
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  const QImage inEnglish = lookIn->grab().toImage();
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  ASSERT_EQ(inArabic.size(), inEnglish.size());
  EXPECT_TRUE(inArabic == inEnglish) << "the folder box's path moved with the application's direction";
  cancel(dialog);
}

}  // namespace
