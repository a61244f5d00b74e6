// Every toJson/fromJson of the schedule model lives here, so the whole format reads in one place.
#include "app/core/models/schedule_serialization.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/content_kind.h"
#include "app/core/utils/bounded_json.h"

namespace quorvel {

namespace {

const char* typeNameOf(const Json& j) { return j.type_name(); }

// Builds messages such as "ScheduleScene.displayMode: index 7 out of range 0-2". As it never
// returns, callers may dereference a value right after the check that guards it.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ScheduleFormatError(where + ": " + what);
}

void requireObject(const Json& j, const std::string& where) {
  if (!j.is_object()) fail(where, std::string("expected an object, got ") + typeNameOf(j));
}

// The member, or nullptr when it is missing or null.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  // Points into obj, so the result is valid only while that JSON value lives unchanged.
  return &*it;
}

std::string where(const std::string& record, const char* key) { return record + "." + key; }

// The readers below share one contract: a missing or null member gives nullopt, so the caller
// picks the default, while a member of the wrong type throws with its full place in the record.
std::optional<std::string> readString(const Json& obj, const char* key, const std::string& record) {
  const Json* m = member(obj, key);
  if (!m) return std::nullopt;
  if (!m->is_string()) fail(where(record, key), std::string("expected a string, got ") + typeNameOf(*m));
  return m->get<std::string>();
}

std::optional<bool> readBool(const Json& obj, const char* key, const std::string& record) {
  const Json* m = member(obj, key);
  if (!m) return std::nullopt;
  if (!m->is_boolean()) fail(where(record, key), std::string("expected a boolean, got ") + typeNameOf(*m));
  return m->get<bool>();
}

// Integers only: 3.0 is a float and a type error, as it would be for the program that wrote it.
int64_t integerValue(const Json& v, const std::string& at) {
  if (!v.is_number_integer()) fail(at, std::string("expected an integer, got ") + typeNameOf(v));
  // The JSON library keeps non-negative parsed integers as unsigned 64-bit. A value such as
  // 9223372036854775808, one above the signed maximum, would turn negative in the conversion
  // below, so it is refused first.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    fail(at, "integer out of range");
  }
  return v.get<int64_t>();
}

std::optional<int64_t> readInt64(const Json& obj, const char* key, const std::string& record) {
  const Json* m = member(obj, key);
  if (!m) return std::nullopt;
  return integerValue(*m, where(record, key));
}

// An int-sized value; anything beyond int range is refused rather than wrapped.
std::optional<int> readInt(const Json& obj, const char* key, const std::string& record) {
  auto v = readInt64(obj, key, record);
  if (!v) return std::nullopt;
  if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
    fail(where(record, key), "integer out of range");
  }
  return static_cast<int>(*v);
}

// Clamps in 64 bits before narrowing, so 5000000000 becomes hi rather than whatever its low 32
// bits hold.
int clampInt(int64_t v, int lo, int hi) { return static_cast<int>(std::clamp<int64_t>(v, lo, hi)); }

// A missing mode means independent, but an unknown index is an error, whereas MediaItem::fromJson
// replaces a too large fitMode with a default.
DisplayMode readDisplayMode(const Json& obj, const std::string& record) {
  auto v = readInt64(obj, "displayMode", record);
  if (!v) return DisplayMode::independent;
  auto m = enumFromIndex<DisplayMode>(*v);
  if (!m) fail(where(record, "displayMode"), "index " + std::to_string(*v) + " out of range 0-2");
  return *m;
}

}  // namespace

// ---- ScheduleSerialization ----

