// The graphics diagnostics as they land in the native log: the reset texts, the adapter and output
// snapshot once per run, the render adapter of a window and of the shared device, and whether the
// card that drives a window's screen is the one that renders it, as far as the system can tell.
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "host/native_log/gl_diagnostics.h"
#include "host/native_log/native_file_logger.h"
#include "support/qv_test.h"

namespace {

using namespace native_log;
using native_log::NativeFileLogger;

// The logger is one instance for the whole process, and the snapshot is written once per run, so
// both are reset around every test; otherwise the outcome would depend on which test ran first.
class GlDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    log.ResetForTesting();
    // A fixed local time of 14:05:09 on 2025-03-03 makes the log's path known in advance: folder
    // 2025-03-03, file 14-native.log. Building it as local time keeps that true in any time zone.
    // It is set before Initialize, so no line is written under the real clock.
    log.SetNowForTesting(
        [] { return QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9), Qt::LocalTime).toMSecsSinceEpoch(); });
    log.SetTraceSink([](const std::string&) {});
    log.Initialize(dir.path().toStdString());
    ResetTopologySnapshotForTesting();
  }
  // Runs before the members are destroyed, so the logger is reset while its temporary folder still
  // exists.
  void TearDown() override {
    log.ResetForTesting();
    log.SetTraceSink({});
    ResetTopologySnapshotForTesting();
  }
  // The log's lines without their time stamps: "INFO  [VIDEO] ...".
  std::vector<std::string> lines() {
    // The path follows from the fixed clock. A file that can't be opened gives an empty list,
    // which the callers' checks on content or size then report.
    QFile f(dir.path() + "/2025-03-03/14-native.log");
    std::vector<std::string> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& l : f.readAll().split('\n'))
      if (l.size() > 24) out.push_back(l.mid(24).toStdString());
    return out;
  }
  NativeFileLogger& log = NativeFileLogger::Instance();
  QTemporaryDir dir;
};

// Passing 0 for the ids stands for a driver that reports none; the memory size then becomes -1 as
// well.
GraphicsAdapter gpu(uint32_t vendor, uint32_t device) {
  GraphicsAdapter a;
  a.vendor = "Intel";
  a.renderer = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  a.version = "4.6 (Core Profile) Mesa 22.3.6";
  a.pciVendor = vendor;
  a.pciDevice = device;
  a.videoMemoryMb = vendor ? 3072 : -1;
  return a;
}

// Leaves the PCI ids at their defaults: what marks it as rendering on the processor is the
// software flag.
GraphicsAdapter llvmpipe() {
  GraphicsAdapter a;
  a.vendor = "Mesa";
  a.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
  a.version = "4.5 (Core Profile) Mesa 22.3.6";
  a.software = true;
  return a;
}

// Without a serial the output can be matched by its model only; an empty model stands for a screen
// with no monitor behind it.
GraphicsOutput monitor(std::string model, std::string serial = {}) {
  GraphicsOutput o;
  o.name = "HDMI-1";
  o.maker = "Dell Inc.";
  o.model = std::move(model);
  o.serial = std::move(serial);
  o.width = 1920;
  o.height = 1200;
  return o;
}

// A 128-byte EDID block naming the monitor (and its serial, when given).
std::string edid(const std::string& name, const std::string& serial = {}) {
  // Starts from zeros and fills in only the header and the text descriptors.
  std::string e(128, '\0');
  const char header[] = {0, '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', 0};
  // The length is given explicitly because the header itself begins and ends with a zero byte.
  e.replace(0, 8, header, 8);
  // Writes one 18-byte descriptor: the tag at byte 3 and 13 bytes of text from byte 5. The text
  // ends with a line break and is padded with spaces, so "DELL U2415" takes 10 + 1 bytes and 2
  // spaces. Longer text is cut to 13 to stay inside the descriptor.
  auto descriptor = [&](size_t offset, char tag, const std::string& text) {
    e[offset + 3] = tag;
    std::string padded = text + "\n";
    padded.resize(13, ' ');
    e.replace(offset + 5, 13, padded);
  };
  descriptor(54, '\xFC', name);
  // The next descriptor starts 18 bytes after the name's, at 54 + 18 = 72.
  if (!serial.empty()) descriptor(72, '\xFF', serial);
  return e;
}

}  // namespace

