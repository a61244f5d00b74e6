/*
 * Checks byte for byte which MIDI messages the controller profiles send to light or clear pads,
 * and how much virtual time that takes. The table tests look a profile up by device name, run its
 * coroutine against a fresh recording port, and compare messages, order and elapsed time with
 * literal expectations put together by small SysEx builders. The other tests cover the name lookup
 * and the static colour conversions, which need neither port nor fixture. Since sequences are
 * compared whole, a changed order, rounding or delay in a profile shows up here as a failure.
 */
#include "app/features/midi/infrastructure/midi_controller_profiles.h"
#include "support/midi/midi_fakes.h"

using namespace quorvel;
using namespace miditest;

namespace {

// Records what a profile sends, with the virtual time of each message.
class RecordingOutput : public MidiOutputPort {
 public:
  // std::nullopt plays a port whose device gave no name; connectedDeviceName() hands it back
  // unchanged.
  explicit RecordingOutput(std::optional<QString> name) : name_(std::move(name)) {}
  std::vector<Sent> sent;
  // The masks keep bytes in the legal MIDI ranges: channel index 5 gives status 0x95. An
  // out-of-range value from a profile would thus be recorded wrapped, not reported.
  void sendNoteOn(int ch, int note, int vel) override { add({0x90 | (ch & 0x0F), note & 0x7F, vel & 0x7F}); }
  void sendNoteOff(int ch, int note) override { add({0x80 | (ch & 0x0F), note & 0x7F, 0}); }
  // Carries just a controller number, so the message goes out on channel index 0 with value 0:
  // controller 20 becomes B0 14 00.
  void sendControlChange(int c) override { add({0xB0, c & 0x7F, 0}); }
  // Stored as given, without masking or framing, so the profile itself has to supply the opening
  // 0xF0 and the closing 0xF7.
  void sendSysEx(const std::vector<uint8_t>& bytes) override {
    sent.push_back({qv::Clock::instance().steadyNowMs(), bytes});
  }
  std::optional<QString> connectedDeviceName() const override { return name_; }

