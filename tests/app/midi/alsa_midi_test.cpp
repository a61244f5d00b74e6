/*
 * Checks MIDI traffic through the ALSA sequencer, from byte conversion up to a live connection.
 * The codec tests turn sequencer events into raw MIDI bytes and back, without opening a sequencer.
 * The live test opens a second sequencer client that acts as the device, connects the service to
 * its port, and sends messages in both directions. Input arrives through the Qt event loop and
 * output retries follow the test clock, so the fixture's wait loop has to drive both. Where no
 * sequencer can be opened the live test is skipped, and the last test covers that case instead.
 */
#include <alsa/asoundlib.h>

#include <QtCore/QElapsedTimer>

#include "app/features/midi/infrastructure/alsa_midi_codec.h"
#include "app/features/midi/infrastructure/alsa_midi_facility.h"
#include "app/features/midi/infrastructure/midi_service.h"
#include "support/midi/midi_fakes.h"

using namespace quorvel;
using namespace miditest;

namespace {

// Clearing comes first, because the macro for the note sets just its own fields. Source and
// destination are left for the caller to fill in.
snd_seq_event_t noteOn(int ch, int note, int vel) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_noteon(&ev, ch, note, vel);
  return ev;
}

TEST(AlsaMidiCodec, EventsBecomeWholeMessagesWithStatusBytes) {
  // One codec serves all the conversions, so state left by one message would show up in the next.
  // Channels count from 0: channel 1, note 60 and velocity 100 give 0x91, 0x3C, 0x64.
  AlsaMidiCodec codec;
  // Two note-ons on one channel in a row: the second keeps its status byte.
  EXPECT_EQ(codec.eventToBytes(noteOn(1, 60, 100)), B({0x91, 0x3C, 0x64}));
  EXPECT_EQ(codec.eventToBytes(noteOn(1, 61, 100)), B({0x91, 0x3D, 0x64}));
  // A note-on with velocity 0 keeps its 0x9n status and is not rewritten as a note-off.
  EXPECT_EQ(codec.eventToBytes(noteOn(1, 61, 0)), B({0x91, 0x3D, 0x00}));

  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_controller(&ev, 2, 7, 0);
  EXPECT_EQ(codec.eventToBytes(ev), B({0xB2, 0x07, 0x00}));
  snd_seq_ev_clear(&ev);
  // A program change has one data byte, so the message is two bytes long.
  snd_seq_ev_set_pgmchange(&ev, 5, 7);
  EXPECT_EQ(codec.eventToBytes(ev), B({0xC5, 0x07}));
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_noteoff(&ev, 0, 60, 64);
  EXPECT_EQ(codec.eventToBytes(ev), B({0x80, 0x3C, 0x40}));
  auto sysex = B({0xF0, 0x00, 0x20, 0x6B, 0x7F, 0x42, 0x02, 0x02, 0x16, 0x44, 0x00, 0x00, 0x7F, 0xF7});
  snd_seq_ev_clear(&ev);
  // ALSA stores a pointer to these bytes and does not copy them, so the vector must live until the
  // conversion is done.
  snd_seq_ev_set_sysex(&ev, sysex.size(), sysex.data());
  EXPECT_EQ(codec.eventToBytes(ev), sysex);
  // Events without MIDI bytes.
  snd_seq_ev_clear(&ev);
  // A port announcement has no form in MIDI bytes, so the result is empty.
  ev.type = SND_SEQ_EVENT_PORT_START;
  EXPECT_TRUE(codec.eventToBytes(ev).empty());
}

