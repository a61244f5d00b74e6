#include "app/core/services/file_log_service.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtDebug>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <type_traits>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/crash_stack.h"
#include "engine/clock.h"
#include "engine/log_line.h"
#include "engine/paths.h"
#include "engine/whole_file.h"

namespace quorvel {

// ---------------------------------------------------------------------------------------------
// Crash state shared with the signal handler (plain atomics only)

namespace {
std::atomic<int> g_crashFd{-1};
std::atomic<long> g_utcOffsetSec{0};
std::atomic<bool> g_crashLogged{false};
// The open file ends inside a record (a write cut short by a full disk): the next record, the
// crash record too, starts with a line feed.
std::atomic<bool> g_lineOpen{false};

FileLogService*& instanceSlot() {
  static FileLogService* p = nullptr;
  return p;
}

std::string dateText(const QDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d", d.year(), d.month(), d.day());
  return buf;
}

QDateTime localAt(int64_t wallMs) { return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::LocalTime); }
}  // namespace

FileLogService& FileLogService::instance() {
  auto& slot = instanceSlot();
  if (!slot) {
    slot = new FileLogService();  // lives until the process ends
    // The main program's lines of the log port come here from now on; until initialize() they
    // go on to the debug output, as the port's own fallback would show them.
    qv::ProcessLogSink::instance().setWriter(qv::LogFile::program, slot);
  }
  return *slot;
}

void FileLogService::resetForTests() {
  auto& s = instance();
  std::lock_guard<std::recursive_mutex> guard(s.mutex_);
  s.closeFile();
  s.initialized_ = false;
  s.verbose_ = false;
  s.logsDir_.reset();
  g_crashLogged = false;
}

std::string FileLogService::formatLine(int64_t wallMs, LogLevel level, const std::string& category,
                                       const std::string& message, const LogData& data) {
  const QDateTime t = localAt(wallMs);
  const QDate d = t.date();
  const QTime tm = t.time();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d", d.year(), d.month(), d.day(), tm.hour(),
                tm.minute(), tm.second(), tm.msec());
  std::string lvl = logLevelName(level);
  if (lvl.size() < 5) lvl.append(5 - lvl.size(), ' ');
  std::string cat = "[" + category + "]";
  if (cat.size() < 12) cat.append(12 - cat.size(), ' ');
  std::string line = std::string(stamp) + " " + lvl + " " + cat + " " + message;
  if (!data.empty()) line += " " + data.toText();
  // Names and messages may carry text from the network: one record stays one line of plain text.
  return qv::logLineSafe(line);
}

void FileLogService::initialize() {
  if (initialized_) return;
  try {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const QString dir = qv::paths::logDir();
    logsDir_ = dir;
    if (const auto failed = qv::makeFolders(dir))
      throw std::runtime_error("cannot create " + dir.toStdString() + ": " + failed->text);
    const int64_t now = qv::Clock::instance().wallNowMs();
    cleanOldLogs(now);
    rotate(now);
    initialized_ = true;
  } catch (const std::exception& e) {
    qv::Log::console(std::string("FileLogService: Failed to initialize: ") + e.what());
    return;
  }
  info("STARTUP", "FileLogService initialized");
  info("STARTUP", "Log directory: " + logsDir_->toStdString());
  // The settings store opens before the log; a store it had to set aside is reported here.
  if (auto problem = PreferencesService::instance().takeOpenProblem()) warning("STARTUP", *problem);
}

void FileLogService::cleanOldLogs(int64_t wallMs) {
  if (!logsDir_) return;
  const QDateTime cutoff = localAt(wallMs).addSecs(-604800);
  QDir root(*logsDir_);
  if (!root.exists()) return;
  const QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QFileInfo& fi : entries) {
    const QStringList parts = fi.fileName().split('-');
    if (parts.size() != 3) continue;
    bool okY = false, okM = false, okD = false;
    const int y = parts[0].toInt(&okY);
    const int m = parts[1].toInt(&okM);
    const int d = parts[2].toInt(&okD);
    if (!okY || !okM || !okD) continue;
    // Out-of-range months and days roll over as calendar arithmetic does (2026-13-01 is 2027-01-01).
    const QDate date = QDate(y, 1, 1).addMonths(m - 1).addDays(d - 1);
    if (!date.isValid()) continue;
    if (QDateTime(date, QTime(0, 0), Qt::LocalTime) < cutoff) {
      if (QDir(fi.absoluteFilePath()).removeRecursively()) {
        qv::Log::console("FileLogService: Deleted old log folder: " + fi.fileName().toStdString());
      } else {
        qv::Log::console("FileLogService: Error cleaning old logs: cannot delete " + fi.fileName().toStdString());
      }
    }
  }
}

