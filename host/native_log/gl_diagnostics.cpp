#include "host/native_log/gl_diagnostics.h"

#include <dlfcn.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QScreen>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "host/native_log/native_file_logger.h"

namespace native_log {

namespace {

constexpr const char* kCat = "VIDEO";

std::atomic<bool> g_snapshot_taken{false};

NativeFileLogger& Log() { return NativeFileLogger::Instance(); }

std::string GlString(QOpenGLContext* context, unsigned name) {
  const auto* s = reinterpret_cast<const char*>(context->functions()->glGetString(name));
  return s ? std::string(s) : std::string("(unknown)");
}

// Mesa tells the PCI ids and the video memory of a GLX context's renderer (GLX_MESA_query_renderer).
// Looked up at run time: the process links no GLX library itself, Qt's platform plug-in loads it.
void ReadGlxRenderer(GraphicsAdapter& adapter) {
  void* lib = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (!lib) lib = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!lib) return;
  using CurrentDisplay = void* (*)();
  using ExtensionsString = const char* (*)(void*, int);
  using GetProcAddress = void (*(*)(const unsigned char*))();
  using QueryRenderer = int (*)(int, unsigned int*);
  auto display = reinterpret_cast<CurrentDisplay>(dlsym(lib, "glXGetCurrentDisplay"));
  auto extensions = reinterpret_cast<ExtensionsString>(dlsym(lib, "glXQueryExtensionsString"));
  auto getProc = reinterpret_cast<GetProcAddress>(dlsym(lib, "glXGetProcAddressARB"));
  // No display: the current context is not a GLX one (EGL), and nothing is told.
  void* dpy = display ? display() : nullptr;
  const char* ext = dpy && extensions ? extensions(dpy, 0) : nullptr;
  if (ext && getProc && std::strstr(ext, "GLX_MESA_query_renderer")) {
    auto query = reinterpret_cast<QueryRenderer>(
        getProc(reinterpret_cast<const unsigned char*>("glXQueryCurrentRendererIntegerMESA")));
    unsigned int v = 0;
    // A software renderer answers all ones for the ids.
    if (query && query(0x8183 /* VENDOR_ID */, &v) && v != 0xFFFFFFFFu) adapter.pciVendor = v;
    if (query && query(0x8184 /* DEVICE_ID */, &v) && v != 0xFFFFFFFFu) adapter.pciDevice = v;
    if (query && query(0x8187 /* VIDEO_MEMORY, MB */, &v) && !adapter.software) adapter.videoMemoryMb = int(v);
  }
  dlclose(lib);
}

// "(GL vendor=..., GL ..., VRAM=...MB, Vendor=0x...., Device=0x....)", what is known of it.
std::string AdapterDetails(const GraphicsAdapter& a) {
  std::string out = "(GL vendor=" + a.vendor + ", GL " + a.version;
  char buf[64];
  if (a.videoMemoryMb >= 0) {
    std::snprintf(buf, sizeof buf, ", VRAM=%dMB", a.videoMemoryMb);
    out += buf;
  }
  if (a.pciVendor != 0) {
    std::snprintf(buf, sizeof buf, ", Vendor=0x%04x, Device=0x%04x", a.pciVendor, a.pciDevice);
    out += buf;
  }
  return out + ")";
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// " (maker model)" with what the monitor told; nothing for a screen that told nothing.
std::string MonitorText(const GraphicsOutput& o) {
  std::string text = Trimmed(o.maker);
  const std::string model = Trimmed(o.model);
  if (!model.empty()) text += (text.empty() ? "" : " ") + model;
  return text.empty() ? std::string() : " (" + text + ")";
}

// Monitor names and serials compared by their letters and digits: the toolkit and the kernel
// pass on the EDID's padding and line ends differently.
std::string Letters(const std::string& s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return Trimmed(s);
}

uint32_t ReadHex(const std::filesystem::path& path) {
  try {
    return static_cast<uint32_t>(std::stoul(ReadText(path), nullptr, 16));
  } catch (...) {
    return 0;
  }
}

// The monitor's name (display product name descriptor) and serial (its descriptor, else the
// number in the base block) from an EDID.
void ParseEdid(const std::string& edid, std::string* model, std::string* serial) {
  if (edid.size() < 128 || static_cast<uint8_t>(edid[0]) != 0x00 || static_cast<uint8_t>(edid[1]) != 0xFF) return;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(edid[i]); };
  const uint32_t number = byte(12) | byte(13) << 8 | byte(14) << 16 | uint32_t(byte(15)) << 24;
  if (number != 0) *serial = std::to_string(number);
  for (size_t offset = 54; offset < 126; offset += 18) {
    if (byte(offset) != 0 || byte(offset + 1) != 0 || byte(offset + 2) != 0) continue;
    std::string text = edid.substr(offset + 5, 13);
    text = text.substr(0, text.find('\n'));
    if (byte(offset + 3) == 0xFC) *model = Trimmed(text);
    if (byte(offset + 3) == 0xFF) *serial = Trimmed(text);
  }
}

// The card whose connected monitor is the screen's; null when none is, or monitors of its make
// sit on several cards.
const DrmCard* CardOf(const GraphicsOutput& output, const DrmTopology& drm, const DrmConnector** connector) {
  const std::string model = Letters(output.model);
  if (model.empty()) return nullptr;  // a virtual screen, or one whose monitor told nothing
  const std::string serial = Letters(output.serial);
  std::set<std::string> cards;
  for (const auto& c : drm.connected) {
    if (Letters(c.model) != model) continue;
    const std::string s = Letters(c.serial);
    if (!serial.empty() && !s.empty() && s != serial) continue;
    cards.insert(c.card);
    *connector = &c;
  }
  if (cards.size() != 1) return nullptr;
  for (const auto& card : drm.cards)
    if (card.name == *cards.begin()) return &card;
  return nullptr;
}

}  // namespace