std::optional<int> ScheduleSerialization::parseDisplayIndex(const std::string& name) {
  size_t i = 0;
  bool negative = false;
  if (!name.empty() && name[0] == '-') {
    negative = true;
    i = 1;
  }
  // Refuses an empty name or a lone "-". At most ten digits are let through, so the sum below
  // cannot overflow 64 bits: "9999999999" is still computed exactly and then refused by the int
  // range check, while "-2147483648" passes.
  if (i >= name.size() || name.size() - i > 10) return std::nullopt;
  int64_t value = 0;
  for (; i < name.size(); ++i) {
    const char c = name[i];
    // Accepts ASCII digits only, so "+1", " 1" and "1.0" are refused, while leading zeros pass:
    // "007" gives 7.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

namespace {
// A member name that is no index fails the whole parse instead of being skipped, so content is not
// dropped silently.
int displayIndexOrFail(const std::string& name, const std::string& at) {
  auto i = ScheduleSerialization::parseDisplayIndex(name);
  if (!i) fail(at, "display index \"" + name + "\" is not a decimal integer");
  return *i;
}
}  // namespace

Json ScheduleSerialization::contentItemsToJson(const ContentItems& items) {
  Json out = Json::object();
  // JSON member names are strings, hence the conversion. A display listed without content is
  // written as null, which contentItemsFromJson turns back into a listed, empty entry.
  for (const auto& [index, item] : items) out[std::to_string(index)] = item ? item->toJson() : Json(nullptr);
  return out;
}

ContentItems ScheduleSerialization::contentItemsFromJson(const Json& json) {
  requireObject(json, "contentItems");
  ContentItems out;
  for (const auto& [key, value] : json.items()) {
    const int index = displayIndexOrFail(key, "contentItems");
    // Null is handled before MediaItem::fromJson, which accepts nothing but an object and would
    // throw on it.
    out.set(index, value.is_null() ? std::nullopt : std::optional<MediaItem>(MediaItem::fromJson(value)));
  }
  return out;
}

// Carries the bare path of each item; type, fit mode and the other item fields travel in
// contentItems alone.
Json ScheduleSerialization::videoPathsToJson(const ContentItems& items) {
  Json out = Json::object();
  for (const auto& [index, item] : items) out[std::to_string(index)] = item ? Json(item->path) : Json(nullptr);
  return out;
}

// The older form stores a path or null per display and no type, so each path becomes an item
// through MediaItem::video, without the type detection that MediaItem::fromJson applies.
ContentItems ScheduleSerialization::contentItemsFromLegacyVideoPaths(const Json& json) {
  requireObject(json, "videoPaths");
  ContentItems out;
  for (const auto& [key, value] : json.items()) {
    const int index = displayIndexOrFail(key, "videoPaths");
    if (value.is_null()) {
      out.set(index, std::nullopt);
    } else if (value.is_string()) {
      out.set(index, MediaItem::video(value.get<std::string>()));
    } else {
      fail("videoPaths." + key, std::string("expected a string, got ") + typeNameOf(value));
    }
  }
  return out;
}

Json ScheduleSerialization::audioEnabledToJson(const AudioEnabledMap& audio) {
  Json out = Json::object();
  for (const auto& [index, on] : audio) out[std::to_string(index)] = on;
  return out;
}

AudioEnabledMap ScheduleSerialization::audioEnabledFromJson(const Json& json) {
  requireObject(json, "audioEnabled");
  AudioEnabledMap out;
  for (const auto& [key, value] : json.items()) {
    const int index = displayIndexOrFail(key, "audioEnabled");
    if (value.is_null()) {
      // A null flag is kept as an explicit off entry, and sceneAudioAt reads a missing entry as
      // off too.
      out.set(index, false);
    } else if (value.is_boolean()) {
      out.set(index, value.get<bool>());
    } else {
      fail("audioEnabled." + key, std::string("expected a boolean, got ") + typeNameOf(value));
    }
  }
  return out;
}

Json ScheduleSerialization::canvasExtensionToJson(const std::optional<GlobalCanvasExtension>& ext) {
  if (!ext) return Json(nullptr);
  return GlobalCanvasExtensionJson::toJson(*ext);
}

// Null gives no extension, while an empty object gives an extension with all four edges at 0; an
// edge left out counts as 0.
std::optional<GlobalCanvasExtension> ScheduleSerialization::canvasExtensionFromJson(const Json& json) {
  if (json.is_null()) return std::nullopt;
  requireObject(json, "canvasExtension");
  const std::string r = "canvasExtension";
  return GlobalCanvasExtension{readInt(json, "left", r).value_or(0), readInt(json, "top", r).value_or(0),
                               readInt(json, "right", r).value_or(0), readInt(json, "bottom", r).value_or(0)};
}

Json GlobalCanvasExtensionJson::toJson(const GlobalCanvasExtension& e) {
  Json out = Json::object();
  out["left"] = e.left;
  out["top"] = e.top;
  out["right"] = e.right;
  out["bottom"] = e.bottom;
  return out;
}

// ---- MediaItem ----

Json MediaItem::toJson() const {
  Json out = Json::object();
  // Type, fit mode and refresh interval are stored as enumerator indexes, so reordering those
  // enumerators would change the meaning of schedules already saved.
  out["type"] = enumIndex(type);
  out["path"] = path;
  out["fitMode"] = enumIndex(fitMode);
  out["refreshInterval"] = enumIndex(refreshInterval);
  // The three optional fields are left out when unset rather than written as null; fromJson reads
  // both forms as none.
  if (fileSize) out["fileSize"] = *fileSize;
  if (fileHash) out["fileHash"] = *fileHash;
  if (originalDurationMs) out["originalDurationMs"] = *originalDurationMs;
  return out;
}

MediaItem MediaItem::fromJson(const Json& json) {
  const std::string r = "MediaItem";
  requireObject(json, r);
  MediaItem m;
  m.path = readString(json, "path", r).value_or("");

  // A valid stored type is honoured; older files without one (or with an unknown one) derive it
  // from the path, the web scheme in any letter case.
  std::optional<ContentType> stored;
  // A signed number here can be negative, while the branch below takes unsigned ones. Unlike the
  // other members, a type that is not an integer raises no error and simply leaves stored empty.
  if (const Json* t = member(json, "type"); t && t->is_number_integer() && !t->is_number_unsigned()) {
    stored = enumFromIndex<ContentType>(t->get<int64_t>());
  } else if (t && t->is_number_unsigned()) {
    const uint64_t u = t->get<uint64_t>();
    // Compared as unsigned 64-bit before the cast, so a huge number cannot shrink into a valid
    // index.
    if (u < static_cast<uint64_t>(enumCount<ContentType>())) stored = static_cast<ContentType>(u);
  }
  // The stored type wins, then the type given by the path's scheme, and the file extension decides
  // last.
  m.type = stored ? *stored : contentTypeOfScheme(m.path).value_or(typeFromExtension(m.path));

  if (auto f = readInt64(json, "fitMode", r)) {
    // Only a negative index is an error. One too large for the enumeration falls back on the next
    // line: -1 throws, while 9 gives fill.
    if (*f < 0) fail(where(r, "fitMode"), "negative index");
    m.fitMode = enumFromIndex<ContentFitMode>(*f).value_or(ContentFitMode::fill);
  }
  if (auto f = readInt64(json, "refreshInterval", r)) {
    if (*f < 0) fail(where(r, "refreshInterval"), "negative index");
    // Follows the same rule as fitMode, with never as the fallback.
    m.refreshInterval = enumFromIndex<WebRefreshInterval>(*f).value_or(WebRefreshInterval::never);
  }
  m.fileSize = readInt64(json, "fileSize", r);
  m.fileHash = readString(json, "fileHash", r);
  m.originalDurationMs = readInt64(json, "originalDurationMs", r);
  return m;
}

// ---- MidiMapping ----

Json MidiMapping::toJson() const {
  Json out = Json::object();
  out["channel"] = channel;
  out["note"] = note;
  // Stored by name, unlike the indexes in MediaItem, so the order of the enumerators does not
  // matter to the file but their names do.
  out["type"] = enumName(type);
  out["ledColor"] = ledColor;
  return out;
}

MidiMapping MidiMapping::fromJson(const Json& json) {
  const std::string r = "MidiMapping";
  requireObject(json, r);
  MidiMapping m;
  // Out-of-range numbers are pulled to the nearest limit instead of being refused: channel 20
  // becomes 15 and note -3 becomes 0. A value that is not an integer still throws.
  m.channel = clampInt(readInt64(json, "channel", r).value_or(0), 0, 15);
  m.note = clampInt(readInt64(json, "note", r).value_or(0), 0, 127);
  // A missing or unknown type name gives noteOn; a type that is not a string throws.
  m.type = enumFromName<MidiMessageType>(readString(json, "type", r).value_or("")).value_or(MidiMessageType::noteOn);
  m.ledColor = clampInt(readInt64(json, "ledColor", r).value_or(127), 0, 127);
  return m;
}

// ---- ScheduleScene ----

Json ScheduleScene::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["startMinutes"] = startMinutes;
  out["endMinutes"] = endMinutes;
  out["displayMode"] = enumIndex(displayMode);
  out["canvasExtension"] = ScheduleSerialization::canvasExtensionToJson(canvasExtension);
  out["contentItems"] = ScheduleSerialization::contentItemsToJson(contentItems);
  // Written for readers that predate content items.
  out["videoPaths"] = ScheduleSerialization::videoPathsToJson(contentItems);
  out["audioEnabled"] = ScheduleSerialization::audioEnabledToJson(audioEnabled);
  out["waitForVideos"] = waitForVideos;
  return out;
}

ScheduleScene ScheduleScene::fromJson(const Json& json) {
  const std::string r = "ScheduleScene";
  requireObject(json, r);
  ScheduleScene s;
  s.id = readString(json, "id", r).value_or("");
  // Only a missing or null id gets a new one at this point. An id stored as "" stays empty, and
  // giveUniqueId replaces it later if another scene read before it has the same empty id.
  if (s.id.empty() && !member(json, "id")) s.id = newUuid();
  s.name = readString(json, "name", r).value_or("Scene");
  // The two minutes are not compared or limited to a day here, so a scene written as 22:00-02:00
  // loads as it stands and can be found by Schedule::scenesEndingBeforeStart.
  s.startMinutes = readInt(json, "startMinutes", r).value_or(0);
  s.endMinutes = readInt(json, "endMinutes", r).value_or(1440);
  s.displayMode = readDisplayMode(json, r);
  if (const Json* c = member(json, "canvasExtension"))
    s.canvasExtension = ScheduleSerialization::canvasExtensionFromJson(*c);
  // The older videoPaths are read only when contentItems is missing or null. An empty contentItems
  // object counts as present, so a scene saved without content is not refilled from old paths.
  if (const Json* c = member(json, "contentItems")) {
    s.contentItems = ScheduleSerialization::contentItemsFromJson(*c);
  } else if (const Json* v = member(json, "videoPaths")) {
    s.contentItems = ScheduleSerialization::contentItemsFromLegacyVideoPaths(*v);
  }
  if (const Json* a = member(json, "audioEnabled")) s.audioEnabled = ScheduleSerialization::audioEnabledFromJson(*a);
  s.waitForVideos = readBool(json, "waitForVideos", r).value_or(false);
  return s;
}

// ---- IntervalScene ----

Json IntervalScene::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  // A scene without a duration writes null, which reads back as none.
  out["durationMinutes"] = durationMinutes ? Json(*durationMinutes) : Json(nullptr);
  out["displayMode"] = enumIndex(displayMode);
  out["canvasExtension"] = ScheduleSerialization::canvasExtensionToJson(canvasExtension);
  out["contentItems"] = ScheduleSerialization::contentItemsToJson(contentItems);
  out["audioEnabled"] = ScheduleSerialization::audioEnabledToJson(audioEnabled);
  out["waitForVideos"] = waitForVideos;
  out["midiMapping"] = midiMapping ? midiMapping->toJson() : Json(nullptr);
  return out;
}