void FileLogService::closeFile() {
  if (fd_ >= 0) {
    g_crashFd = -1;
    ::fdatasync(fd_);
    ::close(fd_);
  }
  fd_ = -1;
  currentPath_.clear();
  currentDate_.clear();
  currentHour_ = -1;
  lineOpen_ = false;
  g_lineOpen = false;
}

void FileLogService::rotate(int64_t wallMs) {
  if (!logsDir_) return;
  const QDateTime t = localAt(wallMs);
  const std::string date = dateText(t.date());
  const int hour = t.time().hour();
  // An hour whose file could not be opened is not retried line by line: the next hour tries again.
  if (date == currentDate_ && hour == currentHour_) return;

  const int old = fd_;
  fd_ = -1;
  g_crashFd = -1;
  lineOpen_ = false;
  g_lineOpen = false;
  currentDate_ = date;
  currentHour_ = hour;
  currentPath_.clear();
  g_utcOffsetSec = t.offsetFromUtc();

  const QString dayDir = *logsDir_ + "/" + QString::fromStdString(date);
  char name[16];
  std::snprintf(name, sizeof name, "%02d.log", hour);
  const QString path = dayDir + "/" + name;
  // Made as every folder of the program is, each synced: after a clean-up this may be the first
  // to make the data folder again, and the store's writer then finds it there.
  if (qv::makeFolders(dayDir)) {
    qv::Log::console("FileLogService: failed to rotate log file: cannot create folder " + dayDir.toStdString());
  } else {
    // Whatever else stands at the hour's name (a FIFO would hold every line of the GUI thread once
    // its buffer filled, a link would lead the lines elsewhere) is replaced by a new file.
    int fd = qv::openForAppend(path);
    if (fd < 0) {
      qv::Log::console("FileLogService: failed to rotate log file: " + path.toStdString() + ": " +
                       std::strerror(errno));
    } else {
      fd_ = fd;
      currentPath_ = path;
      g_crashFd = fd;
      // An hour's file written before (by an earlier run) may end inside a cut-off record (read
      // and write: its last byte is read back).
      struct stat st {};
      char last = '\n';
      if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        lineOpen_ = true;
        g_lineOpen = true;
      }
    }
  }
  if (old >= 0) {
    ::fdatasync(old);
    ::close(old);
  }
}

void FileLogService::reopenIfRemoved() {
  // The logs folder was removed while the program runs (a clean-up, or the whole data folder):
  // the lines would go on into a file no one can open. The hour's file is made again.
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_nlink > 0) return;
  currentDate_.clear();
  currentHour_ = -1;
}

void FileLogService::log(LogLevel level, const std::string& category, const std::string& message, const LogData& data) {
  if (!initialized_) {
    qv::Log::console("[" + category + "] " + message);
    return;
  }
  try {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const int64_t now = qv::Clock::instance().wallNowMs();
    reopenIfRemoved();
    rotate(now);
    if (fd_ < 0) return;
    std::string line = formatLine(now, level, category, message, data) + "\n";
    if (lineOpen_) line.insert(line.begin(), '\n');
    // One append per line: a crash never leaves half a line from a buffer behind.
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      off += static_cast<size_t>(n);
    }
    // A record cut short (the disk filled) leaves the file inside it.
    if (off > 0) {
      lineOpen_ = line[off - 1] != '\n';
      g_lineOpen = lineOpen_;
    }
  } catch (...) {
    // Logging never raises to its caller.
  }
}

void FileLogService::info(const LogText& c, const LogText& m, const LogData& d) {
  log(LogLevel::info, c.text, m.text, d);
}
void FileLogService::warning(const LogText& c, const LogText& m, const LogData& d) {
  log(LogLevel::warning, c.text, m.text, d);
}
void FileLogService::error(const LogText& c, const LogText& m, const LogData& d) {
  log(LogLevel::error, c.text, m.text, d);
}
void FileLogService::debug(const LogText& c, const LogText& m, const LogData& d) {
  log(LogLevel::debug, c.text, m.text, d);
}
void FileLogService::verbose(const LogText& c, const LogText& m, const LogData& d) {
  if (verbose_) log(LogLevel::debug, c.text, m.text, d);
}

void FileLogService::write(LogLevel level, const std::string& category, const std::string& message,
                           const LogData& data) {
  if (level == LogLevel::verbose) {
    if (verbose_) log(LogLevel::debug, category, message, data);
    return;
  }
  log(level, category, message, data);
}

