// The part of live display control that the Go Live orchestration drives: start and stop a
// fullscreen or controller-mode presentation and read whether one runs.
#pragma once

#include <QCoro/QCoroTask>

namespace quorvel {

class LiveDisplayControl {
 public:
  virtual ~LiveDisplayControl() = default;
  virtual QCoro::Task<void> goLive() = 0;
  virtual QCoro::Task<void> goLiveController() = 0;
  virtual QCoro::Task<void> stopLive() = 0;
  virtual QCoro::Task<void> stopControllerLive() = 0;
  virtual bool isLive() const = 0;
  virtual bool isControllerMode() const = 0;
};

}  // namespace quorvel