TEST(AlsaMidiCodec, BuffersBecomeOneEventPerMessage) {
  AlsaMidiCodec codec;
  // Three messages of three bytes each, with no separators. The low half of a status byte is the
  // channel, so 0x83 is a note-off on channel 3.
  auto events = codec.bytesToEvents(B({0x90, 0x24, 0x7F, 0x83, 0x3C, 0x00, 0xB0, 0x00, 0x00}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event.type, SND_SEQ_EVENT_NOTEON);
  EXPECT_EQ(events[0].event.data.note.note, 0x24);
  EXPECT_EQ(events[0].event.data.note.velocity, 0x7F);
  EXPECT_EQ(events[1].event.type, SND_SEQ_EVENT_NOTEOFF);
  EXPECT_EQ(events[1].event.data.note.channel, 3);
  EXPECT_EQ(events[2].event.type, SND_SEQ_EVENT_CONTROLLER);

  // A SysEx message keeps its own copy of the bytes and converts back unchanged.
  auto sysex = B({0xF0, 0x00, 0x21, 0x09, 0x17, 0x00, 0x4D, 0x50, 0x00, 0x01, 0x03, 0x7F, 0x00, 0x60, 0xF7});
  auto sx = codec.bytesToEvents(sysex);
  ASSERT_EQ(sx.size(), 1u);
  EXPECT_EQ(sx[0].event.type, SND_SEQ_EVENT_SYSEX);
  auto more = codec.bytesToEvents(B({0xF0, 0x01, 0x02, 0xF7}));  // reuses the parser's buffer
  EXPECT_EQ(sx[0].ext, sysex);
  EXPECT_EQ(codec.eventToBytes(*sx[0].prepared()), sysex);

  // A burst of a full generic clear: every message becomes an event, in order.
  std::vector<uint8_t> burst;
  // 16 channels times 128 notes make 2048 messages, or 6144 bytes. The last one is a note-off for
  // note 127 on channel 15.
  for (int ch = 0; ch < 16; ++ch)
    for (int n = 0; n < 128; ++n)
      burst.insert(burst.end(), {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(n), 0});
  auto all = codec.bytesToEvents(burst);
  ASSERT_EQ(all.size(), 2048u);
  EXPECT_EQ(all.back().event.data.note.channel, 15);
  EXPECT_EQ(all.back().event.data.note.note, 127);
}

TEST(AlsaMidiFacility, NamesAndAnnounceEvents) {
  // A port name that already carries the client name is used alone. Otherwise the two are joined,
  // as in "APC MINI MIDI 1", and an empty port name leaves just the client name.
  EXPECT_EQ(AlsaMidiFacility::deviceName("Launchpad X", "Launchpad X LPX MIDI In"), "Launchpad X LPX MIDI In");
  EXPECT_EQ(AlsaMidiFacility::deviceName("Arturia MiniLab mkII", "Arturia MiniLab mkII MIDI 1"),
            "Arturia MiniLab mkII MIDI 1");
  EXPECT_EQ(AlsaMidiFacility::deviceName("APC MINI", "MIDI 1"), "APC MINI MIDI 1");
  EXPECT_EQ(AlsaMidiFacility::deviceName("Synth", ""), "Synth");
  EXPECT_EQ(AlsaMidiFacility::announceEventName(SND_SEQ_EVENT_CLIENT_START), "deviceFound");
  EXPECT_EQ(AlsaMidiFacility::announceEventName(SND_SEQ_EVENT_PORT_START), "deviceConnected");
  EXPECT_EQ(AlsaMidiFacility::announceEventName(SND_SEQ_EVENT_PORT_EXIT), "deviceDisconnected");
  EXPECT_EQ(AlsaMidiFacility::announceEventName(SND_SEQ_EVENT_CLIENT_EXIT), "deviceLost");
  // An event that is no arrival or departure gives an empty name.
  EXPECT_TRUE(AlsaMidiFacility::announceEventName(SND_SEQ_EVENT_PORT_SUBSCRIBED).isEmpty());
}

// Real sequencer: a second client in this process plays the device. Skips without a sequencer.
class AlsaSequencerTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    // Opened non-blocking, so that reading an empty input returns an error at once. The loop that
    // collects the burst ends that way.
    if (snd_seq_open(&device_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      // Tells TearDown, which runs after a skip too, that there is nothing to close.
      device_ = nullptr;
      GTEST_SKIP() << "no ALSA sequencer on this machine";
    }
    snd_seq_set_client_name(device_, "Test Pads");
    // The read capabilities let the program subscribe to this port, and the write ones let it send
    // to it.
    port_ = snd_seq_create_simple_port(
        device_, "Test Pads MIDI 1",
        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port_, 0);
    // The test sends its 2048 messages before it reads any, so the client's input pool needs room
    // for them all.
    snd_seq_set_client_pool_input(device_, 4000);
  }
  void TearDown() override {
    if (device_) snd_seq_close(device_);
    MidiTest::TearDown();
  }
  // Waits in real time for posted work (socket notifier reads) until `cond` holds.
  template <typename F>
  bool waitFor(F cond, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    // Each turn handles Qt events for up to 10 ms and moves the test clock by 5 ms. The limit
    // itself is measured in real time.
    while (!cond() && t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      clock.advance(5);  // output retries run on the process clock
    }
    // The condition is evaluated once more after the loop, so it must stand being called again
    // after it has held.
    return cond();
  }
  snd_seq_t* device_ = nullptr;
  int port_ = -1;
};

