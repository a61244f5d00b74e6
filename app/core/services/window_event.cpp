/*
 * Turns window messages into typed events and back, working on a method name plus a map of plain
 * values. Incoming calls are matched by name and their arguments pulled out by small typed
 * readers, which fall back to a default for an absent key and throw on a wrong type. Outgoing
 * events, and their log texts, are produced by two visitors over the event variant. Media items
 * take a detour through JSON in both directions, so that their own JSON reading and writing is
 * reused. Nothing here keeps state between calls, but the wire names and keys are written out
 * separately for reading and for writing and have to agree.
 */
#include "app/core/services/window_event.h"

#include <cmath>
#include <sstream>

#include "app/core/models/schedule_serialization.h"

namespace quorvel {

namespace {

// Builds texts such as "'position' must be an integer, found ..." with the kind's name at the end.
// The readers below rely on it not returning: they convert the value right after the check, with
// no else branch.
[[noreturn]] void typeError(const std::string& key, const char* expected, const qv::Value& found) {
  throw WindowEventDecodeError("'" + key + "' must be " + expected + ", found " + qv::kindName(found.kind()));
}

// A key that is missing or null reads as absent.
const qv::Value* present(const qv::ValueMap& m, const std::string& key) {
  // The result points into the caller's map, so it holds only while that map lives and the entry
  // stays in place. Folding null into absent lets an optional field be written as null and read
  // back as empty.
  auto it = m.find(key);
  if (it == m.end() || it->second.isNull()) return nullptr;
  return &it->second;
}

// Strict about the type: whatever isInt refuses is an error and is not rounded, unlike the
// elements in readHistory. The dereference of toInt64 depends on the isInt check before it.
int64_t readInt(const qv::ValueMap& m, const std::string& key, int64_t fallback) {
  const qv::Value* v = present(m, key);
  if (!v) return fallback;
  if (!v->isInt()) typeError(key, "an integer", *v);
  return *v->toInt64();
}

// Has no fallback, so that a caller can tell "no value" from a real 0.
std::optional<int64_t> readOptInt(const qv::ValueMap& m, const std::string& key) {
  const qv::Value* v = present(m, key);
  if (!v) return std::nullopt;
  if (!v->isInt()) typeError(key, "an integer", *v);
  return *v->toInt64();
}

double readNumber(const qv::ValueMap& m, const std::string& key, double fallback) {
  const qv::Value* v = present(m, key);
  if (!v) return fallback;
  if (!v->isNumber()) typeError(key, "a number", *v);
  return *v->toDouble();
}

bool readBool(const qv::ValueMap& m, const std::string& key, bool fallback) {
  const qv::Value* v = present(m, key);
  if (!v) return fallback;
  if (!v->isBool()) typeError(key, "a boolean", *v);
  return v->asBool();
}

// The fallback stands in for an absent or null key only; an empty text that was sent is kept as
// empty.
std::string readText(const qv::ValueMap& m, const std::string& key, const std::string& fallback) {
  const qv::Value* v = present(m, key);
  if (!v) return fallback;
  if (!v->isString()) typeError(key, "a text", *v);
  return v->asString();
}

std::optional<std::string> readOptText(const qv::ValueMap& m, const std::string& key) {
  const qv::Value* v = present(m, key);
  if (!v) return std::nullopt;
  if (!v->isString()) typeError(key, "a text", *v);
  return v->asString();
}

// Elements accept any number and are truncated towards zero.
std::vector<int64_t> readHistory(const qv::ValueMap& m, const std::string& key) {
  // An absent key gives an empty history, the same as an empty list that was sent.
  const qv::Value* v = present(m, key);
  if (!v) return {};
  if (!v->isList()) typeError(key, "a list", *v);
  std::vector<int64_t> out;
  for (const qv::Value& e : v->asList()) {
    if (e.isInt()) {
      out.push_back(*e.toInt64());
    } else if (e.isDouble() && std::isfinite(e.asDouble())) {
      // 12.9 becomes 12 and -12.9 becomes -12. The isfinite test keeps NaN and the infinities away
      // from the cast, whose result would be undefined for them.
      out.push_back(static_cast<int64_t>(std::trunc(e.asDouble())));
    } else {
      // One unusable element rejects the whole message; the elements already collected are dropped
      // with the exception.
      typeError(key + " element", "a number", e);
    }
  }
  return out;
}

// Hands the whole argument map to the item's JSON reader, since the item's fields lie at the top
// level of the message, next to "displayId". Both exception types that are caught become
// WindowEventDecodeError, so callers can treat a bad item like any other badly typed key.
MediaItem readMediaItem(const qv::ValueMap& m) {
  try {
    return MediaItem::fromJson(valueToJson(qv::Value(m)));
  } catch (const ScheduleFormatError& e) {
    throw WindowEventDecodeError(e.what());
  } catch (const nlohmann::json::exception& e) {
    throw WindowEventDecodeError(e.what());
  }
}

// An empty optional still yields a value, a null one, so its key stays in the map that is sent. On
// receipt `present` treats that null as absent and the optional is empty again.
qv::Value optText(const std::optional<std::string>& s) { return s ? qv::Value(*s) : qv::Value(); }
qv::Value optInt(const std::optional<int64_t>& i) { return i ? qv::Value(*i) : qv::Value(); }

qv::Value historyValue(const std::vector<int64_t>& h) {
  qv::ValueList l;
  l.reserve(h.size());
  for (int64_t v : h) l.emplace_back(v);
  return qv::Value(std::move(l));
}

// Counterpart of readMediaItem: item fields and "displayId" share one flat map.
qv::ValueMap mediaItemMap(const MediaItem& item, const std::optional<std::string>& displayId) {
  qv::Value v = jsonToValue(item.toJson());
  // An item whose JSON is not an object contributes no fields; the map then carries "displayId"
  // alone.
  qv::ValueMap m = v.isMap() ? v.asMap() : qv::ValueMap{};
  // Set after the item's fields, so the event's display id wins should the item bring a key of the
  // same name.
  m["displayId"] = optText(displayId);
  return m;
}

// For log texts, not for the wire. A stream's default format keeps six significant digits and
// drops trailing zeros: 0.5 gives "0.5" and 1.0 gives "1", where std::to_string would give
// "0.500000" and "1.000000".
std::string number(double d) {
  std::ostringstream s;
  s << d;
  return s.str();
}

// One overload for each alternative of WindowEvent. std::visit does not compile unless every
// alternative is accepted, so a new event kind has to be added here and in Describer. The compiler
// gives no such help for the name chain in windowEventFromWireFormat, which must be extended by
// hand with the same method name and keys.
struct Encoder {
  std::pair<std::string, qv::ValueMap> operator()(const PlayEvent&) const { return {"play", {}}; }
  std::pair<std::string, qv::ValueMap> operator()(const PauseEvent&) const { return {"pause", {}}; }
  // The wire key is "position" although the field is positionMs: a seek to 1500 goes out as "seek"
  // with position 1500.
  std::pair<std::string, qv::ValueMap> operator()(const SeekEvent& e) const {
    return {"seek", {{"position", qv::Value(e.positionMs)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const SyncPositionEvent& e) const {
    return {"syncPosition", {{"position", qv::Value(e.positionMs)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const LoadContentEvent& e) const {
    return {"loadContent", mediaItemMap(e.content, e.displayId)};
  }
  std::pair<std::string, qv::ValueMap> operator()(const ClearContentEvent&) const { return {"clearContent", {}}; }
  std::pair<std::string, qv::ValueMap> operator()(const VolumeEvent& e) const {
    return {"setVolume", {{"volume", qv::Value(e.volume)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const LoopingEvent& e) const {
    return {"setLooping", {{"looping", qv::Value(e.looping)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const PreloadContentEvent& e) const {
    return {"preloadContent", mediaItemMap(e.content, e.displayId)};
  }
  std::pair<std::string, qv::ValueMap> operator()(const ExitLiveEvent&) const { return {"exitLive", {}}; }
  std::pair<std::string, qv::ValueMap> operator()(const SyncCorrectionEvent& e) const {
    return {"syncCorrection", {{"driftMs", qv::Value(e.driftMs)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const LocalDriftEvent& e) const {
    return {"localDrift", {{"driftMs", qv::Value(e.driftMs)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const IntervalControlEvent& e) const {
    return {"intervalControl", {{"action", qv::Value(e.action)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const VideoLoopedEvent& e) const {
    return {"videoLooped", {{"displayId", qv::Value(e.displayId)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const ToggleHudEvent&) const { return {"toggleHud", {}}; }
  std::pair<std::string, qv::ValueMap> operator()(const SetHudVisibleEvent& e) const {
    return {"setHudVisible", {{"visible", qv::Value(e.visible)}}};
  }
  std::pair<std::string, qv::ValueMap> operator()(const SyncHudDataEvent& e) const {
    return {"syncHudData", e.toMap()};
  }
};

// The log counterpart of Encoder. These texts are not read back by any code here, so their wording
// may change without touching the wire format.
struct Describer {
  std::string operator()(const PlayEvent&) const { return "PlayEvent()"; }
  std::string operator()(const PauseEvent&) const { return "PauseEvent()"; }
  std::string operator()(const SeekEvent& e) const {
    return "SeekEvent(positionMs: " + std::to_string(e.positionMs) + ")";
  }
  std::string operator()(const SyncPositionEvent& e) const {
    return "SyncPositionEvent(positionMs: " + std::to_string(e.positionMs) + ")";
  }
  // A missing display id is printed as null, which looks the same as an id whose text is "null".
  std::string operator()(const LoadContentEvent& e) const {
    return "LoadContentEvent(content: " + e.content.toString() + ", displayId: " + e.displayId.value_or("null") + ")";
  }
  std::string operator()(const ClearContentEvent&) const { return "ClearContentEvent()"; }
  std::string operator()(const VolumeEvent& e) const { return "VolumeEvent(volume: " + number(e.volume) + ")"; }
  std::string operator()(const LoopingEvent& e) const {
    return std::string("LoopingEvent(looping: ") + (e.looping ? "true" : "false") + ")";
  }
  std::string operator()(const PreloadContentEvent& e) const {
    return "PreloadContentEvent(content: " + e.content.toString() + ", displayId: " + e.displayId.value_or("null") +
           ")";
  }
  std::string operator()(const ExitLiveEvent&) const { return "ExitLiveEvent()"; }
  std::string operator()(const SyncCorrectionEvent& e) const {
    return "SyncCorrectionEvent(driftMs: " + std::to_string(e.driftMs) + ")";
  }
  std::string operator()(const LocalDriftEvent& e) const {
    return "LocalDriftEvent(driftMs: " + std::to_string(e.driftMs) + ")";
  }
  std::string operator()(const IntervalControlEvent& e) const {
    return "IntervalControlEvent(action: " + e.action + ")";
  }
  std::string operator()(const VideoLoopedEvent& e) const { return "VideoLoopedEvent(displayId: " + e.displayId + ")"; }
  std::string operator()(const ToggleHudEvent&) const { return "ToggleHudEvent()"; }
  std::string operator()(const SetHudVisibleEvent& e) const {
    return std::string("SetHudVisibleEvent(visible: ") + (e.visible ? "true" : "false") + ")";
  }
  // The figures are left out of the text, so two different sets of them print alike.
  std::string operator()(const SyncHudDataEvent&) const { return "SyncHudDataEvent(...)"; }
};

}  // namespace

// Despite the name it takes a map of plain values, not JSON. Unknown keys are ignored and missing
// ones take the fallback, so a sender with more or fewer keys is still understood. The fallbacks
// given here overwrite the struct's own initial values; a default changed in one place must be
// changed in the other. The first badly typed key throws, and the partly filled event is lost.
SyncHudDataEvent SyncHudDataEvent::fromJson(const qv::ValueMap& m) {
  SyncHudDataEvent e;
  e.isAutomaticMode = readBool(m, "isAutomaticMode", true);
  e.aggressivenessName = readText(m, "aggressivenessName", "Balanced");
  e.localToleranceMs = readInt(m, "localToleranceMs", 20);
  e.networkToleranceMs = readInt(m, "networkToleranceMs", 50);
  e.networkQualityName = readText(m, "networkQualityName", "Good");
  e.localQualityName = readText(m, "localQualityName", "Good");
  e.localJitterMs = readNumber(m, "localJitterMs", 0);
  e.networkJitterMs = readNumber(m, "networkJitterMs", 0);
  e.localMeanDriftMs = readNumber(m, "localMeanDriftMs", 0);
  e.networkMeanDriftMs = readNumber(m, "networkMeanDriftMs", 0);
  e.clockOffsetJitterMs = readNumber(m, "clockOffsetJitterMs", 0);
  e.networkCorrectionsPerMinute = readNumber(m, "networkCorrectionsPerMinute", 0);
  e.localCorrectionsPerMinute = readNumber(m, "localCorrectionsPerMinute", 0);
  e.isNetworkFastLearningComplete = readBool(m, "isNetworkFastLearningComplete", false);
  e.isLocalFastLearningComplete = readBool(m, "isLocalFastLearningComplete", false);
  e.networkSampleCount = readInt(m, "networkSampleCount", 0);
  e.localSampleCount = readInt(m, "localSampleCount", 0);
  e.isServer = readBool(m, "isServer", false);
  e.isClient = readBool(m, "isClient", false);
  // These two stay empty when absent, so that an unknown clock offset is not mistaken for an
  // offset of 0.
  e.connectedServerName = readOptText(m, "connectedServerName");
  e.clockOffsetMs = readOptInt(m, "clockOffsetMs");
  e.isCompactMode = readBool(m, "isCompactMode", false);
  e.requiresLocalSync = readBool(m, "requiresLocalSync", true);
  e.networkDriftHistory = readHistory(m, "networkDriftHistory");
  e.localDriftHistory = readHistory(m, "localDriftHistory");
  e.isNetworkRecovering = readBool(m, "isNetworkRecovering", false);
  e.networkFollowIssue = readText(m, "networkFollowIssue", "");
  e.serverSilentSeconds = readInt(m, "serverSilentSeconds", 0);
  e.serverSceneNumber = readInt(m, "serverSceneNumber", 0);
  return e;
}

// A vector rather than a map, because the order of the entries is part of the result. Each key
// must match the one fromJson reads: a misspelt key raises no error there, the receiver silently
// uses its default.
std::vector<std::pair<std::string, qv::Value>> SyncHudDataEvent::toEntries() const {
  return {
      {"isAutomaticMode", qv::Value(isAutomaticMode)},
      {"aggressivenessName", qv::Value(aggressivenessName)},
      {"localToleranceMs", qv::Value(localToleranceMs)},
      {"networkToleranceMs", qv::Value(networkToleranceMs)},
      {"networkQualityName", qv::Value(networkQualityName)},
      {"localQualityName", qv::Value(localQualityName)},
      {"localJitterMs", qv::Value(localJitterMs)},
      {"networkJitterMs", qv::Value(networkJitterMs)},
      {"localMeanDriftMs", qv::Value(localMeanDriftMs)},
      {"networkMeanDriftMs", qv::Value(networkMeanDriftMs)},
      {"clockOffsetJitterMs", qv::Value(clockOffsetJitterMs)},
      {"networkCorrectionsPerMinute", qv::Value(networkCorrectionsPerMinute)},
      {"localCorrectionsPerMinute", qv::Value(localCorrectionsPerMinute)},
      {"isNetworkFastLearningComplete", qv::Value(isNetworkFastLearningComplete)},
      {"isLocalFastLearningComplete", qv::Value(isLocalFastLearningComplete)},
      {"networkSampleCount", qv::Value(networkSampleCount)},
      {"localSampleCount", qv::Value(localSampleCount)},
      {"isServer", qv::Value(isServer)},
      {"isClient", qv::Value(isClient)},
      {"connectedServerName", optText(connectedServerName)},
      {"clockOffsetMs", optInt(clockOffsetMs)},
      {"isCompactMode", qv::Value(isCompactMode)},
      {"requiresLocalSync", qv::Value(requiresLocalSync)},
      {"networkDriftHistory", historyValue(networkDriftHistory)},
      {"localDriftHistory", historyValue(localDriftHistory)},
      {"isNetworkRecovering", qv::Value(isNetworkRecovering)},
      {"networkFollowIssue", qv::Value(networkFollowIssue)},
      {"serverSilentSeconds", qv::Value(serverSilentSeconds)},
      {"serverSceneNumber", qv::Value(serverSceneNumber)},
  };
}

qv::ValueMap SyncHudDataEvent::toMap() const {
  qv::ValueMap m;
  // The loop keeps the temporary vector alive until it ends, so moving keys and values out of it
  // is fine and saves copying the two histories.
  for (auto& [key, value] : toEntries()) m.emplace(std::move(key), std::move(value));
  return m;
}

// Names are compared exactly, including case. There are two ways to refuse a message: an unknown
// name returns nothing, while a known name with a badly typed key throws. "seek" with an empty map
// gives position 0; "seek" with a text as position throws. Kinds without arguments do not look at
// the map at all.
std::optional<WindowEvent> windowEventFromWireFormat(const std::string& method, const qv::ValueMap& m) {
  if (method == "play") return PlayEvent{};
  if (method == "pause") return PauseEvent{};
  if (method == "seek") return SeekEvent{readInt(m, "position", 0)};
  if (method == "syncPosition") return SyncPositionEvent{readInt(m, "position", 0)};
  if (method == "loadContent") {
    LoadContentEvent e;
    e.content = readMediaItem(m);
    // Read from the same flat map as the item. The item is read first, so when both are bad its
    // error is the one reported.
    e.displayId = readOptText(m, "displayId");
    return e;
  }
  if (method == "clearContent") return ClearContentEvent{};
  if (method == "setVolume") return VolumeEvent{readNumber(m, "volume", 1.0)};
  if (method == "setLooping") return LoopingEvent{readBool(m, "looping", false)};
  if (method == "preloadContent") {
    PreloadContentEvent e;
    e.content = readMediaItem(m);
    e.displayId = readOptText(m, "displayId");
    return e;
  }
  if (method == "exitLive") return ExitLiveEvent{};
  if (method == "syncCorrection") return SyncCorrectionEvent{readInt(m, "driftMs", 0)};
  if (method == "localDrift") return LocalDriftEvent{readInt(m, "driftMs", 0)};
  if (method == "intervalControl") return IntervalControlEvent{readText(m, "action", "")};
  // Here a missing display id becomes an empty text, whereas the two content events keep it as an
  // empty optional.
  if (method == "videoLooped") return VideoLoopedEvent{readText(m, "displayId", "")};
  if (method == "toggleHud") return ToggleHudEvent{};
  if (method == "setHudVisible") return SetHudVisibleEvent{readBool(m, "visible", false)};
  if (method == "syncHudData") return SyncHudDataEvent::fromJson(m);
  return std::nullopt;
}

std::pair<std::string, qv::ValueMap> toWireFormat(const WindowEvent& event) { return std::visit(Encoder{}, event); }

std::string describeWindowEvent(const WindowEvent& event) { return std::visit(Describer{}, event); }

// Converts recursively, one level of calls for each level of nesting. Not every kind survives the
// way back through jsonToValue: a 32-bit integer returns through int64_t, and bytes return as a
// list.
Json valueToJson(const qv::Value& v) {
  switch (v.kind()) {
    case qv::Value::Kind::Null: return Json(nullptr);
    case qv::Value::Kind::Bool: return Json(v.asBool());
    case qv::Value::Kind::Int32: return Json(v.asInt32());
    case qv::Value::Kind::Int64: return Json(v.asInt64());
    case qv::Value::Kind::Double: return Json(v.asDouble());
    case qv::Value::Kind::String: return Json(v.asString());
    // JSON text has no byte type, so the bytes 1 and 255 become the array [1, 255]. The receiver
    // cannot tell it from a list of integers.
    case qv::Value::Kind::Bytes: {
      Json a = Json::array();
      for (auto b : v.asBytes()) a.push_back(static_cast<int>(b));
      return a;
    }
    case qv::Value::Kind::List: {
      Json a = Json::array();
      for (const auto& e : v.asList()) a.push_back(valueToJson(e));
      return a;
    }
    case qv::Value::Kind::Map: {
      Json o = Json::object();
      for (const auto& [k, e] : v.asMap()) o[k] = valueToJson(e);
      return o;
    }
  }
  // Reached only if the kind matches no case above; the switch has no default, which lets
  // compilers warn when a new kind is not handled.
  return Json(nullptr);
}

qv::Value jsonToValue(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean: return qv::Value(j.get<bool>());
    case Json::value_t::number_integer: return qv::Value(j.get<int64_t>());
    // The JSON parser stores non-negative whole numbers as unsigned, so an ordinary 1500 from
    // parsed text comes through here and becomes an int64_t.
    case Json::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      // Above 9223372036854775807 the number no longer fits int64_t. It becomes a double, which
      // keeps the magnitude but may lose the last digits; a plain cast would turn it negative.
      if (u > static_cast<uint64_t>(INT64_MAX)) return qv::Value(static_cast<double>(u));
      return qv::Value(static_cast<int64_t>(u));
    }
    case Json::value_t::number_float: return qv::Value(j.get<double>());
    case Json::value_t::string: return qv::Value(j.get<std::string>());
    case Json::value_t::array: {
      qv::ValueList l;
      for (const auto& e : j) l.push_back(jsonToValue(e));
      return qv::Value(std::move(l));
    }
    case Json::value_t::object: {
      qv::ValueMap m;
      // Goes through iterators because a range-for over a JSON object yields the values without
      // their keys.
      for (auto it = j.begin(); it != j.end(); ++it) m[it.key()] = jsonToValue(it.value());
      return qv::Value(std::move(m));
    }
    // Takes JSON null, and with it the library's binary and discarded types, which have no
    // counterpart here and also become null.
    default: return qv::Value();
  }
}

}  // namespace quorvel
