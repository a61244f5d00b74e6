/*
 * Builds the reply in which a server hands over its canvas size and schedule, reads and checks
 * what a client receives, and merges it into the client's own schedule. Scenes are paired by
 * position within one day type or within the interval list, not by name or identity, so the order
 * of a list matters. The merges do no range checks themselves; canvasBoundsError and
 * scheduleBoundsError have to pass before received values are used. The merge functions return new
 * objects and leave both inputs as they were.
 */
#include "app/core/sync/server_config_import.h"

#include <QtCore/QStringList>
#include <stdexcept>

#include "app/core/utils/bounded_json.h"

namespace quorvel {

namespace {

using OJson = nlohmann::ordered_json;

// A missing key gives 0, which canvasBoundsError later refuses because a side must be at least 1.
// A key that is present must hold an integer: null, "1920" and 1920.0 all throw.
int64_t readCanvasSide(const OJson& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) return 0;
  if (!it->is_number_integer()) throw std::runtime_error(std::string(key) + " is not an integer");
  // The JSON library stores large positive integers as unsigned, and reading one above INT64_MAX
  // as int64_t would wrap to a negative number. The range is therefore tested before the
  // conversion.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    throw std::runtime_error(std::string(key) + " is out of range");
  }
  return it->get<int64_t>();
}

// The display mode adjustments depend only on whether a mode is independent or not; changes
// between two other modes count as no change.
bool isIndependent(DisplayMode m) { return m == DisplayMode::independent; }

// A server scene taken without a local counterpart carries only what the reply may hold.
ScheduleScene asReceived(ScheduleScene s, bool importAudio) {
  // Without audio import the switches are emptied rather than kept, so a scene that is added whole
  // cannot bring in server audio the import did not include.
  s.contentItems = {};
  if (!importAudio) s.audioEnabled = {};
  return s;
}

// Interval scenes also carry a MIDI mapping, which is dropped whether or not audio is imported.
IntervalScene asReceived(IntervalScene s, bool importAudio) {
  s.contentItems = {};
  s.midiMapping.reset();
  if (!importAudio) s.audioEnabled = {};
  return s;
}

// Gives the first margin outside 0 to 100000 with its value, but not which side it belongs to. A
// scene without an extension passes.
std::optional<QString> extensionError(const std::optional<GlobalCanvasExtension>& e, const QString& where) {
  if (!e) return std::nullopt;
  const int margins[] = {e->left, e->top, e->right, e->bottom};
  for (int m : margins) {
    if (m < 0 || m > kMaxServerCanvasSide) return where + " canvasExtension " + QString::number(m);
  }
  return std::nullopt;
}

// Display indexes have a lower limit only; an index beyond the displays present here is not an
// error.
std::optional<QString> audioKeysError(const AudioEnabledMap& audio, const QString& where) {
  for (const auto& [index, on] : audio) {
    if (index < 0) return where + " audioEnabled display " + QString::number(index);
  }
  return std::nullopt;
}

QString dayName(DayType d) { return QString::fromStdString(enumName(d)); }

}  // namespace

// ---- records ----

ServerCanvasData ServerCanvasData::fromJson(const OJson& json) {
  if (!json.is_object()) throw std::runtime_error("canvas is not an object");
  return ServerCanvasData{readCanvasSide(json, "totalWidth"), readCanvasSide(json, "totalHeight")};
}

OJson ServerCanvasData::toJson() const {
  OJson j = OJson::object();
  j["totalWidth"] = totalWidth;
  j["totalHeight"] = totalHeight;
  return j;
}

QString ServerCanvasData::toString() const {
  return "ServerCanvasData(" + QString::number(totalWidth) + "x" + QString::number(totalHeight) + ")";
}

ServerConfigImportResult ServerConfigImportResult::makeError(const QString& message) {
  ServerConfigImportResult r;
  r.error = message;
  return r;
}

// The flag lets a caller tell a time-out from other errors without comparing the message text.
ServerConfigImportResult ServerConfigImportResult::makeNoAnswer() {
  ServerConfigImportResult r = makeError("Server did not respond (timeout)");
  r.noAnswer = true;
  return r;
}

// An error hides all the other fields. Otherwise the parts appear in the fixed order canvas,
// scenes, audio, and a result with no flag set gives "ImportResult()".
QString ServerConfigImportResult::toString() const {
  if (error) return "ImportResult(error: " + *error + ")";
  QStringList items;
  if (canvasImported) items << "canvas imported";
  if (canvasSkipped) items << "canvas skipped: " + canvasSkipReason.value_or(QString());
  if (scenesImported) items << "scenes imported";
  if (scenesSkipped) items << "scenes skipped: " + scenesSkipReason.value_or(QString());
  if (audioImported) items << "audio imported";
  if (audioSkipped) items << "audio skipped: " + audioSkipReason.value_or(QString());
  return "ImportResult(" + items.join(", ") + ")";
}

