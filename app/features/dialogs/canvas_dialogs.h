// The canvas's dialogs and file picker over Qt: each opens window-modal over the window of the
// given widget, parented to that widget (so a box that goes away while one is open leaves it to
// finish), and is awaited.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "app/features/dialogs/canvas_dialog_port.h"

namespace quorvel {

class AppLocalizations;

class QtCanvasDialogs final : public CanvasDialogPort {
 public:
  // `anchor` is any widget inside the main window's localisation scope.
  explicit QtCanvasDialogs(QWidget* anchor) : anchor_(anchor) {}

  QCoro::Task<std::optional<QString>> pickFile(QStringList extensions) override;
  QCoro::Task<std::optional<QString>> showContentTypePicker() override;
  QCoro::Task<std::optional<MediaItem>> showUrlInput() override;
  QCoro::Task<std::optional<ContentSettingsResult>> showContentSettings(MediaItem item, DisplayMode displayMode,
                                                                        QString displayName) override;

 private:
  QWidget* parentWidget() const;
  QPointer<QWidget> anchor_;
};

// The file picker's name filter for extensions without dots, named in the catalogue's words:
// "HTML File (*.html ...)" for the web pages' files, "Video / Image (*.mp4 *.mov ...)" otherwise.
QString nameFilterFor(const QStringList& extensions, const AppLocalizations& l10n);

}  // namespace quorvel