bool FileLogService::flush() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  if (fd_ < 0) return true;
  return ::fdatasync(fd_) == 0;
}

void FileLogService::deleteAllLogs() {
  std::lock_guard<std::recursive_mutex> guard(mutex_);
  closeFile();
  if (!logsDir_) return;
  QDir dir(*logsDir_);
  if (dir.exists() && !dir.removeRecursively()) {
    qv::Log::console("FileLogService: Error deleting logs: cannot delete " + logsDir_->toStdString());
  }
}

// ---------------------------------------------------------------------------------------------
// Crash logging

std::optional<std::string> FileLogService::currentStackTrace() {
  void* frames[64];
  const int n = crash::captureFrames(frames, 64);
  if (n <= 1) return std::nullopt;
  std::string out;
  char line[1536];
  for (int i = 1; i < n; ++i) {  // frame 0 is this function
    crash::describeFrame(i - 1, frames[i], true, line, sizeof line);
    out += line;
    out += '\n';
  }
  out.pop_back();
  return out;
}

namespace {
// A crash record is one line of the file: line breaks inside its values become " | ".
std::string oneLine(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') continue;
    if (s[i] == '\n') {
      out += " | ";
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

void FileLogService::logCrash(const std::string& error, const std::string& source,
                              const std::optional<std::string>& stack, const std::optional<std::string>& library,
                              const std::optional<std::string>& context) {
  try {
    LogData data{{"source", oneLine(source)}, {"error", oneLine(error)}};
    if (library) data.add("library", oneLine(*library));
    if (context) data.add("context", oneLine(*context));
    if (stack) data.add("stack", oneLine(*stack));
    this->error("CRASH", "Uncaught exception in the main program", data);
    flush();
  } catch (...) {
    // A crash while logging a crash is swallowed; the console line below still goes out.
  }
  const std::string line = "Quorvel CRASH [" + source + "]: " + error + "\n" + (stack ? *stack : "(no stack)") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

std::terminate_handler g_prevTerminate = nullptr;
QtMessageHandler g_prevMessageHandler = nullptr;
bool g_installed = false;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_prevActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void onTerminate() {
  std::string error = "std::terminate called without an active exception";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown exception";
    }
  }
  // The abort that follows must not write a second record for the same crash.
  g_crashLogged = true;
  FileLogService::instance().logCrash(error, "terminate", FileLogService::currentStackTrace());
  if (g_prevTerminate) g_prevTerminate();
  std::abort();
}

void onQtMessage(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (type == QtFatalMsg) {
    g_crashLogged = true;
    std::optional<std::string> library;
    if (ctx.category && std::strcmp(ctx.category, "default") != 0) library = ctx.category;
    std::string where = "null";
    if (ctx.file)
      where = std::string(ctx.file) + ":" + std::to_string(ctx.line) +
              (ctx.function ? std::string(" ") + ctx.function : "");
    FileLogService::instance().logCrash(msg.toStdString(), "qt_fatal", FileLogService::currentStackTrace(), library,
                                        where);
  }
  if (g_prevMessageHandler) {
    g_prevMessageHandler(type, ctx, msg);
  } else {
    const QString formatted = qFormatLogMessage(type, ctx, msg);
    std::fprintf(stderr, "%s\n", formatted.toLocal8Bit().constData());
  }
}

// ---- async-signal-safe helpers: no allocation, no locks, no stdio ----
size_t putStr(char* buf, size_t pos, size_t cap, const char* s) {
  while (*s && pos < cap) buf[pos++] = *s++;
  return pos;
}
size_t putNum(char* buf, size_t pos, size_t cap, long v, int width) {
  char tmp[24];
  int n = 0;
  bool neg = v < 0;
  unsigned long u = neg ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && n < 23);
  while (n < width && n < 23) tmp[n++] = '0';
  if (neg && pos < cap) buf[pos++] = '-';
  while (n > 0 && pos < cap) buf[pos++] = tmp[--n];
  return pos;
}
void writeFd(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    buf += n;
    len -= static_cast<size_t>(n);
  }
}
const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
  }
  return "signal";
}
// The time record clock_gettime fills (seconds and nanoseconds), taken from its signature.
template <typename T>
T* timeRecordOf(int (*)(clockid_t, T*));
using WallTime = std::remove_pointer_t<decltype(timeRecordOf(&::clock_gettime))>;

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long z, long& y, long& m, long& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// The record is built here and written with one write(): another thread's log line can never
// land inside it, and the whole record stays on one line of the file.
char g_signalRecord[32 * 1024];

