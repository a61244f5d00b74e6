#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors and runs the whole test suite headless
# (under Xvfb, with Mesa's software GL).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
cmake --preset ci
cmake --build --preset ci -j "$jobs"
export QTWEBENGINE_DISABLE_SANDBOX=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --preset ci -j "$jobs"
