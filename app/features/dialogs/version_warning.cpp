/*
 * Gathers the texts of the version warning into one plain structure, so the dialog needs no
 * decisions of its own. Rows are pushed in display order.
 */
#include "app/features/dialogs/version_warning.h"

#include "app/l10n/app_localizations.h"

namespace quorvel {

QString _formatDate(const QDateTime& dateTime) {
  const QDate d = dateTime.date();
  // Width 2, base 10 and fill '0' turn month 3 into "03"; the date is taken in the time zone
  // dateTime already carries.
  return QString::number(d.year()) + QStringLiteral("-") + QStringLiteral("%1").arg(d.month(), 2, 10, QChar('0')) +
         QStringLiteral("-") + QStringLiteral("%1").arg(d.day(), 2, 10, QChar('0'));
}

VersionWarningContent versionWarningContent(const VersionWarning& warning, const AppLocalizations& l10n) {
  VersionWarningContent c;
  c.title = l10n.dialog_newerVersionDetected();
  c.message = QString::fromStdString(warning.message);
  const QString product = QStringLiteral("Quorvel ");
  c.rows.push_back({l10n.dialog_fileCreatedWith(), product + QString::fromStdString(warning.fileVersion.appVersion)});
  c.rows.push_back({l10n.dialog_yourVersion(), product + QString::fromStdString(warning.currentAppVersion)});
  // Without an export date the list ends after the two version rows.
  if (warning.fileVersion.exportDate) {
    c.rows.push_back({l10n.dialog_exportedOn(), _formatDate(*warning.fileVersion.exportDate)});
  }
  c.question = l10n.dialog_openFileAnyway();
  c.cancelLabel = l10n.label_cancel();
  c.openAnywayLabel = l10n.dialog_openAnyway();
  return c;
}

}  // namespace quorvel