void onFatalSignal(int sig, siginfo_t* info, void* uctx) {
  const int fd = g_crashFd.load();
  const bool alreadyLogged = g_crashLogged.exchange(true);
  if (!alreadyLogged) {
    void* frames[64];
    const int n = crash::captureFrames(frames, 64);
    // The crash starts at the interrupted instruction; before it come this handler and the
    // signal trampoline. That frame's address is the faulting instruction itself, every later
    // one a return address. Should the unwinder not reach it, the record names the interrupted
    // instruction alone; on a machine whose signal context is not read here, every frame after
    // this handler's.
    void* const interrupted = crash::interruptedAddress(uctx);
    const int found = crash::interruptedFrame(frames, n, interrupted);
    int first = 1, last = n;
    if (found >= 0) {
      first = found;
    } else if (interrupted) {
      frames[0] = interrupted;
      first = 0;
      last = 1;
    }
    auto describeCrashFrame = [&frames, first](int index, int i, char* out, size_t room) {
      return crash::describeFrame(index, frames[i], i != first, out, room);
    };
    char* buf = g_signalRecord;
    const size_t cap = sizeof g_signalRecord - 2;  // room for "}\n"
    size_t p = 0;
    if (fd >= 0) {
      if (g_lineOpen.load()) buf[p++] = '\n';
      WallTime now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      const long local = static_cast<long>(now.tv_sec) + g_utcOffsetSec.load();
      long days = local / 86400, secs = local % 86400;
      if (secs < 0) {
        secs += 86400;
        --days;
      }
      long y, mo, d;
      civilFromDays(days, y, mo, d);
      p = putNum(buf, p, cap, y, 1);
      p = putStr(buf, p, cap, "-");
      p = putNum(buf, p, cap, mo, 2);
      p = putStr(buf, p, cap, "-");
      p = putNum(buf, p, cap, d, 2);
      p = putStr(buf, p, cap, " ");
      p = putNum(buf, p, cap, secs / 3600, 2);
      p = putStr(buf, p, cap, ":");
      p = putNum(buf, p, cap, (secs / 60) % 60, 2);
      p = putStr(buf, p, cap, ":");
      p = putNum(buf, p, cap, secs % 60, 2);
      p = putStr(buf, p, cap, ".");
      p = putNum(buf, p, cap, now.tv_nsec / 1000000, 3);
      p = putStr(buf, p, cap, " ERROR [CRASH]      Uncaught exception in the main program {source: signal, error: ");
      p = putStr(buf, p, cap, signalName(sig));
      p = putStr(buf, p, cap, ", stack: ");
      for (int i = first; i < last; ++i) {
        if (i > first) p = putStr(buf, p, cap, " | ");
        if (p < cap) p += describeCrashFrame(i - first, i, buf + p, cap - p + 1);
        if (p > cap) p = cap;
      }
      buf[p++] = '}';
      buf[p++] = '\n';
      writeFd(fd, buf, p);
      ::fdatasync(fd);
    }
    // The console gets the same frames, one a line.
    p = 0;
    p = putStr(buf, p, cap, "Quorvel CRASH [signal]: ");
    p = putStr(buf, p, cap, signalName(sig));
    p = putStr(buf, p, cap, "\n");
    for (int i = first; i < last; ++i) {
      if (p < cap) p += describeCrashFrame(i - first, i, buf + p, cap - p + 1);
      if (p > cap) p = cap;
      p = putStr(buf, p, cap, "\n");
    }
    writeFd(2, buf, p);
  }
  // Hand over to whatever was installed before; the default action ends the process.
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (kFatalSignals[i] != sig) continue;
    const struct sigaction& prev = g_prevActions[i];
    ::sigaction(sig, &prev, nullptr);
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, uctx);
      return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      prev.sa_handler(sig);
      return;
    }
  }
  ::raise(sig);
}

}  // namespace

void FileLogService::installCrashHandlers() {
  if (g_installed) return;
  g_installed = true;
  // Loads the unwinder now: the first backtrace() may allocate, which a signal handler must not.
  void* warm[2];
  ::backtrace(warm, 2);
  Dl_info self{};
  ::dladdr(reinterpret_cast<void*>(&FileLogService::installCrashHandlers), &self);

  g_prevTerminate = std::set_terminate(onTerminate);
  g_prevMessageHandler = qInstallMessageHandler(onQtMessage);

  // Large enough for the handler: it demangles frame names on this stack.
  static char altStack[256 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  ::sigaltstack(&ss, nullptr);  // a stack overflow still gets its record
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kFatalSignals[i], &sa, &g_prevActions[i]);
  }
}

}  // namespace quorvel
