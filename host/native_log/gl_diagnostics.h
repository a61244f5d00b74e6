// Graphics diagnostics for the native log, under "VIDEO": which OpenGL implementation (the
// "adapter") renders each output window and the shared video device, what the screens (the
// "outputs") are, once per process, whether the graphics card that drives a window's screen is the
// one that renders it, and the texts of GPU reset statuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QOpenGLContext;
class QScreen;

namespace native_log {

// The text of a GL reset status (glGetGraphicsResetStatus), "Unknown error" for anything else:
// the one source of these texts for every lost-device line.
const char* GraphicsResetName(uint32_t status);

// Whether a GL_RENDERER string names a software rasteriser (Mesa's llvmpipe, softpipe, swrast).
bool IsSoftwareRenderer(const std::string& renderer);

// The GL implementation a context renders with.
struct GraphicsAdapter {
  std::string vendor;
  std::string renderer;
  std::string version;
  bool software = false;
  // The PCI ids and video memory, where the driver tells them (Mesa's GLX renderer query); 0 and
  // -1 when it does not.
  uint32_t pciVendor = 0;
  uint32_t pciDevice = 0;
  int videoMemoryMb = -1;
};
// Reads the adapter of `context`, which is current on this thread.
GraphicsAdapter ReadAdapter(QOpenGLContext* context);

// A screen as the process sees it; maker, model and serial come from its monitor (empty for a
// virtual screen). Geometry in Qt's logical pixels.
struct GraphicsOutput {
  std::string name;
  std::string maker;
  std::string model;
  std::string serial;
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
};
// GUI thread.
GraphicsOutput DescribeScreen(const QScreen& screen);
std::vector<GraphicsOutput> DescribeScreens();

// The kernel's view of the graphics cards and the monitors connected to them (/sys/class/drm).
struct DrmCard {
  std::string name;    // "card0"
  std::string driver;  // "i915", "amdgpu" ... ("" when unknown)
  uint32_t pciVendor = 0;
  uint32_t pciDevice = 0;
};
struct DrmConnector {
  std::string card;   // the card's name
  std::string name;   // "HDMI-A-1"
  std::string model;  // the monitor's name and serial, from its EDID
  std::string serial;
};
struct DrmTopology {
  std::vector<DrmCard> cards;
  std::vector<DrmConnector> connected;  // connectors with a monitor connected
};
DrmTopology ReadDrmTopology(const std::string& root = "/sys/class/drm");

// First call per process: the adapter and every output, between two marker lines. Later calls
// write nothing.
void LogAdapterTopology(const GraphicsAdapter& adapter, const std::vector<GraphicsOutput>& outputs);
// The adapter that renders for `context` ("(no context)" when empty) and, given the screen it
// shows on, the card that drives that screen: "matches render adapter", "MISMATCH with render
// adapter", or "could not resolve via DRM" where the system cannot tell honestly (a virtual screen,
// a monitor found on no card or on several, a hardware renderer whose PCI ids the driver keeps to
// itself while the machine has several cards).
void LogRenderAdapterForDisplay(const GraphicsAdapter& adapter, const GraphicsOutput* output,
                                const std::string& context, const DrmTopology& drm);
// Both, as a window or the shared device does once its graphics started. GUI thread (it reads the
// screens). `screen` may be null (the shared device shows on no screen of its own).
void LogDeviceAdapter(const GraphicsAdapter& adapter, const QScreen* screen, const std::string& context);

// For tests: lets the next LogAdapterTopology write its snapshot again.
void ResetTopologySnapshotForTesting();

}  // namespace native_log
