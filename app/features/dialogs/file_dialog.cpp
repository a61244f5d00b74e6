#include "app/features/dialogs/file_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QIdentityProxyModel>
#include <QtCore/QLocale>
#include <QtCore/QMimeDatabase>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtCore/QXmlStreamReader>
#include <QtGui/QFileSystemModel>
#include <QtGui/QScreen>
#include <QtGui/QShowEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFileIconProvider>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyleOptionComboBox>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QTreeView>
#include <algorithm>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/core/widgets/icon_text_button.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"

namespace quorvel {

namespace {

// The box's own style option, as Qt fills it for its paint (the member is protected).
struct ComboOption : QComboBox {
  static QStyleOptionComboBox of(const QComboBox* box) {
    QStyleOptionComboBox option;
    void (QComboBox::*fill)(QStyleOptionComboBox*) const = &ComboOption::initStyleOption;
    (box->*fill)(&option);
    return option;
  }
};

// Qt draws a combo box's text in the application's direction, whatever the box's own: in a
// right-to-left program the folder box shows "/tmp/show" as "tmp/show/". This paints the box as
// the file dialog does (the path shortened in the middle) with the painter set left to right.
class LeftToRightComboText : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    auto* box = static_cast<QComboBox*>(watched);
    QStylePainter painter(box);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setPen(box->palette().color(QPalette::Text));
    QStyleOptionComboBox option = ComboOption::of(box);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const int room = field.width() - option.iconSize.width() - 4;
    option.currentText = option.fontMetrics.elidedText(option.currentText, Qt::ElideMiddle, room);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    return true;
  }
};

// Open, Save, Choose and Cancel carry an icon beside their text, which Qt lays out wrongly in a
// right-to-left window (the text pushed against the far edge and cut); they are painted as the
// program's own buttons with an icon are. Watching the button box, it also takes the buttons the
// dialog makes later: setting the accept mode or the file mode replaces them.
class IconAndTextPainter : public QObject {
 public:
  explicit IconAndTextPainter(QDialogButtonBox* box) : QObject(box) {
    box->installEventFilter(this);
    for (QAbstractButton* b : box->buttons()) b->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded && qobject_cast<QDialogButtonBox*>(watched)) {
      // The button is still being made: what it is shows when it paints.
      static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
      return false;
    }
    if (event->type() != QEvent::Paint) return false;
    auto* button = qobject_cast<QPushButton*>(watched);
    return button && paintIconAndText(button);
  }
};

// The type the shared MIME database gives a kind of file, in the first of `languages` it has
// (its own English text otherwise). QMimeType::comment answers in the process's default locale
// only, and that locale also sets every widget's digits and the web pages' language.
struct MimeComment {
  QString text;
  bool translated = false;
};
MimeComment mimeCommentIn(const QString& mimeName, const QStringList& languages) {
  QFile file(QStandardPaths::locate(QStandardPaths::GenericDataLocation, "mime/" + mimeName + ".xml"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QHash<QString, QString> comments;  // by language; the untranslated one under ""
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"comment") {
      const QString language = xml.attributes().value(QLatin1StringView("xml:lang")).toString();
      comments.insert(language, xml.readElementText());
    }
  }
  for (const QString& language : languages)
    if (comments.contains(language)) return {comments.value(language), true};
  return {comments.value(QString()), false};
}

// The names a MIME file may give the language of `locale`, most specific first: "pt_BR", "pt";
// a language in Latin letters that also has others is "sr@latin".
QStringList mimeLanguages(const QLocale& locale) {
  QStringList out;
  for (QString tag : locale.uiLanguages()) {
    tag.replace('-', '_');
    const QStringList parts = tag.split('_');
    QStringList names;
    if (parts.contains(QStringLiteral("Latn"))) names << parts[0] + QStringLiteral("@latin");
    names << (parts.size() > 2 ? parts[0] + '_' + parts.last() : tag) << parts[0];
    for (const QString& name : names)
      if (!out.contains(name)) out << name;
  }
  return out;
}

// The list's columns, as Qt's file model numbers them.
enum Column { kName = 0, kSize = 1, kType = 2, kDate = 3 };

// A file's size as the list writes it.
QString sizeText(const QLocale& locale, qint64 bytes) { return locale.formattedDataSize(bytes); }
// A file's date as the list writes it.
QString dateText(const QLocale& locale, const QDateTime& when) { return locale.toString(when, QLocale::ShortFormat); }

