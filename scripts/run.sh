#!/usr/bin/env bash
# Installs what is needed, builds an optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release
cmake --build --preset release -j "$(nproc)"
if [ "$(id -u)" -eq 0 ]; then
  # Qt WebEngine refuses its sandbox as root; normal users keep it.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec ./build/release/out/quorvel "$@"
