// What the content import dialog shows while the files of a sync server download: the counts, the
// current file, the fraction, the elapsed time and an estimate of the time left; and, when the
// import has ended with files that did not arrive, what happened (the files and bytes that
// arrived, how many were skipped and failed) and which files failed and why. Plain state fed by
// the import service's progress records, its result and a clock; the dialog only draws it.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/sync/content_import_service.h"

namespace quorvel {

class AppLocalizations;

// "1023 B", "1.0 KB", "1.0 MB", "1.0 GB" (binary units, one decimal).
QString formatImportBytes(int64_t bytes);
// "5s" below a minute, else "1m 15s" (seconds with two digits).
QString formatImportDuration(int64_t ms, const AppLocalizations& l10n);
// The time left: none before two whole seconds have passed, or unless the fraction lies strictly
// between 0 and 1; else elapsed / fraction − elapsed, when that is above zero.
std::optional<int64_t> estimateRemainingMs(int64_t elapsedMs, double fraction);
// Why a file did not arrive, in the operator's language ("No space left on the device", …).
QString importFailureReasonText(const ContentImportFailure& failure, const AppLocalizations& l10n);

class ContentImportModel {
 public:
  ContentImportModel(int totalFiles, int64_t totalBytes, int64_t startMs);

  // A progress record; ignored once cancelled.
  void onProgress(const ContentImportProgress& p, int64_t nowMs);
  // The one-second tick.
  void tick(int64_t nowMs);
  // The import has ended: the lines say what arrived, and its failed files stay listed until the
  // dialog is closed.
  void finish(const ContentImportResult& result);
  bool finished() const { return finished_; }
  const std::vector<ContentImportFailure>& failures() const { return failures_; }
  // True the first time only: the caller closes the dialog and completes the cancel signal then.
  bool cancel();
  bool cancelled() const { return cancelled_; }

  int totalFiles() const { return totalFiles_; }
  double fraction() const { return fraction_; }
  int64_t elapsedMs() const { return elapsedMs_; }
  const std::optional<QString>& currentFile() const { return currentFile_; }

  // The texts of the dialog's lines. Once finished, the files line counts the files downloaded,
  // skipped and failed, and the bytes line the bytes that arrived.
  QString filesLine(const AppLocalizations& l10n) const;
  // The current file's name (its last path component), or none.
  std::optional<QString> currentFileName() const;
  QString elapsedLine(const AppLocalizations& l10n) const;
  QString remainingLine(const AppLocalizations& l10n) const;
  QString bytesLine(const AppLocalizations& l10n) const;
  // "2 files could not be imported:" and one line per failed file with its reason.
  QString failuresHeading(const AppLocalizations& l10n) const;
  std::vector<QString> failureLines(const AppLocalizations& l10n) const;

 private:
  int filesDone_ = 0;
  int filesSkipped_ = 0;
  int filesFailed_ = 0;
  bool finished_ = false;
  int totalFiles_ = 0;
  int64_t bytesDone_ = 0;
  int64_t totalBytes_ = 0;
  double fraction_ = 0.0;
  std::optional<QString> currentFile_;
  int64_t startMs_ = 0;
  int64_t elapsedMs_ = 0;
  bool cancelled_ = false;
  std::vector<ContentImportFailure> failures_;
};

}  // namespace quorvel