// The dialog's list of files with the size, the type and the date in the chosen language: Qt's
// model writes them in the system's.
class LocalizedFileModel : public QIdentityProxyModel {
 public:
  LocalizedFileModel(const QLocale& locale, QObject* parent)
      : QIdentityProxyModel(parent), locale_(locale), languages_(mimeLanguages(locale)) {}

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || index.column() == 0) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QFileInfo info = files->fileInfo(source);
    switch (index.column()) {
      case kSize:
        if (info.isFile()) return sizeText(locale_, files->size(source));
        break;
      case kType:
        // A folder keeps Qt's word for it where the database has none in the language.
        if (!info.isRoot() && (info.isFile() || info.isDir())) {
          const MimeComment type = typeOf(QMimeDatabase().mimeTypeForFile(info).name());
          if (!type.text.isEmpty() && (type.translated || info.isFile())) return type.text;
        }
        break;
      case kDate: return dateText(locale_, files->lastModified(source));
    }
    return QIdentityProxyModel::data(index, role);
  }

  const QLocale& shownLocale() const { return locale_; }
  // The type the list shows for a kind of file (a MIME type name).
  MimeComment typeOf(const QString& mime) const {
    auto known = types_.constFind(mime);
    if (known != types_.cend()) return *known;
    return *types_.insert(mime, mimeCommentIn(mime, languages_));
  }

 private:
  QLocale locale_;
  QStringList languages_;
  mutable QHash<QString, MimeComment> types_;  // by MIME type
};