// ---- payload ----

std::set<QString> ServerConfigImport::flagWords(const QString& flags) {
  // "canvas, scenes" gives the two words canvas and scenes. Duplicates collapse in the set,
  // unknown words are kept, and case matters to the callers' lookups.
  std::set<QString> words;
  for (const QString& piece : flags.split(',')) words.insert(piece.trimmed());
  return words;
}

// The includedFields list names what the reply really holds, not what was asked for: a part that
// was requested but is not available is left out of both the reply and the list.
QString ServerConfigImport::buildConfigResponse(const QString& flags, const std::optional<ServerCanvasData>& canvas,
                                                const std::optional<QString>& scheduleJson) {
  const std::set<QString> words = flagWords(flags);
  const bool wantCanvas = words.count("canvas") > 0;
  const bool wantScenes = words.count("scenes") > 0;
  const bool wantAudio = words.count("audio") > 0;
  OJson reply = OJson::object();
  OJson included = OJson::array();
  if (wantCanvas && canvas) {
    reply["canvas"] = canvas->toJson();
    included.push_back("canvas");
  }
  // Audio switches travel inside the schedule's scenes, so "audio" counts only together with
  // "scenes". The flags "canvas,audio" yield at most "canvas" in the list.
  if (wantScenes && scheduleJson) {
    // The text is parsed again so that the schedule is nested in the reply as JSON and not as a
    // quoted string. Whatever the text holds goes in as it is; nothing is stripped here.
    reply["schedule"] = parseBoundedJson(scheduleJson->toStdString());
    included.push_back("scenes");
    if (wantAudio) included.push_back("audio");
  }
  reply["includedFields"] = std::move(included);
  return QString::fromStdString(reply.dump());
}

// Tolerates any reply shape: a wrong type at either level gives an empty set, and array entries
// that are not strings are passed over.
std::set<QString> ServerConfigImport::parseIncludedFields(const OJson& reply) {
  std::set<QString> out;
  if (!reply.is_object()) return out;
  auto it = reply.find("includedFields");
  if (it == reply.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.insert(QString::fromStdString(v.get<std::string>()));
  return out;
}

// Edits the scene in place. Erasing a key that is absent does nothing, so the same list serves
// both kinds of scene.
void ServerConfigImport::stripSceneContentFields(OJson& scene, bool stripAudio) {
  if (!scene.is_object()) return;
  scene.erase("contentItems");
  scene.erase("videoPaths");
  scene.erase("midiMapping");
  if (stripAudio) scene.erase("audioEnabled");
}

// Takes the schedule by value, edits that copy and returns it, so the caller's JSON changes only
// if it was moved in.
OJson ServerConfigImport::stripContentFromScheduleJson(OJson schedule, bool stripAudio) {
  auto stripScenes = [stripAudio](OJson& holder) {
    if (!holder.is_object()) return;
    auto scenes = holder.find("scenes");
    if (scenes == holder.end() || !scenes->is_array()) return;
    for (auto& scene : *scenes) stripSceneContentFields(scene, stripAudio);
  };
  if (!schedule.is_object()) return schedule;
  if (auto tod = schedule.find("timeOfDaySchedule"); tod != schedule.end() && tod->is_object()) {
    // The day schedules are accepted either as an array of days or as an object keyed by day; both
    // forms lead to the same stripping of each day's scenes.
    if (auto days = tod->find("daySchedules"); days != tod->end()) {
      if (days->is_array()) {
        for (auto& day : *days) stripScenes(day);
      } else if (days->is_object()) {
        for (auto& [key, day] : days->items()) stripScenes(day);
      }
    }
  }
  if (auto interval = schedule.find("intervalSchedule"); interval != schedule.end()) stripScenes(*interval);
  return schedule;
}

// ---- bounds ----

std::optional<QString> ServerConfigImport::canvasBoundsError(const ServerCanvasData& c) {
  // Both sides must lie in 1 to 100000, ends included, so 0x1080 is refused, as is a canvas whose
  // width was missing from the JSON.
  if (c.totalWidth < 1 || c.totalWidth > kMaxServerCanvasSide || c.totalHeight < 1 ||
      c.totalHeight > kMaxServerCanvasSide) {
    return "Server canvas size out of range: " + QString::number(c.totalWidth) + "x" + QString::number(c.totalHeight);
  }
  return std::nullopt;
}

// Stops at the first bad value, day schedules before interval scenes. Scene numbers in the message
// count from 0.
std::optional<QString> ServerConfigImport::scheduleBoundsError(const CombinedSchedule& server) {
  const QString head = "Server schedule out of range: ";
  for (const auto& [dayType, day] : server.timeOfDaySchedule.daySchedules) {
    for (size_t i = 0; i < day.scenes.size(); ++i) {
      const ScheduleScene& s = day.scenes[i];
      const QString where = dayName(dayType) + " scene " + QString::number(i);
      // Minutes count from midnight and 1440 (24 x 60) is the end of the day, so both ends of the
      // range are valid. Start and end are checked separately and not against each other.
      if (s.startMinutes < 0 || s.startMinutes > 1440)
        return head + where + " startMinutes " + QString::number(s.startMinutes);
      if (s.endMinutes < 0 || s.endMinutes > 1440) return head + where + " endMinutes " + QString::number(s.endMinutes);
      if (auto e = extensionError(s.canvasExtension, where)) return head + *e;
      if (auto e = audioKeysError(s.audioEnabled, where)) return head + *e;
    }
  }
  for (size_t i = 0; i < server.intervalSchedule.scenes.size(); ++i) {
    const IntervalScene& s = server.intervalSchedule.scenes[i];
    const QString where = "interval scene " + QString::number(i);
    if (s.durationMinutes && *s.durationMinutes < 1) {
      return head + where + " durationMinutes " + QString::number(*s.durationMinutes);
    }
    if (auto e = extensionError(s.canvasExtension, where)) return head + *e;
    if (auto e = audioKeysError(s.audioEnabled, where)) return head + *e;
  }
  return std::nullopt;
}

// ---- merge rules ----

std::optional<std::pair<int, int>> ServerConfigImport::extraLocalScenes(const CombinedSchedule& server,
                                                                        const CombinedSchedule& local) {
  std::optional<std::pair<int, int>> best;
  // The strict comparison keeps the first list on ties. With server and local counts of 2 and 5 on
  // one day and 1 and 3 in the interval list, the result is (2, 5).
  auto consider = [&best](int s, int l) {
    if (l > s && (!best || l > best->second)) best = std::make_pair(s, l);
  };
  // Only days the server has are compared. A day that exists only locally loses nothing, because
  // mergeTimeOfDaySchedule keeps it whole.
  for (const auto& [dayType, day] : server.timeOfDaySchedule.daySchedules) {
    const DaySchedule* localDay = local.timeOfDaySchedule.daySchedules.find(dayType);
    consider(static_cast<int>(day.scenes.size()), localDay ? static_cast<int>(localDay->scenes.size()) : 0);
  }
  consider(static_cast<int>(server.intervalSchedule.scenes.size()),
           static_cast<int>(local.intervalSchedule.scenes.size()));
  return best;
}

ContentItems ServerConfigImport::adjustContentForDisplayModeChange(DisplayMode from, DisplayMode to,
                                                                   const ContentItems& content) {
  // Between independent and any other mode, per-display entries lose their meaning, so only the
  // entry of display 0 is carried over.
  if (isIndependent(from) == isIndependent(to)) return content;
  ContentItems out;
  // Display 0 gets an entry in the result even when the source had none; it is then an empty one.
  const std::optional<MediaItem>* first = content.find(0);
  out.set(0, first ? *first : std::nullopt);
  return out;
}

AudioEnabledMap ServerConfigImport::adjustAudioForDisplayModeChange(DisplayMode from, DisplayMode to,
                                                                    const AudioEnabledMap& audio) {
  // The same rule as for content, with false standing in for a missing switch of display 0. A
  // change of mode turns {0: on, 1: off} into {0: on}.
  if (isIndependent(from) == isIndependent(to)) return audio;
  AudioEnabledMap out;
  const bool* first = audio.find(0);
  out.set(0, first ? *first : false);
  return out;
}

// What both kinds of scene take from the server: the local scene keeps its identity and its
// content (adjusted to the server's display mode), and its audio unless the audio is imported.
template <class Scene>
Scene mergeSceneFields(const Scene& server, const Scene& local, bool importAudio) {
  // Starting from the local copy means that a field not assigned below stays local, including the
  // MIDI mapping of an interval scene. A new scene field that should follow the server has to be
  // assigned here or in the two callers.
  Scene s = local;
  s.name = server.name;
  s.displayMode = server.displayMode;
  s.canvasExtension = server.canvasExtension;
  s.waitForVideos = server.waitForVideos;
  // The old mode must come from `local`, since s.displayMode already holds the server's and would
  // make every change look like none.
  s.contentItems =
      ServerConfigImport::adjustContentForDisplayModeChange(local.displayMode, server.displayMode, local.contentItems);
  // Server switches need no adjusting here, because the merged scene also takes the server's
  // display mode.
  s.audioEnabled = importAudio ? server.audioEnabled
                               : ServerConfigImport::adjustAudioForDisplayModeChange(
                                     local.displayMode, server.displayMode, local.audioEnabled);
  return s;
}

ScheduleScene ServerConfigImport::mergeScheduleSceneForImport(const ScheduleScene& server, const ScheduleScene& local,
                                                              bool importAudio) {
  ScheduleScene s = mergeSceneFields(server, local, importAudio);
  s.startMinutes = server.startMinutes;
  s.endMinutes = server.endMinutes;
  return s;
}

IntervalScene ServerConfigImport::mergeIntervalSceneForImport(const IntervalScene& server, const IntervalScene& local,
                                                              bool importAudio) {
  IntervalScene s = mergeSceneFields(server, local, importAudio);
  // An absent server duration is taken over as well and clears a local one.
  s.durationMinutes = server.durationMinutes;
  return s;
}

// The server decides the number of scenes on each day it sends. With 2 server scenes and 3 local
// ones, the third local scene is dropped; with 3 and 2, the third comes from the server without
// content. extraLocalScenes reports the first case.
Schedule ServerConfigImport::mergeTimeOfDaySchedule(const Schedule& server, const Schedule& local, bool importAudio) {
  Schedule out;
  for (const auto& [dayType, serverDay] : server.daySchedules) {
    const DaySchedule* localDay = local.daySchedules.find(dayType);
    DaySchedule day;
    day.dayType = dayType;
    for (size_t i = 0; i < serverDay.scenes.size(); ++i) {
      if (localDay && i < localDay->scenes.size()) {
        day.scenes.push_back(mergeScheduleSceneForImport(serverDay.scenes[i], localDay->scenes[i], importAudio));
      } else {
        day.scenes.push_back(asReceived(serverDay.scenes[i], importAudio));
      }
    }
    out.daySchedules.set(dayType, std::move(day));
  }
  // Days the server did not send stay as they are locally. A day it sent with no scenes is present
  // in `out`, so it stays empty and is not refilled here.
  for (const auto& [dayType, localDay] : local.daySchedules) {
    if (!out.daySchedules.contains(dayType)) out.daySchedules.set(dayType, localDay);
  }
  return out;
}

// The result has exactly as many scenes as the server's list, so an empty server list removes all
// local interval scenes.
IntervalSchedule ServerConfigImport::mergeIntervalSchedule(const IntervalSchedule& server,
                                                           const IntervalSchedule& local, bool importAudio) {
  IntervalSchedule out;
  for (size_t i = 0; i < server.scenes.size(); ++i) {
    if (i < local.scenes.size()) {
      out.scenes.push_back(mergeIntervalSceneForImport(server.scenes[i], local.scenes[i], importAudio));
    } else {
      out.scenes.push_back(asReceived(server.scenes[i], importAudio));
    }
  }
  return out;
}

// Structure, timing, names and content stay local. Days or scenes found only on the server are
// ignored, and local scenes without a partner keep their own switches.
CombinedSchedule ServerConfigImport::computeAudioOnlyMerge(const CombinedSchedule& local,
                                                           const CombinedSchedule& server) {
  CombinedSchedule out = local;
  Schedule tod;
  for (const auto& [dayType, localDay] : local.timeOfDaySchedule.daySchedules) {
    DaySchedule day = localDay;
    if (const DaySchedule* serverDay = server.timeOfDaySchedule.daySchedules.find(dayType)) {
      for (size_t i = 0; i < day.scenes.size() && i < serverDay->scenes.size(); ++i) {
        const ScheduleScene& from = serverDay->scenes[i];
        // The direction is the reverse of the full merge: the scene keeps its local display mode,
        // so the server's switches are converted to fit it.
        day.scenes[i].audioEnabled =
            adjustAudioForDisplayModeChange(from.displayMode, day.scenes[i].displayMode, from.audioEnabled);
      }
    }
    tod.daySchedules.set(dayType, std::move(day));
  }
  out.timeOfDaySchedule = std::move(tod);
  for (size_t i = 0; i < out.intervalSchedule.scenes.size() && i < server.intervalSchedule.scenes.size(); ++i) {
    const IntervalScene& from = server.intervalSchedule.scenes[i];
    IntervalScene& to = out.intervalSchedule.scenes[i];
    to.audioEnabled = adjustAudioForDisplayModeChange(from.displayMode, to.displayMode, from.audioEnabled);
  }
  return out;
}

}  // namespace quorvel