IntervalScene IntervalScene::fromJson(const Json& json) {
  const std::string r = "IntervalScene";
  requireObject(json, r);
  IntervalScene s;
  s.id = readString(json, "id", r).value_or("");
  if (s.id.empty() && !member(json, "id")) s.id = newUuid();
  s.name = readString(json, "name", r).value_or("Scene");
  // No default is applied, since a missing duration has to stay distinct from a number of minutes.
  s.durationMinutes = readInt(json, "durationMinutes", r);
  // A timed scene lasts at least a minute, as the editors allow: a zero or negative duration from
  // a hand-written file would have the schedule step on every turn of the event loop.
  if (s.durationMinutes && *s.durationMinutes < 1) s.durationMinutes = 1;
  s.displayMode = readDisplayMode(json, r);
  if (const Json* c = member(json, "canvasExtension"))
    s.canvasExtension = ScheduleSerialization::canvasExtensionFromJson(*c);
  // There is no fallback to videoPaths as in ScheduleScene::fromJson, and toJson above writes none
  // for interval scenes.
  if (const Json* c = member(json, "contentItems")) s.contentItems = ScheduleSerialization::contentItemsFromJson(*c);
  if (const Json* a = member(json, "audioEnabled")) s.audioEnabled = ScheduleSerialization::audioEnabledFromJson(*a);
  s.waitForVideos = readBool(json, "waitForVideos", r).value_or(false);
  if (const Json* m = member(json, "midiMapping")) s.midiMapping = MidiMapping::fromJson(*m);
  return s;
}

