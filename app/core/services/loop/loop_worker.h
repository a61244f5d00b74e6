// Entries of the loop rewrite for the service. Each runs one operation of MovExtender, catches
// every error (printing it as a debug line) and never throws; the checks also come as tasks run
// on a worker thread. The service runs the rewrites on its own workers, which write their files
// too, so the event loop is never blocked by a rewrite.
#pragma once

#include <QtCore/QByteArray>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/core/services/loop/mov_extender.h"

namespace quorvel::loop {

struct GenerateRequest {
  QByteArray bytes;
  double targetSeconds = kTargetSeconds;
  bool stripAudio = false;
};

// Synchronous forms (what the worker runs); never throw. The rewritten files point into
// `request.bytes`, which must outlive them; they are written as they are made (LoopedFile::writeTo).
std::optional<LoopedFile> runRewrite(const GenerateRequest& request);
// The same rewrite with two passes only: the first seam of the long copy, in a file small enough
// to be read at once (the seam check decodes it). None when the source has no video length or
// plays long enough already.
std::optional<LoopedFile> runRewriteSeamSample(const GenerateRequest& request);
// Both, written into a buffer.
std::optional<GenerateResult> runGenerate(const GenerateRequest& request);
std::optional<GenerateResult> runGenerateSeamSample(const GenerateRequest& request);
bool runIsFragmented(const QByteArray& bytes);
bool runHasUncompressedAudio(const QByteArray& bytes);

// The checks, each on a short-lived worker thread (the rewrites are run on workers by the
// service, which writes their files there too).
QCoro::Task<bool> isFragmentedInWorker(QByteArray bytes);
QCoro::Task<bool> hasUncompressedAudioInWorker(QByteArray bytes);

}  // namespace quorvel::loop
