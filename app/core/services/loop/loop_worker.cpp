#include "app/core/services/loop/loop_worker.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDebug>

#include <qcoro/qcorofuture.h>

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
    qDebug().noquote() << "ExtendedLoop generate error:" << e.what();
  } catch (...) {
    qDebug().noquote() << "ExtendedLoop generate error: unknown";
  }
  return std::nullopt;
}

bool runIsFragmented(const QByteArray& bytes) {
  try {
    return MovExtender::isFragmentedMp4(view(bytes));
  } catch (const std::exception& e) {
    qDebug().noquote() << "ExtendedLoop fragmented check error: " + QString::fromUtf8(e.what());
  }
  return false;
}

bool runHasUncompressedAudio(const QByteArray& bytes) {
  try {
    return MovExtender::hasUncompressedAudio(view(bytes));
  } catch (const std::exception& e) {
    qDebug().noquote() << "ExtendedLoop audio check error: " + QString::fromUtf8(e.what());
  }
  return false;
}

QCoro::Task<std::optional<GenerateResult>> generateInWorker(GenerateRequest request) {
  co_return co_await QtConcurrent::run([request]() { return runGenerate(request); });
}

QCoro::Task<bool> isFragmentedInWorker(QByteArray bytes) {
  co_return co_await QtConcurrent::run([bytes]() { return runIsFragmented(bytes); });
}

QCoro::Task<bool> hasUncompressedAudioInWorker(QByteArray bytes) {
  co_return co_await QtConcurrent::run([bytes]() { return runHasUncompressedAudio(bytes); });
}

}  // namespace quorvel::loop
