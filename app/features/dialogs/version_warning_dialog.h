// The question before opening a configuration file written by a newer program or in a newer
// format: a warning icon and the title, the warning's text, a framed box comparing the versions,
// the question, and Cancel and "Open Anyway" (the emphasised button). Accepted means open anyway;
// Cancel, Escape and the window's close button answer no.
#pragma once

#include <QtWidgets/QDialog>

#include "app/features/dialogs/version_warning.h"

class QHBoxLayout;

namespace quorvel {

class VersionWarningDialog : public QDialog {
 public:
  VersionWarningDialog(QWidget* parent, const VersionWarning& warning, const AppLocalizations& l10n);
};

// One row of the version box: the label at the start, the value at the end, slightly emphasised.
QHBoxLayout* _versionInfoRow(const QString& label, const QString& value, QWidget* parent);

}  // namespace quorvel