TEST(GraphicsResetNames, EveryResetStatusHasItsTextAndAnythingElseIsUnknown) {
  const struct {
    uint32_t status;
    const char* text;
  } cases[] = {
      {0, "GL_NO_ERROR - No error"},
      {0x8253, "GL_GUILTY_CONTEXT_RESET - GPU reset caused by this context"},
      {0x8254, "GL_INNOCENT_CONTEXT_RESET - GPU reset caused by another context"},
      {0x8255, "GL_UNKNOWN_CONTEXT_RESET - GPU reset of unknown cause"},
      {0x80004005, "Unknown error"},
      {0x0507, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GraphicsResetName(c.status), c.text) << std::hex << c.status;
}

TEST_F(GlDiagnostics, TheSnapshotIsWrittenOnceAndAScreenWithoutAMonitorNameHasNoEmptyBrackets) {
  GraphicsOutput virtualScreen;
  virtualScreen.name = "screen";
  virtualScreen.x = 1920;
  virtualScreen.width = 1280;
  virtualScreen.height = 720;
  virtualScreen.scale = 2.0;
  // Copied before the name and model are set, so it keeps the position, size and scale but has a
  // model without a maker: the brackets must then hold the model alone, with no leading space.
  GraphicsOutput modelOnly = virtualScreen;
  modelOnly.name = "DP-2";
  modelOnly.model = "LG HDR 4K";
  LogAdapterTopology(llvmpipe(), {monitor("DELL U2415"), virtualScreen, modelOnly});
  // A different adapter on purpose: if the second call wrote anything, its lines would show up in
  // the comparison below.
  LogAdapterTopology(gpu(0x8086, 0x5917), {monitor("DELL U2415")});
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "INFO  [VIDEO] --- GL adapter/output topology snapshot ---",
                         "INFO  [VIDEO] Adapter 0: llvmpipe (LLVM 15.0.6, 256 bits) [software] (GL vendor=Mesa, GL 4.5 "
                         "(Core Profile) Mesa 22.3.6)",
                         "INFO  [VIDEO]   Output 0.0: HDMI-1 (Dell Inc. DELL U2415) 1920x1200 at (0,0) scale=1.00",
                         "INFO  [VIDEO]   Output 0.1: screen 1280x720 at (1920,0) scale=2.00",
                         "INFO  [VIDEO]   Output 0.2: DP-2 (LG HDR 4K) 1280x720 at (1920,0) scale=2.00",
                         "INFO  [VIDEO] --- end of adapter/output topology ---",
                     }));
}

TEST_F(GlDiagnostics, TheSharedDeviceWritesTheSnapshotAndOnlyItsRenderAdapter) {
  // As the shared device does: no screen of its own. The test's screen is a virtual one.
  LogDeviceAdapter(gpu(0x8086, 0x5917), nullptr, "shared device (mirrored/spanned)");
  const auto l = lines();
  // How many output lines there are depends on the screens of the machine running the test, so
  // only the first line and the last two are compared in full.
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l.front(), "INFO  [VIDEO] --- GL adapter/output topology snapshot ---");
  EXPECT_EQ(l.back(),
            "INFO  [VIDEO] Render adapter for shared device (mirrored/spanned): Mesa Intel(R) UHD Graphics 620 (KBL "
            "GT2) (GL vendor=Intel, GL 4.6 (Core Profile) Mesa 22.3.6, VRAM=3072MB, Vendor=0x8086, Device=0x5917)");
  EXPECT_EQ(l[l.size() - 2], "INFO  [VIDEO] --- end of adapter/output topology ---");
  // An empty maker and an empty model joined by a space would leave exactly this text.
  for (const auto& line : l) EXPECT_EQ(line.find("( )"), std::string::npos) << line;
}