// ---- DaySchedule ----

Json DaySchedule::toJson() const {
  Json out = Json::object();
  out["dayType"] = enumName(dayType);
  Json arr = Json::array();
  for (const auto& s : scenes) arr.push_back(s.toJson());
  out["scenes"] = std::move(arr);
  return out;
}

namespace {
// Returns pointers into obj, so they may be used only while that JSON value lives. A missing or
// null member gives the same empty list as an empty array, and each caller then adds its own
// default scene.
std::vector<const Json*> readArray(const Json& obj, const char* key, const std::string& record) {
  std::vector<const Json*> out;
  const Json* m = member(obj, key);
  if (!m) return out;
  if (!m->is_array()) fail(where(record, key), std::string("expected an array, got ") + typeNameOf(*m));
  for (const auto& e : *m) out.push_back(&e);
  return out;
}
}  // namespace

namespace {
// Scenes are told apart by id (the engine switches when the id changes, edits find scenes by
// id): a scene copied by hand with the id of an earlier one gets a fresh id.
void giveUniqueId(std::string& id, std::set<std::string>& seen) {
  // insert reports false when the id was already there. The first scene read with an id keeps it
  // and later ones are renamed; the new id is recorded too, so that it takes part in later checks.
  if (!seen.insert(id).second) {
    id = newUuid();
    seen.insert(id);
  }
}

// A stored day name: the member name as written, else the same name in another letter case
// ("Monday" from a hand-written file).
std::optional<DayType> dayTypeFromStoredName(const std::string& name) {
  if (auto exact = enumFromName<DayType>(name)) return exact;
  for (int i = 0; i < enumCount<DayType>(); ++i) {
    // Walking the indexes this way needs the DayType enumerators to run from 0 without gaps.
    const auto candidate = static_cast<DayType>(i);
    const std::string n = enumName(candidate);
    // The size test must come first, because std::equal reads as many characters from name as n
    // has. The casts to unsigned char are needed because std::tolower is undefined for negative
    // values, which a non-ASCII byte can give where char is signed.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return candidate;
    }
  }
  return std::nullopt;
}
}  // namespace

