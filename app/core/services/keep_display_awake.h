// Keeps the screen saver and display power-off away while a presentation is live. acquire() and
// release() are idempotent: a second acquire holds one lock, a release without a lock does nothing.
#pragma once

namespace quorvel {

class KeepDisplayAwake {
 public:
  virtual ~KeepDisplayAwake() = default;
  virtual void acquire() = 0;
  virtual void release() = 0;
  // True between acquire() and release(), whether or not the desktop honoured the request.
  virtual bool isHeld() const = 0;
};

}  // namespace quorvel