TEST_F(GlDiagnostics, TheOutputAdapterIsNamedOnlyWhereTheSystemCanTell) {
  const DrmCard intel{"card0", "i915", 0x8086, 0x5917};
  const DrmCard nvidia{"card1", "nvidia", 0x10de, 0x2504};
  const DrmConnector dell{"card0", "HDMI-A-1", "DELL U2415", "ABC123"};
  // Two questions are asked in turn. First, which card has the monitor: the model must match, a
  // serial must agree when both sides have one, and the match must be unique. Then, is that card
  // the renderer: by ids if the driver gives them, never for software rendering, and without ids
  // only if there is a single card. With two cards and no ids the line says unresolved, even
  // though the monitor was found on card0.
  const struct {
    const char* what;
    GraphicsAdapter adapter;
    GraphicsOutput output;
    DrmTopology drm;
    std::string line;
  } cases[] = {
      {"the renderer's ids are the card's",
       gpu(0x8086, 0x5917),
       monitor("DELL U2415", "ABC123"),
       {{intel, nvidia}, {dell}},
       "INFO  [VIDEO] Output adapter for A: card0 (i915, HDMI-A-1) (Vendor=0x8086, Device=0x5917) \xE2\x80\x94 "
       "matches render adapter"},
      {"rendered on another card",
       gpu(0x10de, 0x2504),
       monitor("DELL U2415"),
       {{intel, nvidia}, {dell}},
       "WARNING [VIDEO] Output adapter for A: card0 (i915, HDMI-A-1) (Vendor=0x8086, Device=0x5917) \xE2\x80\x94 "
       "MISMATCH with render adapter"},
      {"rendered by the processor",
       llvmpipe(),
       monitor("DELL U2415"),
       {{intel}, {dell}},
       "WARNING [VIDEO] Output adapter for A: card0 (i915, HDMI-A-1) (Vendor=0x8086, Device=0x5917) \xE2\x80\x94 "
       "MISMATCH with render adapter"},
      {"no ids from the driver, but the only card",
       gpu(0, 0),
       monitor("DELL U2415"),
       {{intel}, {dell}},
       "INFO  [VIDEO] Output adapter for A: card0 (i915, HDMI-A-1) (Vendor=0x8086, Device=0x5917) \xE2\x80\x94 "
       "matches render adapter"},
      {"no ids from the driver and two cards",
       gpu(0, 0),
       monitor("DELL U2415"),
       {{intel, nvidia}, {dell}},
       "WARNING [VIDEO] Output adapter for A: could not resolve via DRM"},
      {"a virtual screen (no monitor)",
       llvmpipe(),
       monitor(""),
       {{intel}, {dell}},
       "WARNING [VIDEO] Output adapter for A: could not resolve via DRM"},
      {"a monitor on no card (no kernel view)",
       gpu(0x8086, 0x5917),
       monitor("DELL U2415"),
       {},
       "WARNING [VIDEO] Output adapter for A: could not resolve via DRM"},
      {"another serial",
       gpu(0x8086, 0x5917),
       monitor("DELL U2415", "XYZ999"),
       {{intel}, {dell}},
       "WARNING [VIDEO] Output adapter for A: could not resolve via DRM"},
      {"the same monitor model on both cards",
       gpu(0x8086, 0x5917),
       monitor("DELL U2415"),
       {{intel, nvidia}, {dell, {"card1", "DP-1", "DELL U2415", ""}}},
       "WARNING [VIDEO] Output adapter for A: could not resolve via DRM"},
  };
  for (const auto& c : cases) {
    // Each case in a file of its own.
    QFile::remove(dir.path() + "/2025-03-03/14-native.log");
    // Opens the log again after its file was removed; writes through the old handle would go to a
    // file that no longer has a name, and lines() would find nothing.
    log.Initialize(dir.path().toStdString());
    // The topology is passed in, so the result doesn't depend on the cards of the machine running
    // the test.
    LogRenderAdapterForDisplay(c.adapter, &c.output, "A", c.drm);
    const auto l = lines();
    // Just the render line and the output line: this call writes no snapshot, unlike the one for
    // the shared device.
    ASSERT_EQ(l.size(), 2u) << c.what;
    // Searching from position 0 only makes this a test of the line's start; the details after the
    // renderer's name are left open.
    EXPECT_EQ(l[0].rfind("INFO  [VIDEO] Render adapter for A: " + c.adapter.renderer, 0), 0u) << c.what << ": " << l[0];
    EXPECT_EQ(l[1], c.line) << c.what;
  }
}

