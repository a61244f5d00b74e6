// A failure the program foresees and has dealt with where it arose: the operator was told and
// what it interrupted was put back. One that escapes a detached task (spawnDetached) ends that
// task with an ordinary log line, never a crash record: a crash record means a crash.
#pragma once

#include <stdexcept>

namespace quorvel {

class ExpectedFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel
