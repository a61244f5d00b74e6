// Shows a file selected in the desktop's file manager: the freedesktop FileManager1 interface's
// ShowItems on the session bus; when no file manager answers it (no session bus, no such service,
// an error reply), the file's folder is opened for the user instead (qv::openForUser: the
// desktop's opener, with the user's environment). Nothing is started through a shell. Not waited
// for; a failure is logged and otherwise ignored.
#pragma once

#include <QtCore/QString>

namespace quorvel {

void revealInFileManager(const QString& path);

}  // namespace quorvel
