// A long live run of the whole program and its memory: an interval schedule of video scenes
// (1080p30 clips), Go Live from the beginning, a cue (Right on the output window) every 2-3 s and
// an edit every 30 s (a clip dropped onto the editor's display box, as the operator drags one
// from a file manager: the selected scene's content changes), for --minutes minutes. Every minute
// the process's memory is sampled with the load average beside it:
//   - resident memory (VmRSS in /proc/self/status) and its anonymous part (/proc/self/smaps_rollup);
//   - the anonymous writable mappings by resident size (/proc/self/smaps), and how many of them
//     are malloc arena heaps (64 MiB-aligned reservations of 64 MiB);
//   - malloc's own view (mallinfo2: in use, free but held; malloc_info: the number of arenas);
//   - the threads, by name (/proc/self/task/*/comm).
// Resident memory when idle (main window only) is sampled before Go Live and after Stop, each
// after a settle; after the idle figure, the memory malloc_trim(0) gives back is printed too, with
// the time it took. During the settle after Stop the GUI thread's longest stall (the longest time
// between two runs of a 1 ms timer) is printed for every 10 s, and the resident memory by mapping
// (the file's path, or the kind of anonymous memory) that grew most from idle before to idle
// after.
// The summary: the lowest resident memory of each 5-minute block and the medians of the last 20
// minutes and of the 20 before (of the last and previous halves when shorter than 40 minutes);
// the goal is the later median within 10 % of the earlier one and idle after the run within
// 1.3x idle before. The program is the real one (data/app.so beside this executable).
//
// Build and run on an X display (xvfb-run for a headless machine):
//   cmake --build --preset ci --target bench_live_soak quorvel app
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1920x1080x24" build/ci/out/bench_live_soak
//       [--minutes N] [--out FILE] [--scenes N] [--size WxH] [--settle S] [--seed N] [--keep]
// --minutes (default 60) of live run; --out (default bench_live_soak.txt) gets the samples and the
// summary as well; --scenes (default 3) video scenes; --size the clips' size (default 1920x1080);
// --settle (default 30) seconds idle before each idle sample; --seed the cue spacing's seed;
// --keep leaves the per-user folders (with the program's logs) in place.
#include <gnu/libc-version.h>
#include <malloc.h>

#include <unistd.h>

#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench/live_run_support.h"
#include "host/shell/host_entry.h"