TEST_F(AlsaSequencerTest, ListsConnectsReceivesOnlyFromTheDeviceAndDeliversBursts) {
  AlsaMidiFacility facility;
  ASSERT_TRUE(facility.ensureOpen());
  MidiService service(facility);
  auto devices = run(service.getDevices());
  // A device id is the client and port number joined by a colon, such as "128:0".
  const QString id = QStringLiteral("%1:%2").arg(snd_seq_client_id(device_)).arg(port_);
  auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; });
  ASSERT_NE(it, devices.end());
  EXPECT_EQ(it->name, "Test Pads MIDI 1");
  ASSERT_TRUE(run(service.connect(id)));

  // Declared before the subscription, whose callback writes to it.
  std::vector<MidiMessage> got;
  auto sub = service.messageStream().subscribe([&](const MidiMessage& m) { got.push_back(m); });
  // From the device: arrives. Sent straight to the program's port by someone else: ignored.
  auto ev = noteOn(0, 36, 100);
  snd_seq_ev_set_source(&ev, port_);
  // Addressed to the port's subscribers, so it arrives only because connect() has subscribed the
  // program to this port.
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  ASSERT_GE(snd_seq_event_output_direct(device_, &ev), 0);
  ASSERT_TRUE(waitFor([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0], (MidiMessage{MidiMessageType::noteOn, 0, 36, 100}));
  int other = snd_seq_create_simple_port(device_, "Other", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
  ASSERT_GE(other, 0);
  auto stray = noteOn(0, 37, 100);
  snd_seq_ev_set_source(&stray, other);
  // Addressed directly to the program's port 0, with no subscription involved.
  snd_seq_ev_set_dest(&stray, facility.clientId(), 0);
  snd_seq_ev_set_direct(&stray);
  ASSERT_GE(snd_seq_event_output_direct(device_, &stray), 0);
  // That an event was dropped cannot be waited for. This later one marks the point: once note 38
  // is the second message received, note 37 has been passed over.
  auto next = noteOn(0, 38, 100);
  snd_seq_ev_set_source(&next, port_);
  snd_seq_ev_set_subs(&next);
  snd_seq_ev_set_direct(&next);
  ASSERT_GE(snd_seq_event_output_direct(device_, &next), 0);
  ASSERT_TRUE(waitFor([&] { return got.size() == 2; }));
  EXPECT_EQ(got[1].note, 38);

  // A full generic clear (2048 messages) arrives complete and in order.
  for (int ch = 0; ch < 16; ++ch)
    for (int n = 0; n < 128; ++n) service.sendNoteOff(ch, n);
  // Kept outside the condition, which may need several calls to collect the burst.
  std::vector<std::pair<int, int>> received;
  ASSERT_TRUE(waitFor(
      [&] {
        snd_seq_event_t* in = nullptr;
        while (snd_seq_event_input(device_, &in) >= 0 && in) {
          // Counts note-offs alone, so another kind of event on the port cannot upset the total.
          if (in->type == SND_SEQ_EVENT_NOTEOFF) received.push_back({in->data.note.channel, in->data.note.note});
        }
        return received.size() >= 2048;
      },
      10000));
  EXPECT_EQ(received.front(), std::make_pair(0, 0));
  EXPECT_EQ(received.back(), std::make_pair(15, 127));
  // Nothing may remain in the facility's own output queue once the device has the whole burst.
  EXPECT_EQ(facility.pendingOutput(), 0u);
}

TEST_F(MidiTest, WithoutASequencerThereAreNoDevicesAndOneLogLine) {
  AlsaMidiFacility facility;
  if (facility.ensureOpen()) GTEST_SKIP() << "this machine has a sequencer";
  MidiService service(facility);
  // Two listings and one connection attempt each meet the missing sequencer, yet the log must name
  // it once.
  EXPECT_TRUE(run(service.getDevices()).empty());
  EXPECT_TRUE(run(service.getDevices()).empty());
  EXPECT_FALSE(run(service.connect("20:0")));
  EXPECT_EQ(log.lines().filter("MIDI sequencer not available").size(), 1);
}

}  // namespace
