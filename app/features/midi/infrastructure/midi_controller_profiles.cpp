/*
 * Turns a scene's colour number into the messages that light one pad, and switches a controller's
 * LEDs off. A profile is picked by device name, and its coroutines then write to the
 * MidiOutputPort, pausing between messages. Profiles that translate colours look the ten picker
 * colours up in parallel tables through namedIndex and treat other numbers by their own rule.
 * Profiles hold no state, but the port is kept by reference across the pauses, so it must outlive
 * the returned task.
 */
#include "app/features/midi/infrastructure/midi_controller_profiles.h"

#include <algorithm>

#include "engine/clock.h"

namespace quorvel {

namespace {

// Waited after each SysEx message, so the cost adds up: a lit Launchpad pad takes three messages,
// 150 ms.
constexpr int64_t kSysExPauseMs = 50;
constexpr int64_t kGenericChannelPauseMs = 10;
constexpr int64_t kApcChannelPauseMs = 5;

// The ten named colour values the colour picker offers, in its order.
constexpr std::array<int, 10> kNamedValues = {127, 5, 9, 13, 21, 37, 45, 53, 57, 1};

// The result is also the index into the tables below; -1 means a colour outside the picker, so
// test before indexing. Example: 9 gives 2, and kNamedRgb[2] is {127, 64, 0}.
int namedIndex(int v) {
  for (size_t i = 0; i < kNamedValues.size(); ++i)
    if (kNamedValues[i] == v) return static_cast<int>(i);
  return -1;
}

// Translations of the named values, in the order of kNamedValues.
constexpr std::array<Rgb, 10> kNamedRgb = {{{127, 127, 127},
                                            {127, 0, 0},
                                            {127, 64, 0},
                                            {127, 127, 0},
                                            {0, 127, 0},
                                            {0, 127, 127},
                                            {0, 0, 127},
                                            {127, 0, 127},
                                            {127, 0, 64},
                                            {16, 16, 16}}};
// These tables run parallel to kNamedValues, so a change of order or size there must be made in
// each. Colour 21 (index 4) is 4 here, 23 in kLaunchpadDim, 30 in kApcMk2, 1 in kApcClassic and 46
// in kMaschine.
constexpr std::array<int, 10> kArturiaCode = {127, 1, 5, 5, 4, 20, 16, 17, 17, 1};
constexpr std::array<int, 10> kLaunchpadDim = {3, 7, 11, 15, 23, 39, 47, 55, 59, 1};
constexpr std::array<int, 10> kApcMk2 = {3, 6, 10, 22, 30, 38, 46, 58, 62, 1};
constexpr std::array<int, 10> kApcClassic = {1, 3, 5, 5, 1, 1, 3, 3, 3, 1};
constexpr std::array<int, 10> kMaschine = {120, 4, 11, 32, 46, 60, 74, 95, 102, 1};

int clamp(int x, int a, int b) { return std::clamp(x, a, b); }

// Velocity of a note-lit pad: the colour itself when current, a fifth of it (at least 1) otherwise.
int noteVelocity(int color, bool isCurrent) { return isCurrent ? color : clamp(roundRatio(color, 1, 5), 1, 127); }

// Scales each component alike, with rounding: {127, 64, 0} at 1/4 becomes {32, 16, 0}.
Rgb scaled(Rgb c, int num, int den) {
  return {roundRatio(c.r, num, den), roundRatio(c.g, num, den), roundRatio(c.b, num, den)};
}

// The match is case-sensitive, so both the text and the words must be in lower case.
bool containsAny(const QString& lower, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (lower.contains(QLatin1String(w))) return true;
  return false;
}

// Inside a SysEx message a set top bit would read as a status byte. Larger values wrap instead of
// saturating (128 becomes 0), so colour components must already be within 0–127.
uint8_t b7(int v) { return static_cast<uint8_t>(v & 0x7F); }

}  // namespace

// Adding den before dividing by 2 × den adds one half in integer arithmetic: a fifth of 9 is (18 +
// 5) / 10 = 2, where plain division gives 1.
int roundRatio(int value, int num, int den) { return (2 * value * num + den) / (2 * den); }

// ---- generic ----

QCoro::Task<void> GenericProfile::setSceneLed(MidiOutputPort& service, int channel, int note, int color,
                                              bool isCurrent) {
  // Off needs its own case: noteVelocity would raise a dimmed 0 to 1.
  if (color == 0) {
    service.sendNoteOff(channel, note);
  } else {
    service.sendNoteOn(channel, note, noteVelocity(color, isCurrent));
  }
  // Nothing is awaited here; the co_return is what makes this body a coroutine.
  co_return;
}

QCoro::Task<void> GenericProfile::clearAllLeds(MidiOutputPort& service) {
  // 16 × 128 = 2048 note-offs, with a pause after each channel, about 160 ms in all.
  for (int ch = 0; ch < 16; ++ch) {
    for (int n = 0; n < 128; ++n) service.sendNoteOff(ch, n);
    co_await qv::delay(kGenericChannelPauseMs);
  }
}

// ---- Arturia MiniLab 3 ----

bool ArturiaMinilab3Profile::matchesDevice(const QString& deviceName) const {
  // Both parts are needed, so a MiniLab without a 3 in its name falls through to ArturiaProfile.
  const QString lower = deviceName.toLower();
  return lower.contains(QLatin1String("minilab")) && lower.contains('3');
}

std::vector<uint8_t> ArturiaMinilab3Profile::padColorMessage(int padId, Rgb c) {
  return {0xF0, 0x00, 0x20, 0x6B, 0x7F, 0x42, 0x02, 0x02, 0x16, b7(padId), b7(c.r), b7(c.g), b7(c.b), 0xF7};
}

// Named colours come from the table; the others follow a ramp in bands of 32, from red through
// green and blue towards white. Example: 40 gives {127 - 4 × 8, 127, 0} = {95, 127, 0}, and 100
// gives {16, 16, 127}.
Rgb ArturiaMinilab3Profile::_velocityToRgb(int v) {
  if (int i = namedIndex(v); i >= 0) return kNamedRgb[static_cast<size_t>(i)];
  if (v == 0) return {0, 0, 0};
  if (v < 32) return {127, clamp(2 * v, 0, 127), 0};
  if (v < 64) return {clamp(127 - 4 * (v - 32), 0, 127), 127, 0};
  if (v < 96) return {0, clamp(127 - 4 * (v - 64), 0, 127), clamp(4 * (v - 64), 0, 127)};
  const int c = clamp(4 * (v - 96), 0, 127);
  return {c, c, 127};
}

QCoro::Task<void> ArturiaMinilab3Profile::setSceneLed(MidiOutputPort& service, int channel, int note, int color,
                                                      bool isCurrent) {
  if (note >= 36 && note <= 51) {
    // Pad ids come in two runs with a gap: notes 36–43 become 52–59 and notes 44–51 become 68–75,
    // the same ids clearAllLeds visits.
    const int padId = note <= 43 ? note + 16 : note + 24;
    Rgb rgb{0, 0, 0};
    if (color != 0) {
      rgb = _velocityToRgb(color);
      if (!isCurrent) {
        // The lower bound is 0, not 1 as for velocities, because a dark component must stay dark
        // to keep the hue; 127 becomes 25.
        rgb = {clamp(roundRatio(rgb.r, 1, 5), 0, 127), clamp(roundRatio(rgb.g, 1, 5), 0, 127),
               clamp(roundRatio(rgb.b, 1, 5), 0, 127)};
      }
    }
    service.sendSysEx(padColorMessage(padId, rgb));
    co_await qv::delay(kSysExPauseMs);
    co_return;
  }
  // Not a pad: plain note velocity, and no off case (colour 0 still sends a note-on).
  service.sendNoteOn(channel, note, isCurrent ? color : clamp(roundRatio(color, 1, 5), 1, 127));
}

QCoro::Task<void> ArturiaMinilab3Profile::clearAllLeds(MidiOutputPort& service) {
  for (int base : {52, 68}) {
    for (int id = base; id < base + 8; ++id) {
      service.sendSysEx(padColorMessage(id, {0, 0, 0}));
      co_await qv::delay(kSysExPauseMs);
    }
  }
}

// ---- other Arturia devices ----

bool ArturiaProfile::matchesDevice(const QString& deviceName) const {
  return containsAny(deviceName.toLower(),
                     {"arturia", "keylab", "beatstep", "minilab", "sparkle", "drumbrute", "keystep", "microfreak"});
}

std::vector<uint8_t> ArturiaProfile::padColorMessage(int padId, int code) {
  return {0xF0, 0x00, 0x20, 0x6B, 0x7F, 0x42, 0x02, 0x00, 0x10, b7(padId), b7(code), 0xF7};
}

// A dimmed colour other than 0 is always code 1, so only the current scene keeps its hue. There, 9
// gives 5 from the table and 30 gives 4 from the bands. The table must be asked first, or 9 would
// fall under v < 10 and give 1.
int ArturiaProfile::_velocityToArturiaColor(int v, bool isCurrent) {
  if (v == 0) return 0;
  if (int i = namedIndex(v); i >= 0) return isCurrent ? kArturiaCode[static_cast<size_t>(i)] : 1;
  if (v < 10 || !isCurrent) return 1;
  if (v < 20) return 5;
  if (v < 40) return 4;
  if (v < 50) return 20;
  if (v < 60) return 16;
  if (v < 80) return 17;
  return 127;
}

QCoro::Task<void> ArturiaProfile::setSceneLed(MidiOutputPort& service, int channel, int note, int color,
                                              bool isCurrent) {
  if (note >= 36 && note <= 51) {
    // Notes 36–51 become ids 112–127. Pads get this message and, after the pause, the plain note
    // message below as well.
    service.sendSysEx(padColorMessage(note + 76, _velocityToArturiaColor(color, isCurrent)));
    co_await qv::delay(kSysExPauseMs);
  }
  if (color == 0) {
    service.sendNoteOff(channel, note);
  } else {
    service.sendNoteOn(channel, note, noteVelocity(color, isCurrent));
  }
}

QCoro::Task<void> ArturiaProfile::clearAllLeds(MidiOutputPort& service) {
  for (int id = 112; id <= 127; ++id) {
    service.sendSysEx(padColorMessage(id, 0));
    co_await qv::delay(kSysExPauseMs);
  }
  for (int n = 0; n < 128; ++n) service.sendNoteOff(0, n);
}

// ---- Novation Launchpad ----

bool NovationLaunchpadProfile::matchesDevice(const QString& deviceName) const {
  return deviceName.toLower().contains(QLatin1String("launchpad"));
}

// Named values use the table (21 gives 23), others a rounded quarter (64 gives 16), with a floor
// of 1 so that a lit colour never becomes 0.
int NovationLaunchpadProfile::_dimColor(int v) {
  if (v == 0) return 0;
  if (int i = namedIndex(v); i >= 0 && v != 1) return kLaunchpadDim[static_cast<size_t>(i)];
  return clamp(roundRatio(v, 1, 4), 1, 127);
}

// Colours outside the table show as white, {32, 32, 32} when dimmed. Colour 0 would come out white
// too, so setSceneLed deals with it before calling this.
Rgb NovationLaunchpadProfile::_velocityToRgb(int v, bool isCurrent) {
  Rgb c{127, 127, 127};
  if (int i = namedIndex(v); i >= 0) c = kNamedRgb[static_cast<size_t>(i)];
  return isCurrent ? c : scaled(c, 1, 4);
}

namespace {
constexpr std::array<uint8_t, 3> kLaunchpadModels = {0x0D, 0x0E, 0x0C};
}

QCoro::Task<void> NovationLaunchpadProfile::setSceneLed(MidiOutputPort& service, int channel, int note, int color,
                                                        bool isCurrent) {
  if (color == 0) {
    service.sendNoteOff(channel, note);
    co_return;
  }
  service.sendNoteOn(0, note, isCurrent ? color : _dimColor(color));
  if (note >= 0 && note < 100) {
    const Rgb rgb = _velocityToRgb(color, isCurrent);
    // The message is repeated for each model byte without asking which device is connected.
    for (uint8_t model : kLaunchpadModels) {
      service.sendSysEx({0xF0, 0x00, 0x20, 0x29, 0x02, model, 0x03, b7(note), b7(rgb.r), b7(rgb.g), b7(rgb.b), 0xF7});
      co_await qv::delay(kSysExPauseMs);
    }
  }
}

QCoro::Task<void> NovationLaunchpadProfile::clearAllLeds(MidiOutputPort& service) {
  for (uint8_t model : kLaunchpadModels) {
    service.sendSysEx({0xF0, 0x00, 0x20, 0x29, 0x02, model, 0x0E, 0x00, 0xF7});
    co_await qv::delay(kSysExPauseMs);
  }
  service.sendControlChange(0);
  for (int n = 0; n < 128; ++n) service.sendNoteOff(0, n);
}

// ---- Akai APC ----

bool AkaiAPCProfile::matchesDevice(const QString& deviceName) const {
  return deviceName.toLower().contains(QLatin1String("apc"));
}

// Without a name the mk2 mapping is assumed; with one, it must contain one of these spellings.
bool AkaiAPCProfile::_isMk2(const std::optional<QString>& deviceName) {
  if (!deviceName) return true;
  return containsAny(deviceName->toLower(), {"mk2", "mk 2", "mkii"});
}

// Dimming follows the table lookup: 9 maps to 10, and to 3 when not current. Colour 1 would round
// to 0, which the floor of 1 prevents.
int AkaiAPCProfile::_mapToMk2Color(int v, bool isCurrent) {
  int result = v;
  if (int i = namedIndex(v); i >= 0) result = kApcMk2[static_cast<size_t>(i)];
  return isCurrent ? result : clamp(roundRatio(result, 3, 10), 1, 127);
}

int AkaiAPCProfile::_mapToClassicColor(int v) {
  if (int i = namedIndex(v); i >= 0) return kApcClassic[static_cast<size_t>(i)];
  return 1;
}

QCoro::Task<void> AkaiAPCProfile::setSceneLed(MidiOutputPort& service, int channel, int note, int color,
                                              bool isCurrent) {
  if (color == 0) {
    service.sendNoteOff(channel, note);
    co_return;
  }
  int value;
  if (_isMk2(service.connectedDeviceName())) {
    value = _mapToMk2Color(color, isCurrent);
    // The mk2 colour goes out on channel 5 whatever the scene's channel is; the last step repeats
    // it on the scene's own channel unless that is 5 already.
    service.sendNoteOn(5, note, value);
  } else {
    value = _mapToClassicColor(color);
    service.sendNoteOn(channel, note, value);
  }
  if (channel != 5) service.sendNoteOn(channel, note, value);
  co_return;
}

QCoro::Task<void> AkaiAPCProfile::clearAllLeds(MidiOutputPort& service) {
  service.sendSysEx({0xF0, 0x47, 0x7F, 0x29, 0x60, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xF7});
  co_await qv::delay(kSysExPauseMs);
  // Channels 0–7 include channel 5, where setSceneLed also lights mk2 pads.
  for (int ch = 0; ch < 8; ++ch) {
    for (int n = 0; n < 128; ++n) service.sendNoteOff(ch, n);
    co_await qv::delay(kApcChannelPauseMs);
  }
}

// ---- Native Instruments Maschine ----

bool NativeInstrumentsMaschineProfile::matchesDevice(const QString& deviceName) const {
  return deviceName.toLower().contains(QLatin1String("maschine"));
}

// The ranges must stay contiguous over 1–127: a velocity in a gap would be sent unchanged by
// setSceneLed and shown as white by _velocityToRgb.
const std::array<NativeInstrumentsMaschineProfile::_ColorRange, 17>& NativeInstrumentsMaschineProfile::colorRanges() {
  static const std::array<_ColorRange, 17> ranges = {{
      {1, 7, "Red", {127, 0, 0}},
      {8, 14, "Orange", {127, 64, 0}},
      {15, 21, "Light Orange", {127, 96, 0}},
      {22, 28, "Warm Yellow", {127, 127, 0}},
      {29, 35, "Yellow", {127, 127, 0}},
      {36, 42, "Lime", {64, 127, 0}},
      {43, 49, "Green", {0, 127, 0}},
      {50, 56, "Mint", {0, 127, 64}},
      {57, 63, "Cyan", {0, 127, 127}},
      {64, 70, "Turquoise", {0, 96, 127}},
      {71, 77, "Blue", {0, 0, 127}},
      {78, 84, "Plum", {64, 0, 127}},
      {85, 91, "Violet", {96, 0, 127}},
      {92, 98, "Purple", {127, 0, 127}},
      {99, 105, "Magenta", {127, 0, 96}},
      {106, 112, "Fuchsia", {127, 0, 64}},
      {113, 127, "White", {127, 127, 127}},
  }};
  return ranges;
}

Rgb NativeInstrumentsMaschineProfile::_velocityToRgb(int m) {
  for (const auto& r : colorRanges())
    if (r.low <= m && m <= r.high) return r.rgb;
  return {127, 127, 127};
}

QCoro::Task<void> NativeInstrumentsMaschineProfile::_trySendSysExRgb(MidiOutputPort& service, int pad, Rgb rgb) {
  for (uint8_t device : {uint8_t{0x17}, uint8_t{0x16}, uint8_t{0x03}}) {
    service.sendSysEx(
        {0xF0, 0x00, 0x21, 0x09, device, 0x00, 0x4D, 0x50, 0x00, 0x01, b7(pad), b7(rgb.r), b7(rgb.g), b7(rgb.b), 0xF7});
    co_await qv::delay(kSysExPauseMs);
  }
}

QCoro::Task<void> NativeInstrumentsMaschineProfile::setSceneLed(MidiOutputPort& service, int channel, int note,
                                                                int color, bool isCurrent) {
  if (color == 0) {
    service.sendNoteOff(channel, note);
    co_return;
  }
  int m = color;
  if (int i = namedIndex(color); i >= 0) m = kMaschine[static_cast<size_t>(i)];
  // Brightness is chosen by the end of the colour's range: 9 becomes 11, falls in 8–14 and is sent
  // as 14 when current, 8 when not. Both ends lie in the same range, so _velocityToRgb below finds
  // the same hue.
  for (const auto& r : colorRanges()) {
    if (r.low <= m && m <= r.high) {
      m = isCurrent ? r.high : r.low;
      break;
    }
  }
  service.sendNoteOn(channel, note, m);
  if (note >= 36 && note <= 51) {
    Rgb rgb = _velocityToRgb(m);
    if (!isCurrent) rgb = scaled(rgb, 1, 4);
    // Pads count from 0 here: note 36 is pad 0 and note 51 is pad 15.
    co_await _trySendSysExRgb(service, note - 36, rgb);
  }
}

QCoro::Task<void> NativeInstrumentsMaschineProfile::clearAllLeds(MidiOutputPort& service) {
  for (int n = 0; n < 128; ++n) service.sendNoteOff(0, n);
  for (int c = 20; c <= 60; ++c) service.sendControlChange(c);
  // 16 pads × 3 messages × 50 ms: this step alone takes about 2.4 s.
  for (int pad = 0; pad < 16; ++pad) co_await _trySendSysExRgb(service, pad, {0, 0, 0});
}

// ---- choice by device name ----

const std::vector<std::unique_ptr<MidiControllerProfile>>& MidiControllerProfiles::profiles() {
  // Built once and kept for the whole run, so returned references stay valid. Order matters:
  // ArturiaProfile also accepts "minilab", so the MiniLab 3 comes first, and GenericProfile must
  // be last because it accepts every name and is fetched with back().
  static const auto list = [] {
    std::vector<std::unique_ptr<MidiControllerProfile>> v;
    v.push_back(std::make_unique<ArturiaMinilab3Profile>());
    v.push_back(std::make_unique<ArturiaProfile>());
    v.push_back(std::make_unique<NovationLaunchpadProfile>());
    v.push_back(std::make_unique<AkaiAPCProfile>());
    v.push_back(std::make_unique<NativeInstrumentsMaschineProfile>());
    v.push_back(std::make_unique<GenericProfile>());
    return v;
  }();
  return list;
}

MidiControllerProfile& MidiControllerProfiles::getProfileForDevice(const std::optional<QString>& deviceName) {
  const auto& list = profiles();
  if (!deviceName) return *list.back();
  for (const auto& p : list)
    if (p->matchesDevice(*deviceName)) return *p;
  return *list.back();
}

}  // namespace quorvel