const char* GraphicsResetName(uint32_t status) {
  switch (status) {
    case 0: return "GL_NO_ERROR - No error";
    case 0x8253: return "GL_GUILTY_CONTEXT_RESET - GPU reset caused by this context";
    case 0x8254: return "GL_INNOCENT_CONTEXT_RESET - GPU reset caused by another context";
    case 0x8255: return "GL_UNKNOWN_CONTEXT_RESET - GPU reset of unknown cause";
    default: return "Unknown error";
  }
}

bool IsSoftwareRenderer(const std::string& renderer) {
  const QString r = QString::fromStdString(renderer);
  return r.contains("llvmpipe", Qt::CaseInsensitive) || r.contains("softpipe", Qt::CaseInsensitive) ||
         r.contains("Software Rasterizer", Qt::CaseInsensitive);
}

GraphicsAdapter ReadAdapter(QOpenGLContext* context) {
  GraphicsAdapter a;
  if (!context) return a;
  a.vendor = GlString(context, GL_VENDOR);
  a.renderer = GlString(context, GL_RENDERER);
  a.version = GlString(context, GL_VERSION);
  a.software = IsSoftwareRenderer(a.renderer);
  ReadGlxRenderer(a);
  return a;
}

GraphicsOutput DescribeScreen(const QScreen& screen) {
  GraphicsOutput o;
  o.name = screen.name().toStdString();
  o.maker = screen.manufacturer().toStdString();
  o.model = screen.model().toStdString();
  o.serial = screen.serialNumber().toStdString();
  const QRect g = screen.geometry();
  o.x = g.x();
  o.y = g.y();
  o.width = g.width();
  o.height = g.height();
  o.scale = screen.devicePixelRatio();
  return o;
}

std::vector<GraphicsOutput> DescribeScreens() {
  std::vector<GraphicsOutput> out;
  for (const QScreen* s : QGuiApplication::screens()) out.push_back(DescribeScreen(*s));
  return out;
}

