// One HTTP download at a time on a thread of its own, for the content import. The thread connects,
// reads the answer with plain blocking reads into a large buffer and writes it to a temporary file
// beside the destination, so neither the network nor the disk waits for the window's thread (which
// may be busy drawing previews) and no byte is copied more than reading and writing need; the
// window hears of the progress a few times a second.
//
// A download must deliver exactly the number of bytes the manifest lists: a longer body is cut off
// and fails as soon as it passes that size (a body without a length would otherwise fill the
// disk), a shorter one fails at its end. A disk without room for the listed size fails at once;
// the file takes only the space of what has arrived. Written data is handed to the disk as it
// arrives and synced before the file is renamed over the destination. Only a complete file
// replaces the destination; anything else removes the temporary file and leaves the destination
// as it was.
//
// The client speaks just what the content server answers with: HTTP/1.1 GET, one request per
// connection, a body delimited by Content-Length, chunks or the end of the connection. Anything
// else (a redirect, an encoded body, an answer that cannot be read) is a failure with a reason.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <qcoro/qcorotask.h>

#include "app/core/sync/content_import_service.h"

namespace quorvel {

struct ContentDownloadLink;

struct ContentDownloadJob {
  QUrl url;
  QString destination;      // the final path; the bytes go to a temporary name beside it first
  int64_t listedBytes = 0;  // the manifest's size: exactly this many bytes must arrive
};

struct ContentDownloadOutcome {
  enum Kind { done, failed, cancelled } kind = failed;
  ContentImportFailureReason reason = ContentImportFailureReason::writeFailed;  // when failed
  int statusCode = 0;                                                           // the answer's status, once known
  QString error;                                                                // the technical text of a failure
  int64_t bytes = 0;                                                            // bytes of the body received
  // When done: how long making the file durable took once its last byte was written (the sync of
  // the file, the rename over the destination, the sync of its folder).
  int64_t syncMs = 0;
};

// The reason for a failed create, write, sync or rename of the local file, by its errno: a full
// disk or quota, else a failed write.
ContentImportFailureReason writeFailureReason(int error);

// The longest file name `folder` holds, in bytes (kDefaultNameMax when the system does not say).
// Asks the file system: never on the window's thread.
size_t longestNameIn(const QByteArray& folder);

// The first `maxBytes` bytes of a UTF-8 name at most, cut before a character's first byte so that
// no character is split; the whole name when it fits.
QByteArray cutOnCharacter(const QByteArray& utf8, qsizetype maxBytes);

class ContentDownloadThread {
 public:
  ContentDownloadThread() = default;
  // Stops a transfer still running (its file is removed) and waits for its thread.
  ~ContentDownloadThread();
  ContentDownloadThread(const ContentDownloadThread&) = delete;
  ContentDownloadThread& operator=(const ContentDownloadThread&) = delete;

  // Runs one job and completes on the application's thread. `onProgress` runs there too, with the
  // body bytes received so far: at the first bytes, then at most about every 100 ms, never after
  // the job has completed. Setting `cancel` stops the transfer (a waiting read wakes at once).
  QCoro::Task<ContentDownloadOutcome> download(ContentDownloadJob job, ContentImportCancel cancel,
                                               std::function<void(int64_t)> onProgress);

 private:
  std::shared_ptr<ContentDownloadLink> running_;
  std::thread thread_;
};

}  // namespace quorvel