namespace {

using livebench::loadAverage;
using livebench::nowMs;
using livebench::outputWindow;
using livebench::pause;
using livebench::percentile;
using livebench::waitFor;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr unsigned long long kArenaHeap = 64ull << 20;  // a non-main malloc arena's heap

// Writes to stdout and to the table file.
class Out {
 public:
  explicit Out(const QString& path) : file_(std::fopen(qPrintable(path), "w")) {}
  ~Out() {
    if (file_) std::fclose(file_);
  }
  bool ok() const { return file_ != nullptr; }
  __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("%s\n", text);
    std::fflush(stdout);
    if (!file_) return;
    std::fprintf(file_, "%s\n", text);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

QByteArray readProc(const char* path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "Name:   1234 kB" in a /proc file, in MiB.
double procField(const QByteArray& text, const char* name) {
  const QRegularExpression re(QString("^%1:\\s+(\\d+) kB").arg(name), QRegularExpression::MultilineOption);
  const auto m = re.match(QString::fromLatin1(text));
  return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : -1;
}

// Anonymous writable mappings (no file: the heap, malloc arenas, thread stacks, the decoders' and
// the renderer's buffers) by resident size, and how many are arena heaps.
struct Mappings {
  int small = 0;   // under 1 MiB resident
  int medium = 0;  // 1-8 MiB
  int large = 0;   // 8-32 MiB
  int huge = 0;    // 32 MiB and more
  int arenaHeaps = 0;
  double arenaHeapsRssMb = 0;
};

Mappings anonymousMappings() {
  Mappings m;
  QFile f("/proc/self/smaps");
  if (!f.open(QIODevice::ReadOnly)) return m;
  const QList<QByteArray> lines = f.readAll().split('\n');
  struct Region {
    unsigned long long from = 0, to = 0;
    bool anonymous = false, writable = false;
    double rssKb = 0;
  };
  std::vector<Region> regions;
  for (const QByteArray& line : lines) {
    // A mapping's first line: "from-to perms offset dev inode [path]"; its fields follow as "Name: value".
    const int dash = line.indexOf('-');
    const int space = line.indexOf(' ');
    if (dash > 0 && space > dash && !line.left(space).contains(':')) {
      const QList<QByteArray> parts = line.simplified().split(' ');
      Region r;
      r.from = parts[0].left(dash).toULongLong(nullptr, 16);
      r.to = parts[0].mid(dash + 1).toULongLong(nullptr, 16);
      r.writable = parts.value(1).startsWith("rw");
      // No path, or an anonymous name ([heap], [anon:...]); not [stack] of the main thread alone.
      const QByteArray path = parts.size() > 5 ? parts[5] : QByteArray();
      r.anonymous = path.isEmpty() || path == "[heap]" || path.startsWith("[anon");
      regions.push_back(r);
    } else if (line.startsWith("Rss:") && !regions.empty()) {
      regions.back().rssKb = line.mid(4).trimmed().split(' ').value(0).toDouble();
    }
  }
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (!r.anonymous || !r.writable) continue;
    const double mb = r.rssKb / 1024.0;
    (mb < 1 ? m.small : mb < 8 ? m.medium : mb < 32 ? m.large : m.huge)++;
    // An arena heap: 64 MiB reserved at a 64 MiB boundary, its used part writable, the rest
    // (if any) the inaccessible mapping right after it.
    if (r.from % kArenaHeap != 0) continue;
    unsigned long long end = r.to;
    if (i + 1 < regions.size() && regions[i + 1].from == r.to && !regions[i + 1].writable) end = regions[i + 1].to;
    if (end - r.from == kArenaHeap) {
      ++m.arenaHeaps;
      m.arenaHeapsRssMb += mb;
    }
  }
  return m;
}

// Resident memory by mapping, in MiB: a file's path, "[heap]", "[stack]", "[anon: name]", or
// "[anon]" for the rest of the anonymous memory (malloc's arena heaps, thread stacks, buffers).
std::map<QByteArray, double> residentByMapping() {
  std::map<QByteArray, double> byName;
  QFile f("/proc/self/smaps");
  if (!f.open(QIODevice::ReadOnly)) return byName;
  QByteArray name;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const int dash = line.indexOf('-');
    const int space = line.indexOf(' ');
    if (dash > 0 && space > dash && !line.left(space).contains(':')) {
      const QList<QByteArray> parts = line.simplified().split(' ');
      name = parts.size() > 5 ? parts.mid(5).join(' ') : QByteArray("[anon]");
    } else if (line.startsWith("Rss:")) {
      byName[name] += line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
  }
  return byName;
}

// The mappings whose resident memory grew most from `before` to `after`.
void printGrowth(Out& out, const char* label, const std::map<QByteArray, double>& before,
                 const std::map<QByteArray, double>& after, size_t count) {
  std::vector<std::pair<double, QByteArray>> growth;
  double total = 0;
  for (const auto& [name, mb] : after) {
    const auto b = before.find(name);
    const double grew = mb - (b == before.end() ? 0.0 : b->second);
    growth.emplace_back(grew, name);
    total += grew;
  }
  for (const auto& [name, mb] : before)
    if (!after.count(name)) {
      growth.emplace_back(-mb, name);
      total -= mb;
    }
  std::sort(growth.begin(), growth.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  out.line("      resident memory by mapping, %s (all: %+.1f MB):", label, total);
  for (size_t i = 0; i < growth.size() && i < count; ++i)
    out.line("        %+7.1f MB  %s", growth[i].first, growth[i].second.constData());
}

// The number of malloc arenas (malloc_info lists one <heap> per arena).
int mallocArenas() {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* s = open_memstream(&buffer, &size);
  if (!s) return -1;
  malloc_info(0, s);
  std::fclose(s);
  const QByteArray xml(buffer, static_cast<qsizetype>(size));
  std::free(buffer);
  return static_cast<int>(xml.count("<heap nr="));
}

// Threads by name, the digits of a name taken out (decoder threads are numbered).
std::map<QString, int> threadsByName() {
  std::map<QString, int> names;
  const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  static const QRegularExpression digits("\\d+");
  for (const QString& t : tasks) {
    QFile f("/proc/self/task/" + t + "/comm");
    if (!f.open(QIODevice::ReadOnly)) continue;
    names[QString::fromUtf8(f.readAll().trimmed()).replace(digits, "#")]++;
  }
  return names;
}

// The process's processor time (user and system) in seconds, from /proc/self/stat.
double processorSeconds() {
  const QByteArray stat = readProc("/proc/self/stat");
  // The fields after the command name (which may hold spaces) start after its closing parenthesis.
  const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return (f.value(11).toDouble() + f.value(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Sample {
  double minute = 0;
  double rss = 0, anonymous = 0;
  double mallocInUse = 0, mallocFree = 0, mallocMapped = 0;
  int arenas = 0, threads = 0;
  Mappings mappings;
  double load = 0;
  double cpuSeconds = 0;  // the process's processor time so far (user and system)
  double cores = 0;       // processor time over wall time since the sample before
  int cues = 0, edits = 0;
};

Sample takeSample(double minute, int cues, int edits) {
  Sample s;
  s.minute = minute;
  s.rss = procField(readProc("/proc/self/status"), "VmRSS");
  s.anonymous = procField(readProc("/proc/self/smaps_rollup"), "Anonymous");
  const struct mallinfo2 mi = mallinfo2();
  s.mallocInUse = static_cast<double>(mi.uordblks) / kMiB;
  s.mallocFree = static_cast<double>(mi.fordblks) / kMiB;
  s.mallocMapped = static_cast<double>(mi.hblkhd) / kMiB;
  s.arenas = mallocArenas();
  s.mappings = anonymousMappings();
  for (const auto& [name, n] : threadsByName()) s.threads += n;
  s.load = loadAverage();
  s.cpuSeconds = processorSeconds();
  s.cues = cues;
  s.edits = edits;
  return s;
}

const char* kHeader =
    "  min    RSS MB  anon MB  malloc used / free / mmapped MB  arenas  heaps (RSS MB)  anon maps <1/1-8/8-32/32+ MB  "
    "threads  cores  load   cues edits";

void print(Out& out, const char* label, const Sample& s) {
  out.line("%5s %9.1f %8.1f  %11.1f / %6.1f / %7.1f  %6d  %5d (%6.1f)  %7d /%4d /%4d /%4d  %7d  %5.2f  %5.1f  %5d %5d",
           label, s.rss, s.anonymous, s.mallocInUse, s.mallocFree, s.mallocMapped, s.arenas, s.mappings.arenaHeaps,
           s.mappings.arenaHeapsRssMb, s.mappings.small, s.mappings.medium, s.mappings.large, s.mappings.huge,
           s.threads, s.cores, s.load, s.cues, s.edits);
}

void printThreads(Out& out) {
  QString list;
  for (const auto& [name, n] : threadsByName()) list += QString(" %1x%2").arg(name).arg(n);
  out.line("      threads:%s", qPrintable(list));
}

// The editor's box of the first display: a clip dropped onto it becomes the selected scene's
// content (as a file dragged from a file manager).
QWidget* displayBox() {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName().startsWith("box_") && QByteArray(w->metaObject()->className()).endsWith("DisplayBoxWidget"))
      return w;
  return nullptr;
}

bool dropClip(const QString& path) {
  QWidget* box = displayBox();
  if (!box) return false;
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path)});
  const QPoint at(box->width() / 2, box->height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(box, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(box, &drop);
  return true;
}

// The median resident memory of samples [from, to).
double medianRss(const std::vector<Sample>& samples, size_t from, size_t to) {
  std::vector<double> v;
  for (size_t i = from; i < to && i < samples.size(); ++i) v.push_back(samples[i].rss);
  return percentile(v, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60, scenes = 3, settleS = 30;
  unsigned seed = 1;
  bool keep = false;
  QString size = "1920x1080", outPath = "bench_live_soak.txt";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--keep") {
      keep = true;
    } else if (a == "--minutes" && more) {
      minutes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--scenes" && more) {
      scenes = std::clamp(std::atoi(argv[++i]), 2, 6);
    } else if (a == "--settle" && more) {
      settleS = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--seed" && more) {
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (a == "--size" && more) {
      size = argv[++i];
    } else if (a == "--out" && more) {
      outPath = argv[++i];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }

  QTemporaryDir root;
  livebench::useUserFoldersUnder(root.path());
  host::PrepareBeforeApplication();
  QApplication app(argc, argv);
  livebench::nameTheProgram();
  Out out(outPath);
  if (!out.ok()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(outPath));
    return 1;
  }

  // The scenes' clips and one more for the edits, each its own colour.
  const char* colours[] = {"r=0:b=200",  "r=200:b=0",   "r=200:b=200", "r=100:b=50",
                           "r=50:b=120", "r=150:b=150", "r=0:b=0"};
  std::vector<QString> clips;
  std::vector<std::pair<QString, QString>> store;
  for (int i = 0; i <= scenes; ++i) {
    clips.push_back(QString("%1/clip%2.mp4").arg(root.path()).arg(i));
    if (!livebench::makeVideo(clips.back(), size, colours[i])) {
      std::fprintf(stderr, "ffmpeg could not make the videos\n");
      return 1;
    }
    if (i < scenes) store.emplace_back(QString("scene%1").arg(i + 1), clips.back());
  }
  if (!livebench::writeStore(livebench::dataFolder(root.path()), store, true)) return 1;

  const auto window = livebench::openMainWindow();
  if (!window) return 1;
  const double startedAt = nowMs();
  out.line(
      "bench_live_soak: %d minutes, %d scenes of %s 30 fps clips, a cue every 2-3 s (seed %u), an edit every "
      "30 s; settle %d s; glibc %s; MALLOC_ARENA_MAX=%s",
      minutes, scenes, qPrintable(size), seed, settleS, gnu_get_libc_version(),
      std::getenv("MALLOC_ARENA_MAX") ? std::getenv("MALLOC_ARENA_MAX") : "(unset)");
  out.line("%s", kHeader);
  pause(settleS * 1000);
  const Sample idleBefore = takeSample(0, 0, 0);
  const std::map<QByteArray, double> mappingsBefore = residentByMapping();
  print(out, "idle", idleBefore);
  printThreads(out);

  if (!livebench::chooseGoLive("goLiveBeginning")) return 1;
  QQuickWindow* output = nullptr;
  if (!waitFor([&] { return (output = outputWindow()) != nullptr; }, 60000)) {
    std::fprintf(stderr, "no output window after Go Live\n");
    return 1;
  }
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> spacing(2000.0, 3000.0);
  const double liveAt = nowMs();
  const Sample liveStart = takeSample(0, 0, 0);
  const double endAt = liveAt + minutes * 60000.0;
  double nextCue = liveAt + spacing(random), nextEdit = liveAt + 30000.0, nextSample = liveAt + 60000.0;
  int cues = 0, edits = 0, failedEdits = 0;
  std::vector<Sample> samples;
  while (nowMs() < endAt) {
    pause(static_cast<int>(std::max(1.0, std::min({nextCue, nextEdit, nextSample}) - nowMs())));
    if (outputWindow() != output) {
      std::fprintf(stderr, "the output window went away after %d cues\n", cues);
      return 1;
    }
    const double now = nowMs();
    if (now >= nextCue) {
      QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
      QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
      ++cues;
      nextCue = now + spacing(random);
    }
    if (now >= nextEdit) {
      // The scenes' own clips and the extra one in turn.
      if (dropClip(clips[static_cast<size_t>(edits + 1) % clips.size()])) {
        ++edits;
      } else {
        ++failedEdits;
      }
      nextEdit += 30000.0;
    }
    if (now >= nextSample) {
      samples.push_back(takeSample((now - liveAt) / 60000.0, cues, edits));
      const Sample& before = samples.size() > 1 ? samples[samples.size() - 2] : liveStart;
      samples.back().cores =
          (samples.back().cpuSeconds - before.cpuSeconds) / ((samples.back().minute - before.minute) * 60.0);
      print(out, QString::number(samples.size()).toLatin1().constData(), samples.back());
      printThreads(out);
      nextSample += 60000.0;
    }
  }

  QCoreApplication::postEvent(output, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  if (!waitFor([] { return outputWindow() == nullptr; }, 30000)) {
    std::fprintf(stderr, "Escape did not end the live run\n");
    return 1;
  }
  // The settle after Stop, every 10 s: what the run leaves behind and how long it takes to go, and
  // the GUI thread's longest stall (a 1 ms timer's longest gap).
  double lastTick = nowMs(), longestStall = 0, settleLongestStall = 0;
  QTimer guiProbe;
  guiProbe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&guiProbe, &QTimer::timeout, [&] {
    const double now = nowMs();
    longestStall = std::max(longestStall, now - lastTick);
    lastTick = now;
  });
  guiProbe.start(1);
  for (int waited = 0; waited < settleS; waited += 10) {
    pause(std::min(10, settleS - waited) * 1000);
    const Sample s = takeSample((nowMs() - liveAt) / 60000.0, cues, edits);
    out.line(
        "      %3d s after Stop: RSS %.1f MB, malloc used %.1f / free %.1f / mmapped %.1f MB, threads %d; GUI thread "
        "longest stall %.1f ms",
        std::min(waited + 10, settleS), s.rss, s.mallocInUse, s.mallocFree, s.mallocMapped, s.threads, longestStall);
    if (waited > 0) settleLongestStall = std::max(settleLongestStall, longestStall);
    longestStall = 0;
  }
  guiProbe.stop();
  const Sample idleAfter = takeSample((nowMs() - liveAt) / 60000.0, cues, edits);
  const std::map<QByteArray, double> mappingsAfter = residentByMapping();
  print(out, "idle", idleAfter);
  printThreads(out);
  printGrowth(out, "idle before to idle after", mappingsBefore, mappingsAfter, 12);
  const double trimStart = nowMs();
  malloc_trim(0);
  const double trimMs = nowMs() - trimStart;
  const Sample trimmed = takeSample((nowMs() - liveAt) / 60000.0, cues, edits);
  print(out, "trim", trimmed);
  out.line("      malloc_trim(0) took %.1f ms", trimMs);
  printGrowth(out, "idle before to after malloc_trim(0)", mappingsBefore, residentByMapping(), 6);

  out.line("%s", "");
  out.line("cues %d, edits %d (%d could not be dropped), %.1f minutes from start to stop", cues, edits, failedEdits,
           (nowMs() - startedAt) / 60000.0);
  out.line("lowest resident memory per 5-minute block (load at that sample):");
  for (size_t from = 0; from < samples.size(); from += 5) {
    const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(from + 5, samples.size()));
    const auto low = std::min_element(begin, end, [](const Sample& a, const Sample& b) { return a.rss < b.rss; });
    out.line("  minutes %2zu-%2zu  %7.1f MB (load %.1f)", from + 1, from + 5, low->rss, low->load);
  }
  std::vector<double> loads;
  for (const Sample& s : samples) loads.push_back(s.load);
  // The last `span` samples (one a minute) against the `span` before them.
  const size_t span = std::min<size_t>(20, samples.size() / 2);
  const double earlier = medianRss(samples, samples.size() - 2 * span, samples.size() - span);
  const double later = medianRss(samples, samples.size() - span, samples.size());
  out.line(
      "median resident memory, minutes %zu-%zu: %.1f MB; minutes %zu-%zu: %.1f MB; later / earlier %.3f (goal <= "
      "1.10)",
      samples.size() - 2 * span + 1, samples.size() - span, earlier, samples.size() - span + 1, samples.size(), later,
      earlier > 0 ? later / earlier : 0.0);
  out.line("idle resident memory before %.1f MB, after %.1f MB: %.2fx (goal <= 1.3x); after malloc_trim(0) %.1f MB",
           idleBefore.rss, idleAfter.rss, idleBefore.rss > 0 ? idleAfter.rss / idleBefore.rss : 0.0, trimmed.rss);
  out.line("GUI thread's longest stall in the settle after Stop, from 10 s on: %.1f ms", settleLongestStall);
  out.line("load average at the samples: %.1f to %.1f (median %.1f)", percentile(loads, 0), percentile(loads, 1),
           percentile(loads, 0.5));
  // The program's own close sequence would end the process; the figures are out, so end here.
  if (keep) {
    out.line("per-user folders and logs kept in %s", qPrintable(root.path()));
    root.setAutoRemove(false);
  } else {
    root.remove();
  }
  std::_Exit(0);
}
