// What the question before opening a configuration file from a newer program shows: the
// warning's text, the rows comparing the file's program version with this one (and the export
// date when the file has one) and the question. Plain logic; the widget
// (version_warning_dialog.*) only lays it out.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <vector>

#include "app/core/models/import_result.h"

namespace quorvel {

class AppLocalizations;

// The date as year-month-day with a two-digit month and day ("2024-03-07"); the year unpadded.
QString _formatDate(const QDateTime& dateTime);

struct VersionInfoRowText {
  QString label;
  QString value;
  bool operator==(const VersionInfoRowText&) const = default;
};

struct VersionWarningContent {
  QString title;
  QString message;
  std::vector<VersionInfoRowText> rows;
  QString question;
  QString cancelLabel;
  QString openAnywayLabel;
};

VersionWarningContent versionWarningContent(const VersionWarning& warning, const AppLocalizations& l10n);

}  // namespace quorvel
