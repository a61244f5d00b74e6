/*
 * Exercises the MIDI service against a fake facility: parsing, connecting, sending, hot-plugging,
 * and the adapter that turns messages into trigger events. Tests feed raw packets and setup events
 * into the facility's streams, call flush() so that pending deliveries run, and then inspect what
 * was published, sent or logged. The device list has to be refreshed before connecting, and
 * listeners have to subscribe before the events they are meant to catch. Time is virtual, so the
 * stability period can be checked to the millisecond.
 */
#include "app/features/midi/infrastructure/midi_service.h"
#include "app/features/midi/infrastructure/midi_service_adapter.h"
#include "support/midi/midi_fakes.h"

using namespace quorvel;
using namespace miditest;

namespace {

// An empty expectation means the packet yields no message.
struct ParseCase {
  std::vector<uint8_t> bytes;
  std::optional<MidiMessage> expected;
};

class MidiServiceTest : public MidiTest {
 protected:
  // The base fixture is set up first, and the two devices are in place before the service exists.
  // Tests may replace the list later to mimic plugging and unplugging.
  void SetUp() override {
    MidiTest::SetUp();
    facility.list = {{"24:0", "Launchpad X LPX MIDI"}, {"28:0", "Arturia KeyStep 37 MIDI 1"}};
    service = std::make_unique<MidiService>(facility);
  }
  // Pending deliveries run while the service is still alive; it is then destroyed before the base
  // fixture is taken down.
  void TearDown() override {
    flush();
    service.reset();
    MidiTest::TearDown();
  }
  // Collects what the two streams deliver.
  void listen() {
    // Both callbacks append in order of arrival, so repeated connection states stay visible to the
    // tests.
    subs.push_back(service->connectionStream().subscribe([this](bool c) { connections.push_back(c); }));
    subs.push_back(service->messageStream().subscribe([this](const MidiMessage& m) { messages.push_back(m); }));
  }
  // Refreshes first because connect() answers false for an identifier it cannot find. The ASSERT
  // leaves just this helper on failure; the calling test would carry on.
  void connectTo(const QString& id) {
    run(service->refreshDevices(false));
    ASSERT_TRUE(run(service->connect(id)));
  }

