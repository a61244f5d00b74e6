/*
 * Turns scene data into the short texts and the LED colour that cards show. The functions share no
 * state: each reads its arguments, and the two that write text take their wording from the
 * localizations passed in.
 */
#include "app/features/schedule/scene_card_texts.h"

#include <algorithm>

#include "app/core/models/scene_display_content.h"
#include "app/features/midi/presentation/midi_color_picker_state.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

ContentSummary contentSummary(const ContentItems& items, const AppLocalizations& l10n) {
  int videos = 0;
  int images = 0;
  int webpages = 0;
  // Counted as the displays take them: an item without a path shows nothing and is no item.
  for (const auto& [position, entry] : items) {
    const std::optional<MediaItem> item = sceneItemAt(items, position);
    if (!item) continue;
    switch (item->type) {
      case ContentType::video: ++videos; break;
      case ContentType::image: ++images; break;
      case ContentType::webpage: ++webpages; break;
    }
  }
  ContentSummary s;
  QStringList parts;
  if (videos > 0) parts << l10n.schedule_videoCount(videos);
  if (images > 0) parts << l10n.schedule_imageCount(images);
  if (webpages > 0) parts << l10n.schedule_webpageCount(webpages);
  s.text = parts.join(l10n.label_listSeparator());
  if (parts.size() == 1) {
    // Just one count is above zero here, so the last case can only be web pages. With mixed or no
    // content the icon keeps its folder default.
    s.icon = videos > 0 ? SummaryIcon::video : images > 0 ? SummaryIcon::image : SummaryIcon::webpage;
  }
  return s;
}

QString localizedDuration(const IntervalScene& scene, const AppLocalizations& l10n) {
  if (!scene.durationMinutes) return l10n.schedule_cue();
  const int m = *scene.durationMinutes;
  // 45 reads as minutes, 120 as 2 hours, 90 as 1 hour 30 minutes; a stored 0 would read as 0
  // minutes.
  if (m < 60) return l10n.schedule_durationMinutes(m);
  if (m % 60 == 0) return l10n.schedule_durationHours(m / 60);
  return l10n.schedule_durationHoursMinutes(m / 60, m % 60);
}

std::optional<QColor> ledColour(const std::optional<MidiMapping>& mapping) {
  if (!mapping) return std::nullopt;
  const int v = std::clamp(mapping->ledColor, 0, 127);
  // Values below zero end here too after the clamp. This comes before the presets, so no preset
  // can change what 0 shows.
  if (v == 0) return QColor(Qt::black);
  // The colour picker's presets light in their preview colours; any other value in a hue of its own.
  for (const _ColorPreset& preset : MidiColorPickerState::presets())
    if (preset.value == v) return preset.color;
  // The value is spread over the hue circle: 64 gives 64 / 127, about 181 degrees.
  return QColor::fromHsvF(static_cast<float>(v) / 127.0f, 0.75f, 0.95f);
}

}  // namespace quorvel
