// What live display control needs of network sync, sync stability, the display service, the live
// show director and the window manager, as plain functions the composition root fills at
// construction, so each can reach a service made later (network sync itself reads the live output)
// and be faked in tests. An empty function reads as "nothing there": not server, not client, no
// estimate, tolerance 15 ms, not demo mode, and calls that do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

struct LiveDisplayPorts {
  // Network sync roles and the calls going live makes.
  std::function<bool()> isServer;
  std::function<bool()> isClient;
  std::function<void()> resetSeekCompensation;
  std::function<void()> broadcastPlaying;
  std::function<std::optional<int64_t>()> estimatedServerPosition;
  // A client's Go Live started on the server's timeline (a held start) and plays.
  std::function<void()> startedOnServerTimeline;
  // Sync stability: the local tolerance and the local drift and correction figures.
  std::function<int()> localToleranceMs;
  std::function<void(int64_t driftMs)> recordLocalDrift;
  std::function<void(bool isLocal)> recordCorrection;
  // Gives the main window the keyboard focus back after live output closes.
  std::function<void()> focusMainWindow;
  // Demo mode has no fullscreen output: going live is refused.
  std::function<bool()> isDemoMode;
  // The output windows' own signals while live: a video reached its end on a display, and an
  // interval cue ("next", "prev" or a scene number); the live show director carries them out.
  std::function<void(const std::string& displayId)> onVideoLooped;
  std::function<void(const std::string& command)> onIntervalControl;
};

}  // namespace quorvel