DaySchedule DaySchedule::fromJson(const Json& json) {
  const std::string r = "DaySchedule";
  requireObject(json, r);
  DaySchedule d;
  // An unknown or missing day name becomes everyDay for now; Schedule::fromJson corrects it from
  // the member name when that names a day.
  d.dayType = dayTypeFromStoredName(readString(json, "dayType", r).value_or("")).value_or(DayType::everyDay);
  for (const Json* s : readArray(json, "scenes", r)) d.scenes.push_back(ScheduleScene::fromJson(*s));
  // A day read from JSON therefore holds at least one scene.
  if (d.scenes.empty()) d.scenes.push_back(ScheduleScene::allDay("All Day"));
  return d;
}

// ---- Schedule ----

Json Schedule::toJson() const {
  Json days = Json::object();
  // The day is written twice, as the member name here and as dayType inside the value; when they
  // differ on reading, a member name that names a day wins.
  for (const auto& [type, day] : daySchedules) days[enumName(type)] = day.toJson();
  Json out = Json::object();
  out["daySchedules"] = std::move(days);
  return out;
}

Schedule Schedule::fromJson(const Json& json) {
  const std::string r = "Schedule";
  requireObject(json, r);
  Schedule s;
  if (const Json* days = member(json, "daySchedules")) {
    requireObject(*days, where(r, "daySchedules"));
    // One set serves all days, so an id is unique across the whole schedule. This matters to
    // dayHoldingScene, which stops at the first day that holds the id.
    std::set<std::string> ids;
    for (const auto& [name, value] : days->items()) {
      // The member name says which day an entry is; a day schedule stored without its own
      // dayType (or with one that disagrees) must not count as everyDay, or the next edit of
      // that day would replace the every-day show. A member name that names no day falls back
      // to the stored dayType, then to everyDay.
      DaySchedule day = DaySchedule::fromJson(value);
      // For a member "Monday" whose value has no dayType, day.dayType arrives as everyDay, the
      // name matches monday in spite of its capital, and the entry is filed under monday.
      const DayType key = dayTypeFromStoredName(name).value_or(day.dayType);
      day.dayType = key;
      for (auto& scene : day.scenes) giveUniqueId(scene.id, ids);
      s.daySchedules.set(key, std::move(day));
    }
  }
  // Added last, once the stored days are in, so a stored everyDay is kept and getScheduleForDay
  // has an entry to fall back to.
  if (!s.daySchedules.contains(DayType::everyDay)) {
    s.daySchedules.set(DayType::everyDay, DaySchedule::defaultSchedule(DayType::everyDay));
  }
  return s;
}