 private:
  // The clock is read at the moment of sending, which lets the tests measure gaps between messages
  // and not just their order.
  void add(std::initializer_list<int> v) { sent.push_back({qv::Clock::instance().steadyNowMs(), B(v)}); }
  std::optional<QString> name_;
};

using Msgs = std::vector<std::vector<uint8_t>>;

// One setSceneLed call and its full outcome. The duration runs until the coroutine completes and
// includes the wait after the last SysEx: three messages at 50 ms give 150, not 100.
struct LedCase {
  const char* device;  // nullptr: no name
  int channel, note, color;
  bool current;
  Msgs expected;
  int64_t durationMs;
};

// The same colour message three times, differing in the sixth byte. The order 0x0D, 0x0E, 0x0C is
// part of the expectation.
Msgs lp(int note, int r, int g, int b) {
  Msgs out;
  for (int model : {0x0D, 0x0E, 0x0C})
    out.push_back(B({0xF0, 0x00, 0x20, 0x29, 0x02, model, 0x03, note, r, g, b, 0xF7}));
  return out;
}
// Here the fifth byte varies, again in a fixed order. The pad counts from 0, so note 36 is pad 0
// and note 40 is pad 4.
Msgs ni(int pad, int r, int g, int b) {
  Msgs out;
  for (int dev : {0x17, 0x16, 0x03})
    out.push_back(B({0xF0, 0x00, 0x21, 0x09, dev, 0x00, 0x4D, 0x50, 0x00, 0x01, pad, r, g, b, 0xF7}));
  return out;
}
// The first sequence is taken by value, so it can be extended and returned without touching the
// caller's.
Msgs cat(Msgs a, const Msgs& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Expects the shifted identifier, not the note. Note 43 gives 0x3B but note 44 gives 0x44, so a
// single offset would not cover both rows of pads.
std::vector<uint8_t> ml3(int pad, int r, int g, int b) {
  return B({0xF0, 0x00, 0x20, 0x6B, 0x7F, 0x42, 0x02, 0x02, 0x16, pad, r, g, b, 0xF7});
}
// The pad byte is note + 76, from 0x70 for note 36 to 0x7F for note 51. The colour is one code
// instead of three RGB bytes.
std::vector<uint8_t> art(int pad, int code) {
  return B({0xF0, 0x00, 0x20, 0x6B, 0x7F, 0x42, 0x02, 0x00, 0x10, pad, code, 0xF7});
}

class MidiProfilesTest : public MidiTest {};

// The rows cover the points where a profile takes another path: colour 0, a scene that is not
// current, a note outside the pads, a different mapping channel. Traced for Launchpad X, note 11,
// colour 21, not current: the note-on carries velocity 23, green falls from 127 to 127/4 = 31.75,
// rounded to 32, and three SysEx waits make 150 ms.
TEST_F(MidiProfilesTest, GoldenSceneLedBytes) {
  const std::vector<LedCase> cases = {
      // APC mk2: channel index 5 first, then the mapping's channel; dimmed ×0.3.
      {"APC mini mk2", 0, 0, 5, true, {B({0x95, 0x00, 0x06}), B({0x90, 0x00, 0x06})}, 0},
      {"APC mini mk2", 0, 0, 5, false, {B({0x95, 0x00, 0x02}), B({0x90, 0x00, 0x02})}, 0},
      {"APC mini mk2", 5, 10, 13, false, {B({0x95, 0x0A, 0x07})}, 0},
      {"APC mini mk2", 0, 3, 100, true, {B({0x95, 0x03, 100}), B({0x90, 0x03, 100})}, 0},
      {"APC40 MKII", 1, 4, 127, false, {B({0x95, 0x04, 0x01}), B({0x91, 0x04, 0x01})}, 0},
      // APC classic: one colour set, no dimming.
      {"APC40", 5, 7, 5, true, {B({0x95, 0x07, 0x03})}, 0},
      {"APC40", 0, 7, 5, true, {B({0x90, 0x07, 0x03}), B({0x90, 0x07, 0x03})}, 0},
      {"APC40", 0, 7, 77, false, {B({0x90, 0x07, 0x01}), B({0x90, 0x07, 0x01})}, 0},
      {"APC40", 2, 7, 0, true, {B({0x82, 0x07, 0x00})}, 0},
      // Launchpad: note-on always on channel index 0, then three RGB SysEx 50 ms apart.
      {"Launchpad X", 0, 11, 21, true, cat({B({0x90, 0x0B, 0x15})}, lp(0x0B, 0, 127, 0)), 150},
      {"Launchpad X", 0, 11, 21, false, cat({B({0x90, 0x0B, 23})}, lp(0x0B, 0, 32, 0)), 150},
      {"Launchpad X", 2, 11, 21, true, cat({B({0x90, 0x0B, 0x15})}, lp(0x0B, 0, 127, 0)), 150},
      {"Launchpad X", 2, 11, 0, true, {B({0x82, 0x0B, 0x00})}, 0},
      {"Launchpad Mini", 0, 100, 21, true, {B({0x90, 100, 0x15})}, 0},
      {"Launchpad Mini", 0, 20, 1, false, cat({B({0x90, 20, 1})}, lp(20, 4, 4, 4)), 150},
      {"Launchpad Mini", 0, 20, 100, false, cat({B({0x90, 20, 25})}, lp(20, 32, 32, 32)), 150},
      {"Launchpad Mini", 0, 20, 57, true, cat({B({0x90, 20, 57})}, lp(20, 127, 0, 64)), 150},
      // MiniLab 3: pads by RGB SysEx (identifier note+16 / note+24), other notes by velocity.
      {"Arturia MiniLab 3", 0, 44, 45, true, {ml3(0x44, 0x00, 0x00, 0x7F)}, 50},
      {"Arturia MiniLab 3", 0, 36, 5, false, {ml3(0x34, 25, 0, 0)}, 50},
      {"Arturia MiniLab 3", 0, 43, 2, true, {ml3(0x3B, 127, 4, 0)}, 50},
      {"Arturia MiniLab 3", 0, 51, 100, true, {ml3(0x4B, 16, 16, 127)}, 50},
      {"Arturia MiniLab 3", 0, 51, 0, true, {ml3(0x4B, 0, 0, 0)}, 50},
      {"Arturia MiniLab 3", 0, 35, 45, true, {B({0x90, 35, 45})}, 0},
      {"Arturia MiniLab 3", 0, 35, 0, false, {B({0x90, 35, 1})}, 0},
      {"Arturia MiniLab 3", 0, 35, 0, true, {B({0x90, 35, 0})}, 0},
      // Other Arturia: colour code by SysEx on pads, then the note velocity.
      {"Arturia KeyStep 37", 0, 36, 30, true, {art(0x70, 4), B({0x90, 36, 30})}, 50},
      {"Arturia KeyStep 37", 0, 36, 30, false, {art(0x70, 1), B({0x90, 36, 6})}, 50},
      {"KeyLab Essential", 1, 51, 37, true, {art(0x7F, 20), B({0x91, 51, 37})}, 50},
      {"KeyLab Essential", 1, 51, 0, true, {art(0x7F, 0), B({0x81, 51, 0})}, 50},
      {"KeyLab Essential", 1, 60, 90, true, {B({0x91, 60, 90})}, 0},
      // Maschine: range high/low value, then RGB SysEx for pads 36-51.
      {"Maschine Mikro MK3", 0, 36, 57, true, cat({B({0x90, 36, 105})}, ni(0, 127, 0, 96)), 150},
      {"Maschine Mikro MK3", 0, 36, 57, false, cat({B({0x90, 36, 99})}, ni(0, 32, 0, 24)), 150},
      {"Maschine Mikro MK3", 0, 40, 5, true, cat({B({0x90, 40, 7})}, ni(4, 127, 0, 0)), 150},
      {"Maschine Mikro MK3", 0, 40, 1, false, cat({B({0x90, 40, 1})}, ni(4, 32, 0, 0)), 150},
      {"Maschine Mikro MK3", 0, 60, 127, true, {B({0x90, 60, 127})}, 0},
      {"Maschine Mikro MK3", 3, 60, 0, true, {B({0x83, 60, 0})}, 0},
      // Generic: velocity as colour, dimmed ×0.2 (at least 1).
      {nullptr, 3, 60, 127, true, {B({0x93, 0x3C, 0x7F})}, 0},
      {nullptr, 3, 60, 127, false, {B({0x93, 0x3C, 0x19})}, 0},
      {"Some Synth", 0, 1, 2, false, {B({0x90, 1, 1})}, 0},
      {"Some Synth", 0, 1, 0, true, {B({0x80, 1, 0})}, 0},
  };
  for (const auto& c : cases) {
    std::optional<QString> name;
    // A nullptr row leaves the optional empty, so a missing name is tested as such and not as an
    // empty string.
    if (c.device) name = QString::fromLatin1(c.device);
    RecordingOutput out(name);
    auto& profile = MidiControllerProfiles::getProfileForDevice(name);
    // The virtual clock runs on from row to row, so durations have to be taken as differences.
    const int64_t start = clock.steadyNowMs();
    // Drives the coroutine to its end, virtual waits included, so the recording is complete when
    // it is read below.
    run(profile.setSceneLed(out, c.channel, c.note, c.color, c.current));
    Msgs got;
    for (const auto& s : out.sent) got.push_back(s.bytes);
    const std::string label = std::string(c.device ? c.device : "(none)") + " ch" + std::to_string(c.channel) +
                              " note" + std::to_string(c.note) + " colour" + std::to_string(c.color) +
                              (c.current ? " current" : " dimmed");
    // EXPECT instead of ASSERT lets the remaining rows run after a mismatch; the label tells which
    // row failed.
    EXPECT_EQ(got, c.expected) << label;
    EXPECT_EQ(clock.steadyNowMs() - start, c.durationMs) << label;
    // SysEx messages are 50 ms apart.
    for (size_t i = 1; i < out.sent.size(); ++i)
      if (out.sent[i - 1].bytes[0] == 0xF0) {
        // The pair is chosen by its first message, so this also covers a note-on that follows a
        // SysEx, as on the KeyStep. A note-on sent before a SysEx is not held to any gap here.
        EXPECT_EQ(out.sent[i].atMs - out.sent[i - 1].atMs, 50) << label;
      }
  }
}

// Matching ignores case, as "MINILAB3 MIDI" shows, and product names such as "MicroFreak" are
// enough without the maker's name. The MiniLab 3 profile has to win over the broader Arturia one.
TEST(MidiProfiles, ChoiceByDeviceName) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Arturia MiniLab 3", "Arturia MiniLab 3"},
      {"MINILAB3 MIDI", "Arturia MiniLab 3"},
      {"Arturia MiniLab mkII", "Arturia"},
      {"Arturia KeyStep 37 MIDI 1", "Arturia"},  // "3" alone is not enough without "minilab"
      {"BeatStep Pro", "Arturia"},
      {"MicroFreak", "Arturia"},
      {"DrumBrute Impact", "Arturia"},
      {"SparkLE", "Arturia"},
      {"Launchpad X LPX MIDI", "Novation Launchpad"},
      {"APC mini mk2", "Akai APC"},
      {"Akai APC40", "Akai APC"},
      {"Maschine Mikro MK3", "Native Instruments Maschine"},
      {"nanoKONTROL2", "Generic"},
      {"", "Generic"},
  };
  for (const auto& [name, profile] : cases)
    EXPECT_EQ(MidiControllerProfiles::getProfileForDevice(QString::fromLatin1(name)).profileName(),
              QString::fromLatin1(profile))
        << name;
  // No name at all ends in the same fallback as an empty or unrecognised one.
  EXPECT_EQ(MidiControllerProfiles::getProfileForDevice(std::nullopt).profileName(), "Generic");
}

