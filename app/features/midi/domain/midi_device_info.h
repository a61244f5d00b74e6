// Identifier and name of a MIDI device as the rest of the program sees it.
#pragma once

#include <QtCore/QString>

namespace quorvel {

struct MidiDeviceInfo {
  QString id;
  QString name;

  bool operator==(const MidiDeviceInfo&) const = default;
  // "MidiDeviceInfo(<name>, <id>)"
  QString toString() const { return QStringLiteral("MidiDeviceInfo(") + name + QStringLiteral(", ") + id + ')'; }
};

}  // namespace quorvel
