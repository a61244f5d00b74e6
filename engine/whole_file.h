// Writing a file whole: the one way this program replaces a file it writes in one go (a
// launch-at-login entry, a saved log, a cached picture, a list handed to ffmpeg, a marker).
//
// The bytes go to a new temporary file beside the target, every write is checked (a short write
// is continued, an interrupted one retried), the file is synced to the disk and closed, and only
// then renamed over the target; the folder is synced after the rename. A buffered writer can
// report success for bytes the file system later refuses (a full disk, a quota), and a file
// truncated in place is lost when the new bytes do not fit: here, on any failure the temporary
// file is removed, the earlier file (if any) is left exactly as it was, and the caller is told
// why.
//
//   if (auto failed = qv::writeWholeFile(path, bytes)) log("cannot write " + path + ": " + failed->text);
//
// A replaced file keeps its permission bits; a new one gets 0666 less the process's umask, as a
// plain file created by the program would. A path that is a symbolic link to an existing file
// writes that file, and the link stays. Callable from any thread.
#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QString>
#include <optional>
#include <string>

#include "engine/export.h"

namespace qv {

// Why a whole-file write failed.
struct WriteFailure {
  int error = 0;     // the system's error number (ENOSPC on a full disk)
  std::string text;  // its text as the system words it ("No space left on device")
};

// Writes `bytes` as the whole content of `path`. Answers nothing when the new content is on the
// disk under `path`; otherwise why not, with `path` unchanged. (One failure comes after the
// rename: when the folder cannot be synced, the new content is in place but may not survive a
// power cut, and that is reported too.)
[[nodiscard]] QV_ENGINE_API std::optional<WriteFailure> writeWholeFile(const QString& path, QByteArrayView bytes);
// The same for a file at a fixed name of the program's own (a marker, a note): the name itself is
// replaced, whatever stands there. A link at the name is replaced, never followed, so one planted
// there cannot lead the write into another file; a FIFO or a device there is replaced, never
// opened, so nothing waits for a reader that never comes. A folder at the name fails (EISDIR).
[[nodiscard]] QV_ENGINE_API std::optional<WriteFailure> replaceWholeFile(const QString& path, QByteArrayView bytes);

// Opens the program's own file at a fixed name for appending (an hour's log): a regular file there
// is appended to; anything else at the name (a link, a FIFO, a device) is removed and a new file
// made in its place, so that a writer is never held by a FIFO nor led into another file by a link.
// Answers the descriptor (read and append, close-on-exec, blocking writes), or -1 with errno set.
[[nodiscard]] QV_ENGINE_API int openForAppend(const QString& path, unsigned mode = 0644);

// Two steps of the write above, for writers that keep a temporary file of their own (one under a
// lock, or one written in parts) and rename it themselves:
//
// Writes all of `bytes` to `fd`, continuing a short write and retrying an interrupted one. False
// (with errno set) when the file refused a byte.
[[nodiscard]] QV_ENGINE_API bool writeAllTo(int fd, QByteArrayView bytes);
// Syncs the folder `folder`, so that a name just renamed into it survives a power cut. Answers
// nothing when done or when the file system cannot sync a folder (EINVAL); otherwise why not.
[[nodiscard]] QV_ENGINE_API std::optional<WriteFailure> syncFolder(const QString& folder);
// Makes `folder` and every folder above it that is missing, and syncs the folder that holds each
// one made, so that the whole chain survives a power cut (what goes into `folder` itself is the
// caller's to sync). Each is made with `mode` (less the process's umask). Answers nothing when
// `folder` is there; otherwise why not (ENOTDIR when a file stands in the way). The one way this
// program makes a folder.
[[nodiscard]] QV_ENGINE_API std::optional<WriteFailure> makeFolders(const QString& folder, unsigned mode = 0777);

}  // namespace qv