DrmTopology ReadDrmTopology(const std::string& root) {
  namespace fs = std::filesystem;
  DrmTopology drm;
  std::error_code ec;
  static const std::regex card("card[0-9]+");
  static const std::regex connector("(card[0-9]+)-(.+)");
  // A diagnostic never fails its caller: a tree that cannot be walked to its end gives what was
  // read so far.
  try {
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const std::string name = entry.path().filename().string();
      std::smatch m;
      if (std::regex_match(name, card)) {
        DrmCard c;
        c.name = name;
        c.pciVendor = ReadHex(entry.path() / "device" / "vendor");
        c.pciDevice = ReadHex(entry.path() / "device" / "device");
        c.driver = fs::read_symlink(entry.path() / "device" / "driver", ec).filename().string();
        drm.cards.push_back(std::move(c));
      } else if (std::regex_match(name, m, connector) && ReadText(entry.path() / "status") == "connected") {
        DrmConnector c;
        c.card = m[1];
        c.name = m[2];
        std::ifstream in(entry.path() / "edid", std::ios::binary);
        const std::string edid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ParseEdid(edid, &c.model, &c.serial);
        drm.connected.push_back(std::move(c));
      }
    }
  } catch (const std::exception&) {
  }
  return drm;
}

void LogAdapterTopology(const GraphicsAdapter& adapter, const std::vector<GraphicsOutput>& outputs) {
  if (g_snapshot_taken.exchange(true)) return;
  auto& log = Log();
  log.Info(kCat, "--- GL adapter/output topology snapshot ---");
  log.Info(kCat, "Adapter 0: %s%s %s", adapter.renderer.c_str(), adapter.software ? " [software]" : "",
           AdapterDetails(adapter).c_str());
  unsigned j = 0;
  for (const auto& o : outputs) {
    log.Info(kCat, "  Output 0.%u: %s%s %dx%d at (%d,%d) scale=%.2f", j++, o.name.c_str(), MonitorText(o).c_str(),
             o.width, o.height, o.x, o.y, o.scale);
  }
  log.Info(kCat, "--- end of adapter/output topology ---");
}

void LogRenderAdapterForDisplay(const GraphicsAdapter& adapter, const GraphicsOutput* output,
                                const std::string& context, const DrmTopology& drm) {
  const std::string name = context.empty() ? "(no context)" : context;
  auto& log = Log();
  log.Info(kCat, "Render adapter for %s: %s%s %s", name.c_str(), adapter.renderer.c_str(),
           adapter.software ? " [software]" : "", AdapterDetails(adapter).c_str());
  if (!output) return;
  const DrmConnector* connector = nullptr;
  const DrmCard* card = CardOf(*output, drm, &connector);
  // Same or not: the processor draws for a software renderer, so it is never the card's; a
  // hardware renderer is the card when the driver's PCI ids say so, or when the machine has no
  // other card.
  int same = -1;
  if (card && adapter.software) {
    same = 0;
  } else if (card && adapter.pciVendor != 0 && card->pciVendor != 0) {
    same = adapter.pciVendor == card->pciVendor && adapter.pciDevice == card->pciDevice;
  } else if (card && drm.cards.size() == 1) {
    same = 1;
  }
  if (same < 0) {
    log.Warning(kCat, "Output adapter for %s: could not resolve via DRM", name.c_str());
    return;
  }
  const std::string what =
      card->name + " (" + (card->driver.empty() ? "" : card->driver + ", ") + connector->name + ")";
  if (same) {
    log.Info(kCat, "Output adapter for %s: %s (Vendor=0x%04x, Device=0x%04x) \xE2\x80\x94 matches render adapter",
             name.c_str(), what.c_str(), card->pciVendor, card->pciDevice);
  } else {
    log.Warning(kCat,
                "Output adapter for %s: %s (Vendor=0x%04x, Device=0x%04x) \xE2\x80\x94 MISMATCH with render adapter",
                name.c_str(), what.c_str(), card->pciVendor, card->pciDevice);
  }
}

void LogDeviceAdapter(const GraphicsAdapter& adapter, const QScreen* screen, const std::string& context) {
  LogAdapterTopology(adapter, DescribeScreens());
  if (!screen) {
    LogRenderAdapterForDisplay(adapter, nullptr, context, {});
    return;
  }
  const GraphicsOutput output = DescribeScreen(*screen);
  LogRenderAdapterForDisplay(adapter, &output, context, ReadDrmTopology());
}

void ResetTopologySnapshotForTesting() { g_snapshot_taken = false; }

}  // namespace native_log