  // Declared before the service, which works on this same object: fields changed during a test
  // affect the service's next call.
  FakeMidiFacility facility;
  std::unique_ptr<MidiService> service;
  std::vector<qv::Subscription> subs;
  std::vector<bool> connections;
  std::vector<MidiMessage> messages;
};

// The status byte's low half is the zero-based channel: 91 3C 64 is a note-on on channel index 1,
// note 60, velocity 100. Program change has a single data byte, so its value is filled in as 127.
// Packets that are cut short or of another type give no message.
TEST(MidiMessageParse, ReadsTheFirstChannelMessageOfAPacket) {
  const std::vector<ParseCase> cases = {
      {B({0x91, 0x3C, 0x64}), MidiMessage{MidiMessageType::noteOn, 1, 60, 100}},
      {B({0x91, 0x3C, 0x00}), MidiMessage{MidiMessageType::noteOn, 1, 60, 0}},  // dropped by the service
      {B({0xC5, 0x07}), MidiMessage{MidiMessageType::programChange, 5, 7, 127}},
      {B({0xC5}), std::nullopt},
      {B({0xB0, 0x07, 0x40}), MidiMessage{MidiMessageType::controlChange, 0, 7, 64}},
      {B({0xB0, 0x07}), std::nullopt},
      {B({0x80, 0x3C, 0x40}), std::nullopt},  // note-off
      {B({0xA0, 0x3C, 0x40}), std::nullopt},
      {B({0xD0, 0x40}), std::nullopt},
      {B({0xE0, 0x00, 0x40}), std::nullopt},
      {B({0xF0, 0x7E, 0xF7}), std::nullopt},
      {B({0xF8}), std::nullopt},
      {B({0x3C, 0x64}), std::nullopt},  // running status
      {B({}), std::nullopt},
      {B({0x90, 0x24, 0x7F, 0x90, 0x25, 0x7F}), MidiMessage{MidiMessageType::noteOn, 0, 36, 127}},
      {B({0x9F, 0xFF, 0xFF}), MidiMessage{MidiMessageType::noteOn, 15, 255, 255}},  // data taken unmasked
  };
  for (const auto& c : cases) {
    // On a mismatch the packet is printed as hex, since the raw bytes would not be readable.
    EXPECT_EQ(MidiMessage::fromRawData(c.bytes), c.expected)
        << QByteArray(reinterpret_cast<const char*>(c.bytes.data()), static_cast<int>(c.bytes.size()))
               .toHex()
               .toStdString();
  }
  // The text counts channels from 1, whereas the field counts from 0.
  EXPECT_EQ((MidiMessage{MidiMessageType::noteOn, 0, 60, 100}.toString()), "MidiMessage(Note ch:1 note:60 vel:100)");
}

TEST_F(MidiServiceTest, PublishesAcceptedMessagesAndDropsReleases) {
  listen();
  connectTo("24:0");
  facility.packetStream.add(B({0x91, 0x3C, 0x64}));
  facility.packetStream.add(B({0x91, 0x3C, 0x00}));  // release
  facility.packetStream.add(B({0x80, 0x3C, 0x40}));
  // Its value of 0 also shows that the release rule applies to note-ons alone: the control change
  // is still published.
  facility.packetStream.add(B({0xB2, 0x07, 0x00, 0xB2, 0x08, 0x01}));  // only the first is read
  flush();
  // Stops here on a wrong count, since the lines below index both elements.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (MidiMessage{MidiMessageType::noteOn, 1, 60, 100}));
  EXPECT_EQ(messages[1], (MidiMessage{MidiMessageType::controlChange, 2, 7, 0}));
}

// A connection counts as stable from exactly 2000 ms on, the bound included, and the count starts
// afresh with a new connection.
TEST_F(MidiServiceTest, ConnectDisconnectAndStabilityBound) {
  listen();
  connectTo("28:0");
  flush();
  EXPECT_EQ(connections, std::vector<bool>{true});
  EXPECT_EQ(service->connectedDeviceName(), QString("Arturia KeyStep 37 MIDI 1"));
  EXPECT_TRUE(log.has("info Connected to Arturia KeyStep 37 MIDI 1"));

  advance(1999);
  EXPECT_FALSE(service->isConnectionStable());
  advance(1);
  EXPECT_TRUE(service->isConnectionStable());

  // Connecting to another device drops the first one first.
  ASSERT_TRUE(run(service->connect("24:0")));
  // The switch asked the facility to disconnect once, and the new device is unstable although the
  // old one had been stable.
  EXPECT_EQ(facility.disconnects.size(), 1u);
  EXPECT_FALSE(service->isConnectionStable());

  service->disconnect();
  service->disconnect();  // nothing connected: still announces false
  flush();
  // In order: connected to 28:0, dropped for the switch, connected to 24:0, then one false for
  // each of the two disconnect() calls.
  EXPECT_EQ(connections, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_FALSE(service->connectedDeviceId());
  // One from the switch and one from the first explicit call; the second call had no device and
  // did not reach the facility.
  EXPECT_EQ(facility.disconnects.size(), 2u);

  // Packets after the disconnection reach nobody.
  facility.packetStream.add(B({0x90, 0x24, 0x7F}));
  flush();
  EXPECT_TRUE(messages.empty());
}

// A failed connect() answers false and logs the reason instead of throwing, and it leaves no
// device behind.
TEST_F(MidiServiceTest, ConnectFailures) {
  run(service->refreshDevices(false));
  EXPECT_FALSE(run(service->connect("99:0")));
  EXPECT_TRUE(log.has("error Failed to connect: Device not found: 99:0"));

  facility.failConnect = "port busy";
  EXPECT_FALSE(run(service->connect("24:0")));
  EXPECT_TRUE(log.has("error Failed to connect: port busy"));
  EXPECT_FALSE(service->connectedDevice());

  // A second connect while the first waits on the facility answers false and changes nothing.
  facility.failConnect.reset();
  // The gate holds the next facility connect suspended until complete() is called, which keeps the
  // first attempt in progress.
  facility.connectGate.emplace();
  bool firstDone = false, firstResult = false;
  // The lambda captures nothing and takes pointers as parameters, because its closure is gone
  // after this statement while parameters are kept in the coroutine frame.
  auto first = [](MidiService* s, bool* d, bool* r) -> QCoro::Task<void> {
    *r = co_await s->connect("24:0");
    *d = true;
  }(service.get(), &firstDone, &firstResult);
  // Has to return while the gate is still closed, so the refusal cannot depend on the first
  // attempt finishing.
  EXPECT_FALSE(run(service->connect("28:0")));
  EXPECT_TRUE(log.has("info Connection already in progress, skipping"));
  facility.connectGate->complete();
  flush();
  EXPECT_TRUE(firstDone && firstResult);
  EXPECT_EQ(service->connectedDeviceId(), QString("24:0"));
}

TEST_F(MidiServiceTest, SendsBuildExactBytesAndNeedAConnection) {
  // Without a connection, sends are dropped silently: nothing reaches the facility and nothing is
  // logged.
  service->sendNoteOn(0, 60, 100);
  service->sendSysEx(B({0xF0, 0x01, 0xF7}));
  EXPECT_TRUE(facility.sent.empty());
  EXPECT_TRUE(log.lines().isEmpty());

  connectTo("24:0");
  service->sendControlChange(7);
  // Out-of-range values are masked, not refused: 17 & 0x0F = 1 gives status 0x91, 200 & 0x7F = 72
  // (0x48), 300 & 0x7F = 44 (0x2C).
  service->sendNoteOn(17, 200, 300);
  service->sendNoteOff(3, 60);
  service->sendSysEx(B({0xF0, 0x00, 0x20, 0xF7}));
  EXPECT_EQ(facility.sentBytes(),
            (std::vector<std::vector<uint8_t>>{B({0xB0, 0x07, 0x00}), B({0x91, 0x48, 0x2C}), B({0x83, 0x3C, 0x00}),
                                               B({0xF0, 0x00, 0x20, 0xF7})}));

  // From here the facility fails on sending. Each send method has to catch that and log its own
  // text; an escaping exception would fail the test.
  facility.failSend = "gone";
  service->sendNoteOn(0, 1, 2);
  service->sendNoteOff(0, 1);
  service->sendControlChange(1);
  service->sendSysEx(B({0xF0, 0xF7}));
  for (const char* l : {"error Failed to send Note On: gone", "error Failed to send Note Off: gone",
                        "error Failed to send CC: gone", "error Failed to send SysEx: gone"})
    EXPECT_TRUE(log.has(l)) << l;
}

// Reconnecting goes by device name because the identifier may change between plugs: here 24:0
// comes back as 32:0.
TEST_F(MidiServiceTest, HotUnplugAndReconnectByExactName) {
  listen();
  run(service->initialize());
  EXPECT_TRUE(log.has("info MIDI service initialized"));
  EXPECT_TRUE(log.has("info Found 2 MIDI devices"));
  service->enableAutoReconnect(QString("Launchpad X LPX MIDI"));
  EXPECT_TRUE(log.has("info Auto-reconnect enabled for: Launchpad X LPX MIDI"));
  ASSERT_TRUE(run(service->connect("24:0")));

  // Unplugged: the port goes away and the system reports it.
  facility.list = {{"28:0", "Arturia KeyStep 37 MIDI 1"}};
  // The list was changed before this event, since the service enumerates again in response to it.
  facility.setupStream.add("deviceDisconnected");
  flush();
  EXPECT_TRUE(log.has("info Setup changed: deviceDisconnected"));
  EXPECT_TRUE(log.has("info Connected device removed (hot-unplug): Launchpad X LPX MIDI"));
  EXPECT_FALSE(service->connectedDevice());
  EXPECT_EQ(facility.disconnects.size(), 0u);  // the facility is not asked
  // The removal is announced once, just like an ordinary disconnect.
  EXPECT_EQ(connections, (std::vector<bool>{true, false}));

  // Plugged in again under a new identifier, next to a device whose name only differs in case.
  facility.list = {{"28:0", "Arturia KeyStep 37 MIDI 1"},
                   {"30:0", "launchpad x lpx midi"},
                   {"32:0", "Launchpad X LPX MIDI"},
                   {"33:0", "Launchpad X LPX MIDI"}};
  facility.setupStream.add("deviceConnected");
  flush();
  EXPECT_TRUE(log.has("info Auto-reconnecting to: Launchpad X LPX MIDI"));
  EXPECT_EQ(service->connectedDeviceId(), QString("32:0"));  // exact name, first of two
  EXPECT_EQ(connections, (std::vector<bool>{true, false, true}));

  // std::nullopt is accepted too and is logged as null.
  service->enableAutoReconnect(std::nullopt);
  EXPECT_TRUE(log.has("info Auto-reconnect enabled for: null"));
}

// The wanted device stays listed throughout, so the event name alone decides the outcome. The
// remembered name also survives the disconnect() in each pass.
TEST_F(MidiServiceTest, WhichSetupEventsMayReconnect) {
  run(service->initialize());
  service->enableAutoReconnect(QString("Launchpad X LPX MIDI"));
  struct Case {
    QString event;
    bool reconnects;
  };
  const std::vector<Case> cases = {{"deviceDisconnected", false},
                                   {"deviceConnected", true},
                                   {"deviceFound", true},
                                   {"deviceLost", true},
                                   {"somethingElse", true}};
  for (const auto& c : cases) {
    // Drops the connection made by the previous case, which would otherwise satisfy the check
    // below by itself.
    service->disconnect();
    flush();
    facility.setupStream.add(c.event);
    flush();
    EXPECT_EQ(service->connectedDevice().has_value(), c.reconnects) << c.event.toStdString();
  }
  // An unknown event is not ignored: it logs this warning and still leads to a refresh and a
  // reconnect.
  EXPECT_TRUE(
      log.has(QStringLiteral("warning Unknown setup event: \"somethingElse\" \u2014 treating as device refresh")));
}

TEST_F(MidiServiceTest, EnumerationOutcomes) {
  facility.offerNone = true;
  MidiServiceAdapter adapter(*service);
  EXPECT_TRUE(run(adapter.getDevices()).empty());
  EXPECT_TRUE(log.has("info Found 0 MIDI devices"));

  facility.offerNone = false;
  // The adapter enumerates anew on this call, so it sees the devices that were absent a moment
  // ago.
  auto devices = run(adapter.getDevices());
  EXPECT_EQ(devices,
            (std::vector<MidiDeviceInfo>{{"24:0", "Launchpad X LPX MIDI"}, {"28:0", "Arturia KeyStep 37 MIDI 1"}}));

  // A failing enumeration is logged and not thrown to the caller.
  facility.failEnumeration = true;
  run(service->refreshDevices());
  EXPECT_TRUE(log.has("error Failed to enumerate devices: enumeration broke"));
  EXPECT_EQ(service->devices().size(), 2u);  // the earlier list stays
}

TEST_F(MidiServiceTest, AdapterMapsMessagesToTriggers) {
  MidiServiceAdapter adapter(*service);
  std::vector<MidiTriggerEvent> events;
  auto sub = adapter.subscribeTriggers([&](const MidiTriggerEvent& e) { events.push_back(e); });
  ASSERT_TRUE(run(adapter.getDevices()).size() == 2);
  ASSERT_TRUE(run(adapter.connect("24:0")));
  EXPECT_TRUE(adapter.isConnected());
  EXPECT_EQ(adapter.connectedDeviceId(), QString("24:0"));
  facility.packetStream.add(B({0xC3, 0x05}));
  facility.packetStream.add(B({0x90, 0x24, 0x10}));
  flush();
  ASSERT_EQ(events.size(), 2u);
  // The program change arrives with the filled-in value 127, so the adapter passes on what the
  // parser produced.
  EXPECT_EQ(events[0], (MidiTriggerEvent{MidiMessageType::programChange, 3, 5, 127}));
  EXPECT_EQ(events[1].toString(), "MidiTriggerEvent(Note ch:1 note:36 vel:16)");

  MidiTriggerEvent a{MidiMessageType::noteOn, 0, 36, 100}, b{MidiMessageType::noteOn, 0, 36, 20};
  // The hash leaves out the velocity: presses at 100 and 20 are unequal events but count as the
  // same trigger. The message type does take part, as the last check shows.
  EXPECT_EQ(a.dedupeHash(), b.dedupeHash());
  EXPECT_NE(a, b);
  EXPECT_NE(a.dedupeHash(), (MidiTriggerEvent{MidiMessageType::controlChange, 0, 36, 100}.dedupeHash()));

  adapter.disconnect();
  EXPECT_FALSE(adapter.connectedDeviceName());
  EXPECT_FALSE(adapter.connectedDeviceId());
  EXPECT_EQ((MidiDeviceInfo{"24:0", "Pad"}.toString()), "MidiDeviceInfo(Pad, 24:0)");
}

}  // namespace