TEST(MidiProfiles, ColourTranslations) {
  // MiniLab 3 RGB outside the named values.
  EXPECT_EQ(ArturiaMinilab3Profile::_velocityToRgb(2), (Rgb{127, 4, 0}));
  EXPECT_EQ(ArturiaMinilab3Profile::_velocityToRgb(33), (Rgb{123, 127, 0}));
  EXPECT_EQ(ArturiaMinilab3Profile::_velocityToRgb(95), (Rgb{0, 3, 124}));
  EXPECT_EQ(ArturiaMinilab3Profile::_velocityToRgb(100), (Rgb{16, 16, 127}));
  EXPECT_EQ(ArturiaMinilab3Profile::_velocityToRgb(1), (Rgb{16, 16, 16}));
  // Arturia codes: named values, then ranges; never above 1 when not current.
  const std::vector<std::tuple<int, bool, int>> arturia = {
      {0, true, 0},  {127, true, 127}, {5, true, 1},   {13, true, 5},  {57, true, 17}, {57, false, 1},  {3, true, 1},
      {15, true, 5}, {25, true, 4},    {42, true, 20}, {55, true, 16}, {70, true, 17}, {80, true, 127}, {90, false, 1}};
  // Velocity 57 appears twice: current it gives code 17, otherwise the cap brings it down to 1.
  for (auto [v, cur, code] : arturia) EXPECT_EQ(ArturiaProfile::_velocityToArturiaColor(v, cur), code) << v;
  // Launchpad dim velocities.
  const std::vector<std::pair<int, int>> dim = {{0, 0},   {127, 3}, {5, 7},   {9, 11}, {13, 15}, {21, 23}, {37, 39},
                                                {45, 47}, {53, 55}, {57, 59}, {1, 1},  {2, 1},   {6, 2},   {100, 25}};
  // The named colours move up by 2 (5 becomes 7), 127 becomes 3 and 0 stays dark. Other velocities
  // are quartered: 6/4 = 1.5 rounds to 2, while 1 stays 1 instead of vanishing.
  for (auto [v, d] : dim) EXPECT_EQ(NovationLaunchpadProfile::_dimColor(v), d) << v;
  // APC mk2 dimming and the mk2 test.
  EXPECT_EQ(AkaiAPCProfile::_mapToMk2Color(5, false), 2);
  EXPECT_EQ(AkaiAPCProfile::_mapToMk2Color(13, false), 7);
  EXPECT_EQ(AkaiAPCProfile::_mapToMk2Color(127, false), 1);
  // Explains the dimmed result for the same colour above: 5 maps to 6, and 6 × 0.3 = 1.8 rounds to
  // 2.
  EXPECT_EQ(AkaiAPCProfile::_mapToMk2Color(5, true), 6);
  // A device without a name counts as mk2; the next lines accept a space before the 2 and the
  // Roman numeral.
  EXPECT_TRUE(AkaiAPCProfile::_isMk2(std::nullopt));
  EXPECT_TRUE(AkaiAPCProfile::_isMk2(QString("APC Key 25 mk 2")));
  EXPECT_TRUE(AkaiAPCProfile::_isMk2(QString("APC40 MKII")));
  EXPECT_FALSE(AkaiAPCProfile::_isMk2(QString("APC40")));
  // Halves away from zero.
  EXPECT_EQ(roundRatio(2, 1, 4), 1);
  // The arguments are value, numerator and denominator: 5 × 3 / 10 = 1.5, which becomes 2.
  EXPECT_EQ(roundRatio(5, 3, 10), 2);
  EXPECT_EQ(roundRatio(127, 1, 5), 25);
  EXPECT_EQ(roundRatio(64, 1, 4), 16);
}

