#include "host/native_log/gl_diagnostics.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QScreen>
#include <atomic>

#include "host/native_log/native_file_logger.h"

namespace native_log {

namespace {

std::atomic<bool> g_snapshot_taken{false};

std::string GlString(QOpenGLContext* context, unsigned name) {
  if (!context) return "(no context)";
  const auto* s = reinterpret_cast<const char*>(context->functions()->glGetString(name));
  return s ? std::string(s) : std::string("(unknown)");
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

void LogAdapterTopology(QOpenGLContext* context) {
  if (g_snapshot_taken.exchange(true)) return;
  auto& log = native_live_window::NativeFileLogger::Instance();
  log.Info("VIDEO", "--- GL renderer/output topology snapshot ---");
  log.Info("VIDEO", "Renderer: %s / %s (GL %s)", GlString(context, GL_VENDOR).c_str(),
           GlString(context, GL_RENDERER).c_str(), GlString(context, GL_VERSION).c_str());
  int j = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->geometry();
    log.Info("VIDEO", "  Output %d: %s %dx%d at (%d,%d) dpr=%.2f", j++, s->name().toUtf8().constData(),
             qRound(g.width() * s->devicePixelRatio()), qRound(g.height() * s->devicePixelRatio()), g.x(), g.y(),
             s->devicePixelRatio());
  }
  log.Info("VIDEO", "--- end of adapter/output topology ---");
}

void LogRenderAdapterForDisplay(QOpenGLContext* context, QScreen* screen, const std::string& displayName) {
  if (!context) return;
  const std::string name = displayName.empty() ? "(no context)" : displayName;
  auto& log = native_live_window::NativeFileLogger::Instance();
  log.Info("VIDEO", "Render adapter for %s: %s (vendor=%s, GL %s)", name.c_str(),
           GlString(context, GL_RENDERER).c_str(), GlString(context, GL_VENDOR).c_str(),
           GlString(context, GL_VERSION).c_str());
  if (!screen) return;
  log.Info("VIDEO", "Output for %s: %s (%s %s)", name.c_str(), screen->name().toUtf8().constData(),
           screen->manufacturer().toUtf8().constData(), screen->model().toUtf8().constData());
}

void ResetTopologySnapshotForTesting() { g_snapshot_taken = false; }

}  // namespace native_log
