/*
 * Turns each request of the canvas into a dialog parented to the anchor widget and hands the
 * answer back through a coroutine. The methods first ask parentWidget() for the anchor; the
 * QPointer behind it becomes null when the widget is destroyed, and they then return no value
 * without opening anything. An empty answer can therefore mean a missing anchor as well as a
 * cancelled dialog.
 */
#include "app/features/dialogs/canvas_dialogs.h"

#include <QtWidgets/QFileDialog>

#include "app/core/models/content_kind.h"
#include "app/core/widgets/modal.h"
#include "app/features/dialogs/content_settings_dialog.h"
#include "app/features/dialogs/content_type_picker_dialog.h"
#include "app/features/dialogs/file_dialog.h"
#include "app/features/dialogs/url_input_dialog.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

// Lists each extension in its given and upper-case form: "mp4" becomes "*.mp4" and "*.MP4". The
// web page name is used only if every extension is a web page type, so "html" with "png" is named
// Video / Image, and so is an empty list.
QString nameFilterFor(const QStringList& extensions, const AppLocalizations& l10n) {
  QStringList patterns;
  bool webPages = !extensions.isEmpty();
  for (const QString& e : extensions) {
    patterns << "*." + e << "*." + e.toUpper();
    // The lookup is given the extension with its dot. Once one extension fails, webPages stays
    // false.
    webPages = webPages && contentTypeOfExtension(("." + e).toStdString()) == ContentType::webpage;
  }
  return nameFilter(webPages ? l10n.display_htmlFile() : l10n.display_videoImage(), patterns);
}

// The dialogs open over the anchor's window, parented to the anchor itself: it lies inside the
// localisation scope (a top-level window may not) and outlives the boxes.
QWidget* QtCanvasDialogs::parentWidget() const { return anchor_; }

QCoro::Task<std::optional<QString>> QtCanvasDialogs::pickFile(QStringList extensions) {
  std::optional<QString> chosen;
  QWidget* parent = parentWidget();
  if (!parent) co_return chosen;
  auto* dialog = newFileDialog(parent);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(nameFilterFor(extensions, AppLocalizations::of(parent)));
  const int code = co_await openModal(dialog);
  // The list is tested as well as the code, because first() must not be called on an empty list.
  if (code == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) chosen = dialog->selectedFiles().first();
  co_return chosen;
}

QCoro::Task<std::optional<QString>> QtCanvasDialogs::showContentTypePicker() {
  QWidget* parent = parentWidget();
  if (!parent) co_return std::nullopt;
  std::optional<QString> answer = co_await ContentTypePickerDialog::show(parent);
  co_return answer;
}

QCoro::Task<std::optional<MediaItem>> QtCanvasDialogs::showUrlInput() {
  QWidget* parent = parentWidget();
  if (!parent) co_return std::nullopt;
  std::optional<MediaItem> item = co_await UrlInputDialog::show(parent);
  co_return item;
}

QCoro::Task<std::optional<ContentSettingsResult>> QtCanvasDialogs::showContentSettings(MediaItem item,
                                                                                       DisplayMode displayMode,
                                                                                       QString displayName) {
  QWidget* parent = parentWidget();
  if (!parent) co_return std::nullopt;
  std::optional<ContentSettingsResult> result =
      co_await ContentSettingsDialog::show(parent, std::move(item), displayMode, std::move(displayName));
  co_return result;
}

}  // namespace quorvel