// The sysex count is a part of the message count, not an addition to it.
struct ClearCase {
  const char* device;
  size_t messages;
  size_t sysex;
  int64_t durationMs;
};

// The sums mirror the phases of each clear. Maschine sends 128 + 41 + 48 = 217 messages; the 48
// SysEx are 16 pads times three device bytes, and at 50 ms each they account for the whole 2400
// ms.
TEST_F(MidiProfilesTest, ClearSequences) {
  const std::vector<ClearCase> cases = {
      {"Generic Keys", 16 * 128, 0, 160},      {"Arturia MiniLab 3", 16, 16, 800},
      {"Arturia BeatStep", 16 + 128, 16, 800}, {"Launchpad X", 3 + 1 + 128, 3, 150},
      {"APC mini mk2", 1 + 8 * 128, 1, 90},    {"Maschine Mikro MK3", 128 + 41 + 48, 48, 2400},
  };
  for (const auto& c : cases) {
    RecordingOutput out(QString::fromLatin1(c.device));
    const int64_t start = clock.steadyNowMs();
    run(MidiControllerProfiles::getProfileForDevice(QString::fromLatin1(c.device)).clearAllLeds(out));
    size_t sysex = 0;
    // The comparison binds tighter than +=, so this adds 1 for a SysEx and 0 otherwise.
    for (const auto& s : out.sent) sysex += s.bytes[0] == 0xF0;
    EXPECT_EQ(out.sent.size(), c.messages) << c.device;
    EXPECT_EQ(sysex, c.sysex) << c.device;
    EXPECT_EQ(clock.steadyNowMs() - start, c.durationMs) << c.device;
  }
  // Exact first and last messages of the SysEx clears.
  RecordingOutput ml3out(QString("Arturia MiniLab 3"));
  // The temporary profile lives until the end of this full expression, so the coroutine must
  // finish inside run(); a task stored for later would outlive its profile.
  run(ArturiaMinilab3Profile().clearAllLeds(ml3out));
  EXPECT_EQ(ml3out.sent.front().bytes, ml3(0x34, 0, 0, 0));
  EXPECT_EQ(ml3out.sent.back().bytes, ml3(0x4B, 0, 0, 0));
  RecordingOutput lpout(QString("Launchpad X"));
  run(NovationLaunchpadProfile().clearAllLeds(lpout));
  EXPECT_EQ(lpout.sent[0].bytes, B({0xF0, 0x00, 0x20, 0x29, 0x02, 0x0D, 0x0E, 0x00, 0xF7}));
  // Index 3 is the first message after the three SysEx.
  EXPECT_EQ(lpout.sent[3].bytes, B({0xB0, 0x00, 0x00}));
  RecordingOutput apc(QString("APC mini mk2"));
  run(AkaiAPCProfile().clearAllLeds(apc));
  EXPECT_EQ(apc.sent[0].bytes, B({0xF0, 0x47, 0x7F, 0x29, 0x60, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xF7}));
  // Status 0x87 is a note-off on channel index 7, the last of the eight channels cleared.
  EXPECT_EQ(apc.sent.back().bytes, B({0x87, 0x7F, 0x00}));
  // This local hides the ni() helper for the rest of the test, so the final expectation has to
  // spell its bytes out.
  RecordingOutput ni(QString("Maschine"));
  run(NativeInstrumentsMaschineProfile().clearAllLeds(ni));
  // Index 128 follows the 128 leading messages, which places the control changes before the SysEx.
  EXPECT_EQ(ni.sent[128].bytes, B({0xB0, 20, 0}));
  EXPECT_EQ(ni.sent.back().bytes, B({0xF0, 0x00, 0x21, 0x09, 0x03, 0x00, 0x4D, 0x50, 0x00, 0x01, 15, 0, 0, 0, 0xF7}));
}

}  // namespace
