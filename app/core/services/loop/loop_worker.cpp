#include "app/core/services/loop/loop_worker.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "engine/log.h"

namespace quorvel::loop {

namespace {
ByteView view(const QByteArray& b) {
  return ByteView(reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()));
}
}  // namespace

std::optional<GenerateResult> runGenerate(const GenerateRequest& request) {
  try {
    return MovExtender::generate(view(request.bytes), request.stripAudio, request.targetSeconds);
  } catch (const std::exception& e) {
    qv::Log::console(std::string("ExtendedLoop generate error: ") + e.what());
  } catch (...) {
    qv::Log::console("ExtendedLoop generate error: unknown");
  }
  return std::nullopt;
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

QCoro::Task<std::optional<GenerateResult>> generateInWorker(GenerateRequest request) {
  QFuture<std::optional<GenerateResult>> future = QtConcurrent::run([request]() { return runGenerate(request); });
  std::optional<GenerateResult> result = co_await future;
  co_return result;
}

QCoro::Task<bool> isFragmentedInWorker(QByteArray bytes) {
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
