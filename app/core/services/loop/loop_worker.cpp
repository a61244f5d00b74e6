/*
 * Wraps the operations of MovExtender so that a failure comes back as an empty optional or false,
 * with a console line, instead of an exception. The request's bytes are viewed in place and a
 * rewrite returns a LoopedFile; the generate forms then write it into a buffer in a second guarded
 * step, because writing can throw as well. The seam sample takes the same path with a target
 * derived from the source's own pass length. The two coroutine checks hand the synchronous form to
 * the thread pool and await its future.
 */
#include "app/core/services/loop/loop_worker.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "engine/log.h"

namespace quorvel::loop {

namespace {
ByteView view(const QByteArray& b) {
  return ByteView(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
}

// The video track's media header length in seconds (what one pass lasts); 0 when unknown.
double videoPassSeconds(ByteView bytes) {
  for (const Atom& moov : parseAtoms(bytes, 0, bytes.size())) {
    if (moov.type != fourcc("moov")) continue;
    for (const Atom& trak : moov.children) {
      if (trak.type != fourcc("trak") || trackHandler(trak) != fourcc("vide")) continue;
      const Atom* mdhd = trak.findPath({fourcc("mdia"), fourcc("mdhd")});
      if (!mdhd || mdhd->container) return 0;
      const ByteView p = mdhd->payload();
      // Version 1 stores the times in 64 bits, which moves the timescale from offset 12 to 20 and
      // the duration from 16 to 24. A timescale of 600 and a duration of 3000 make a pass of 5
      // seconds.
      const bool wide = !p.empty() && p[0] == 1;
      const double scale = readU32(p, wide ? 20 : 12);
      const double length = wide ? double(readU64(p, 24)) : double(readU32(p, 16));
      return scale > 0 ? length / scale : 0;
    }
  }
  return 0;
}

std::optional<LoopedFile> rewriteTo(const QByteArray& bytes, bool stripAudio, double targetSeconds) {
  try {
    return MovExtender::rewrite(view(bytes), stripAudio, targetSeconds);
  } catch (const std::exception& e) {
    qv::Log::console(std::string("ExtendedLoop generate error: ") + e.what());
  } catch (...) {
    qv::Log::console("ExtendedLoop generate error: unknown");
  }
  return std::nullopt;
}
}  // namespace

std::optional<LoopedFile> runRewrite(const GenerateRequest& request) {
  return rewriteTo(request.bytes, request.stripAudio, request.targetSeconds);
}

std::optional<LoopedFile> runRewriteSeamSample(const GenerateRequest& request) {
  double pass = 0;
  try {
    pass = videoPassSeconds(view(request.bytes));
  } catch (const std::exception& e) {
    qv::Log::console(std::string("ExtendedLoop seam sample error: ") + e.what());
  }
  // A failed parse leaves pass at 0 and ends here too. A pass of 4 seconds asks for 6 below, and
  // ceil(6 / 4) gives 2.
  if (!(pass > 0) || pass >= request.targetSeconds) return std::nullopt;
  // One and a half passes round up to two.
  std::optional<LoopedFile> result = rewriteTo(request.bytes, request.stripAudio, 1.5 * pass);
  // The movie header may already report 1.5 passes or more, as when another track is longer; then
  // no copy is made and there is no seam.
  if (result && result->isNotNeeded) return std::nullopt;
  return result;
}

namespace {
std::optional<GenerateResult> written(const std::optional<LoopedFile>& file) {
  if (!file) return std::nullopt;
  try {
    return file->written();
  } catch (const std::exception& e) {
    qv::Log::console(std::string("ExtendedLoop generate error: ") + e.what());
  }
  return std::nullopt;
}
}  // namespace

std::optional<GenerateResult> runGenerate(const GenerateRequest& request) { return written(runRewrite(request)); }

std::optional<GenerateResult> runGenerateSeamSample(const GenerateRequest& request) {
  return written(runRewriteSeamSample(request));
}

bool runIsFragmented(const QByteArray& bytes) {
  try {
    return MovExtender::isFragmentedMp4(view(bytes));
  } catch (const std::exception& e) {
    qv::Log::console(std::string("ExtendedLoop fragmented check error: ") + e.what());
  }
  return false;
}

bool runHasUncompressedAudio(const QByteArray& bytes) {
  try {
    return MovExtender::hasUncompressedAudio(view(bytes));
  } catch (const std::exception& e) {
    qv::Log::console(std::string("ExtendedLoop audio check error: ") + e.what());
  }
  return false;
}

QCoro::Task<bool> isFragmentedInWorker(QByteArray bytes) {
  // The lambda holds its own QByteArray, which shares the data by reference count, so the bytes
  // stay alive while the worker reads them.
  QFuture<bool> future = QtConcurrent::run([bytes]() { return runIsFragmented(bytes); });
  bool result = co_await future;
  co_return result;
}

QCoro::Task<bool> hasUncompressedAudioInWorker(QByteArray bytes) {
  QFuture<bool> future = QtConcurrent::run([bytes]() { return runHasUncompressedAudio(bytes); });
  bool result = co_await future;
  co_return result;
}

}  // namespace quorvel::loop