// Qt's dialog, which asks before a file is saved over in the program's words and direction (Qt's
// own question lays a right-to-left sentence out left to right, with Qt's buttons).
class ProgramFileDialog : public QFileDialog {
 public:
  ProgramFileDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
    setOption(QFileDialog::DontConfirmOverwrite);
  }

  void accept() override {
    if (acceptMode() == QFileDialog::AcceptSave && fileMode() == QFileDialog::AnyFile) {
      const QStringList files = selectedFiles();
      const QFileInfo target(files.isEmpty() ? QString() : files.front());
      if (!files.isEmpty() && target.exists() && !target.isDir()) {
        askToReplace(target.fileName());
        return;
      }
    }
    QFileDialog::accept();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    // Sized once, when its mode and filters are set and its parts laid out, before it is on screen.
    if (!fitted_) {
      fitted_ = true;
      fitColumns();
    }
  }

 private:
  // Qt sizes the list's columns for English texts ("128.88 GB", "mp3Folder", "10/29/81 02:02PM")
  // in a dialog of about 620 pixels: sizes, types and dates in other languages end in "…", and a
  // date cut short in a right-to-left language reads in a jumbled order. Each column is made as
  // wide as the widest text it can show here (sizes up to terabytes, the types of the files the
  // filters let through and of a folder, dates with two-digit days, months and hours) and never
  // narrower than Qt or the operator made it; the dialog then grows until every column shows,
  // within its screen (on a narrower one the names give way).
  void fitColumns() {
    auto* list = findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* stack = findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    if (!list || !stack) return;
    const auto* files = dynamic_cast<const LocalizedFileModel*>(proxyModel());
    const QLocale shown = files ? files->shownLocale() : locale();
    QHeaderView* header = list->header();
    const QFontMetrics metrics(list->font());
    // The item's text margins on either side, as the view's delegate lays a cell out.
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 2;
    const auto fit = [&](int column, const QStringList& texts) {
      int widest = header->sectionSizeHint(column);
      for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text) + margins);
      if (header->sectionSize(column) < widest) header->resizeSection(column, widest);
    };

    QStringList sizes;
    for (double bytes = 1023.99; bytes < 1024.0 * 1024 * 1024 * 1024 * 1024; bytes *= 1024)
      sizes << sizeText(shown, static_cast<qint64>(bytes));
    fit(kSize, sizes);

    QStringList types{QFileIconProvider().type(QFileInfo(QDir::tempPath()))};
    if (files) {
      const MimeComment folder = files->typeOf(QStringLiteral("inode/directory"));
      if (folder.translated) types << folder.text;
      const QMimeDatabase mimes;
      for (const QString& filter : nameFilters()) {
        const qsizetype open = filter.lastIndexOf('(');
        const QString patterns = open < 0 ? filter : filter.mid(open + 1).chopped(filter.endsWith(')') ? 1 : 0);
        for (const QString& pattern : patterns.split(' ', Qt::SkipEmptyParts)) {
          if (!pattern.startsWith(QLatin1String("*.")) || pattern.size() < 3) continue;
          for (const QMimeType& type : mimes.mimeTypesForFileName(QStringLiteral("x") + pattern.mid(1)))
            types << files->typeOf(type.name()).text;
        }
      }
    }
    fit(kType, types);

    QStringList dates;
    for (int month : {9, 12})
      for (int day : {9, 28})
        for (int hour : {9, 10, 22}) dates << dateText(shown, QDateTime(QDate(2028, month, day), QTime(hour, 58)));
    fit(kDate, dates);
    fit(kName, {});

    // The list fills the stacked views' area: it must take every column, the frame and a
    // vertical scroll bar. The dialog grows by what is missing and stays centred where it was
    // placed, within its screen.
    const int needed = header->length() + 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
    const int missing = needed - stack->width();
    if (missing <= 0) return;
    const QRect frame = frameGeometry();
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(frame.topLeft(), frame.size());
    const int room = std::max(frame.width(), screen.width() - 2 * kScreenMargin);
    const int grown = std::min(missing, room - frame.width());
    if (grown > 0) {
      resize(width() + grown, height());
      const int left =
          std::clamp(frame.x() - grown / 2, screen.left() + kScreenMargin,
                     std::max(screen.left() + kScreenMargin, screen.right() - kScreenMargin - frame.width() - grown));
      move(left, frame.y());
    }
    // On a screen too narrow for that, the names give up what is still missing (a name shows its
    // start, and the name field below shows the chosen one whole).
    if (missing > grown)
      header->resizeSection(
          kName, std::max(metrics.averageCharWidth() * kNarrowestName, header->sectionSize(kName) - (missing - grown)));
  }

  // Room left between the picker and its screen's edges; the fewest characters a name column keeps.
  static constexpr int kScreenMargin = 20;
  static constexpr int kNarrowestName = 16;

  void askToReplace(const QString& fileName) {
    const AppLocalizations* l10n = LocalizationScope::catalogueFor(this);
    if (!l10n) {
      // Without a catalogue there are no words of the program's: Qt asks.
      setOption(QFileDialog::DontConfirmOverwrite, false);
      QFileDialog::accept();
      setOption(QFileDialog::DontConfirmOverwrite);
      return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::NoButton, this);
    box->setObjectName("replaceFileQuestion");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setLayoutDirection(l10n->layoutDirection());
    setMessageBoxTexts(box, l10n->layoutDirection(), l10n->dialog_overwriteFileQuestion(isolated(fileName)));
    QPushButton* cancel = box->addButton(buttonText(l10n->label_cancel()), QMessageBox::RejectRole);
    QPushButton* replace = box->addButton(buttonText(l10n->dialog_overwrite()), QMessageBox::AcceptRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPointer<ProgramFileDialog> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, replace]() {
      if (self && box->clickedButton() == replace) self->QFileDialog::accept();
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
  }

  bool fitted_ = false;
};

}  // namespace

QFileDialog* newFileDialog(QWidget* parent, const QString& title) {
  auto* d = new ProgramFileDialog(parent, title);
  if (auto* lookIn = d->findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
    lookIn->setLayoutDirection(Qt::LeftToRight);
    lookIn->installEventFilter(new LeftToRightComboText(lookIn));
  }
  if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setLayoutDirection(Qt::LeftToRight);
  if (auto* buttons = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) new IconAndTextPainter(buttons);
  if (const AppLocalizations* l10n = LocalizationScope::catalogueFor(parent)) {
    const QLocale locale(l10n->localeName);
    d->setLocale(locale);
    d->setProxyModel(new LocalizedFileModel(locale, d));
  }
  return d;
}

QString nameFilter(const QString& label, const QStringList& patterns) {
  if (label.isEmpty()) return patterns.join(' ');
  // The isolate is left open: Qt reads the patterns from the parentheses that end the filter,
  // and the run ends with the text anyway.
  return label + QStringLiteral(" \u2066(") + patterns.join(' ') + QLatin1Char(')');
}

}  // namespace quorvel
