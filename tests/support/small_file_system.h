// A small file system of the test binary's own, to fill: a 256 KiB tmpfs mounted in a mount
// namespace of the binary's own (with a user namespace of its own when the binary is not run as
// root), so nothing mounted reaches the rest of the machine. Processes the binary starts share
// the namespace, and so see the same file system.
#pragma once

#include <QtCore/QString>
#include <string>

namespace qvtest {

// Mounts it. A new user namespace needs a process with one thread: call it from
// qvTestBeforeApplication, before the application exists. Unmounted when the binary ends.
void mountSmallFileSystem();

// Where it is mounted; empty when it could not be, and then `noSmallFileSystem` says why.
const QString& smallFileSystem();
const std::string& noSmallFileSystem();

}  // namespace qvtest