// ---- IntervalSchedule ----

Json IntervalSchedule::toJson() const {
  Json arr = Json::array();
  for (const auto& s : scenes) arr.push_back(s.toJson());
  Json out = Json::object();
  out["scenes"] = std::move(arr);
  return out;
}

IntervalSchedule IntervalSchedule::fromJson(const Json& json) {
  const std::string r = "IntervalSchedule";
  requireObject(json, r);
  IntervalSchedule s;
  std::set<std::string> ids;
  for (const Json* e : readArray(json, "scenes", r)) {
    s.scenes.push_back(IntervalScene::fromJson(*e));
    // Works on the scene already in the vector, so a replacement id reaches the stored copy.
    giveUniqueId(s.scenes.back().id, ids);
  }
  // An empty or missing list gets one default scene, so a parsed interval schedule has at least
  // one.
  if (s.scenes.empty()) s.scenes.push_back(IntervalScene::defaultScene("Scene 1"));
  return s;
}

// ---- CombinedSchedule ----

Json CombinedSchedule::toJson() const {
  Json out = Json::object();
  out["activeMode"] = enumName(activeMode);
  out["timeOfDaySchedule"] = timeOfDaySchedule.toJson();
  out["intervalSchedule"] = intervalSchedule.toJson();
  return out;
}

CombinedSchedule CombinedSchedule::fromJson(const Json& json) {
  const std::string r = "CombinedSchedule";
  requireObject(json, r);
  CombinedSchedule c;
  // A missing or unknown mode name gives timeOfDay, which also suits the older files handled below
  // that hold nothing but a time-of-day schedule.
  c.activeMode =
      enumFromName<ScheduleMode>(readString(json, "activeMode", r).value_or("")).value_or(ScheduleMode::timeOfDay);
  // The nested member is tested first; the older form is considered only when it is missing or
  // null. With neither, a default schedule is used.
  if (const Json* t = member(json, "timeOfDaySchedule")) {
    c.timeOfDaySchedule = Schedule::fromJson(*t);
  } else if (member(json, "daySchedules")) {
    // Stored before the interval schedule existed: the object itself is the time-of-day schedule.
    c.timeOfDaySchedule = Schedule::fromJson(json);
  } else {
    c.timeOfDaySchedule = Schedule::defaultSchedule();
  }
  if (const Json* i = member(json, "intervalSchedule")) {
    c.intervalSchedule = IntervalSchedule::fromJson(*i);
  } else {
    c.intervalSchedule = IntervalSchedule::defaultSchedule();
  }
  return c;
}

// Turns the three expected kinds of failure into a message in out.error. The schedule is assigned
// only after the whole text has been read and converted, so a failure part-way leaves no
// half-filled schedule in the result. Exceptions of other types still reach the caller.
CombinedScheduleParseResult parseCombinedSchedule(std::string_view text) {
  CombinedScheduleParseResult out;
  try {
    out.schedule = CombinedSchedule::fromJson(parseBoundedJson(text));
  } catch (const ScheduleFormatError& e) {
    out.error = e.what();
  } catch (const JsonNestingError& e) {
    out.error = e.what();
  } catch (const Json::exception& e) {
    out.error = e.what();
  }
  return out;
}

std::string CombinedSchedule::toJsonText() const {
  // Replace rather than throw on a path that is not valid UTF-8: the schedule must always save.
  return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvel
