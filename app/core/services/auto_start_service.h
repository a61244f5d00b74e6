// Launch at login: an XDG autostart entry (a desktop entry file in $XDG_CONFIG_HOME/autostart)
// that starts the running executable from its own folder. Whether launch at login is on is the
// presence of that file. Every operation catches its own failures, logs them under "AUTOSTART"
// and answers false.
#pragma once

#include <QtCore/QString>
#include <functional>

namespace quorvel {

class AutoStartService {
 public:
  static constexpr const char* kEntryFileName = "quorvel.desktop";

  // `executablePath` answers the running program's executable (resolved); `autostartDir` the
  // folder of the entry. The defaults are the process's own.
  explicit AutoStartService(std::function<QString()> executablePath = {}, std::function<QString()> autostartDir = {});

  bool isEnabled();
  // Puts the entry in place; one already there with the same content is left as it is. On a
  // failure an earlier entry stays as it was (isEnabled() says whether there is one).
  bool enable();
  // Removes the entry; on a failure it stays.
  bool disable();

  QString entryPath() const;
  // The desktop entry written for an executable. Its Exec line is quoted and escaped the way
  // desktop launchers parse it, so a path with spaces or shell characters starts the program
  // itself and nothing else.
  static QString desktopEntry(const QString& executable);
  // The Exec value of one program path: quoted, with ", `, $ and \ escaped, % doubled, and the
  // string escapes of desktop entry values applied.
  static QString execValue(const QString& executable);

 private:
  std::function<QString()> executable_;
  std::function<QString()> dir_;
};

}  // namespace quorvel