TEST_F(GlDiagnostics, TheKernelsViewNamesTheCardsAndTheMonitorsConnectedToThem) {
  namespace fs = std::filesystem;
  // Imitates the kernel's drm folder: card folders, connector folders named after their card, and
  // other entries that have to be passed over.
  const fs::path root = fs::path(dir.path().toStdString()) / "drm";
  // Creates the parent folders as needed. The stream is a temporary, so the file is closed and
  // complete when the statement ends.
  auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  write(root / "card0" / "device" / "vendor", "0x8086\n");
  write(root / "card0" / "device" / "device", "0x5917\n");
  fs::create_directories(root / "drivers" / "i915");
  // The driver's name is read from where this link points: the last part of the target, i915.
  fs::create_directory_symlink(root / "drivers" / "i915", root / "card0" / "device" / "driver");
  // The folder name splits at its first dash into the card, card0, and the connector, HDMI-A-1,
  // whose own dashes stay.
  write(root / "card0-HDMI-A-1" / "status", "connected\n");
  write(root / "card0-HDMI-A-1" / "edid", edid("DELL U2415", "ABC123"));
  // Has the same card prefix but nothing plugged in, so it must not be listed.
  write(root / "card0-DP-1" / "status", "disconnected\n");
  write(root / "card0-DP-1" / "edid", "");
  write(root / "card0-eDP-1" / "status", "connected\n");
  write(root / "card0-eDP-1" / "edid", std::string(16, '\x01'));  // not an EDID: nothing taken from it
  // Neither this render node nor the version file below is a card, so the count of cards must stay
  // at 1.
  write(root / "renderD128" / "dev", "226:128\n");
  write(root / "version", "drm 1.1.0 20060810\n");

  const DrmTopology drm = ReadDrmTopology(root.string());
  ASSERT_EQ(drm.cards.size(), 1u);
  EXPECT_EQ(drm.cards[0].name, "card0");
  EXPECT_EQ(drm.cards[0].driver, "i915");
  EXPECT_EQ(drm.cards[0].pciVendor, 0x8086u);
  EXPECT_EQ(drm.cards[0].pciDevice, 0x5917u);
  // HDMI-A-1 and eDP-1: an unreadable EDID costs a connector its model and serial, not its place
  // in the list.
  ASSERT_EQ(drm.connected.size(), 2u);
  // Looked up by name, so the test doesn't rely on the order in which the folder is read.
  const DrmConnector* hdmi = nullptr;
  for (const auto& c : drm.connected)
    if (c.name == "HDMI-A-1") hdmi = &c;
  ASSERT_NE(hdmi, nullptr);
  EXPECT_EQ(hdmi->card, "card0");
  EXPECT_EQ(hdmi->model, "DELL U2415");
  EXPECT_EQ(hdmi->serial, "ABC123");
  // A machine without the kernel's view (a container, a virtual X server) has neither.
  const DrmTopology none = ReadDrmTopology((root / "missing").string());
  EXPECT_TRUE(none.cards.empty());
  EXPECT_TRUE(none.connected.empty());
}
