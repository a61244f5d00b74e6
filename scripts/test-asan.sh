#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer (the asan preset, into build/asan)
# and runs the whole test suite headless with leak detection on. docs/coroutines.md lists what
# the sanitizer run needs and why. JOBS sets the parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}" CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
jobs="${JOBS:-$(nproc)}"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
export QTWEBENGINE_DISABLE_SANDBOX=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --preset asan -j "$jobs"
