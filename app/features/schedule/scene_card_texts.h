// What the scene cards write and colour, as plain functions: the one-line content summary, the
// duration of an interval scene and the on-screen colour of a MIDI pad's LED.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <optional>

#include "app/core/models/interval_scene.h"
#include "app/core/models/midi_mapping.h"
#include "app/core/models/schedule_scene.h"

namespace quorvel {

class AppLocalizations;

enum class SummaryIcon { video, image, webpage, folder };

struct ContentSummary {
  QString text;  // empty: the card shows no summary line
  SummaryIcon icon = SummaryIcon::folder;
};

// "2 videos, 1 webpage"; the icon of the one content type, the folder when mixed or empty.
ContentSummary contentSummary(const ContentItems& items, const AppLocalizations& l10n);
// "Cue", "45m", "2h", "1h 30m".
QString localizedDuration(const IntervalScene& scene, const AppLocalizations& l10n);
// The colour a pad lights in for the mapping's LED value (clamped to 0..127); none without one.
std::optional<QColor> ledColour(const std::optional<MidiMapping>& mapping);

}  // namespace quorvel
