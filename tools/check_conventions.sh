#!/usr/bin/env bash
# Checks the conventions in docs/conventions.md that a machine can check: every C++ file is
# formatted by .clang-format, no class declares a data member with a leading underscore, and no
# include points up the layers (services and providers never include a screen's code; the
# dialogs' folder includes no other feature; nothing below the composition root includes it).
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.cpp' '*.cc' 2>/dev/null)
if [ "${#files[@]}" -eq 0 ]; then
  echo "no source files found (not a git checkout?)" >&2
  exit 1
fi
if command -v clang-format >/dev/null; then
  if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/qv_format.$$; then
    echo "Files not formatted by .clang-format (run clang-format -i on them):"
    grep -oE '^[^:]+\.(h|hpp|cpp|cc):' /tmp/qv_format.$$ | sort -u
    status=1
  fi
  rm -f /tmp/qv_format.$$
else
  echo "clang-format not installed: formatting not checked" >&2
  status=1
fi
# A data member declared as `Type _name;`, `Type _name = ...;` or `Type _name{...};`.
members=$(grep -nE '^\s+[A-Za-z_:<>,\* &0-9]+[ *&]_[a-z][A-Za-z0-9]*(\s*\{[^}]*\}|\s*=\s*[^;(]*)?;' \
  $(printf '%s\n' "${files[@]}" | grep -E '\.(h|hpp)$') || true)
if [ -n "$members" ]; then
  echo "Data members must be written name_, not _name:"
  echo "$members"
  status=1
fi
# Dependencies point down: app/core and app/providers sit below the screens and dialogs, and all
# three below the composition root (the files directly in app/: app.cpp, app_services.cpp,
# main.cpp, qt_dialog_port.cpp, ...). An include of app/features from app/core or app/providers,
# or of a composition-root file from any of the three, turns the layering upside down. Untracked
# files count too, so a new file is caught before it is added.
sources=(--include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc')
upward=$(grep -rnE '^\s*#\s*include\s*"app/features/' "${sources[@]}" app/core app/providers || true)
if [ -n "$upward" ]; then
  echo "app/core and app/providers must not include app/features (dependencies point down):"
  echo "$upward"
  status=1
fi
# Inside app/features, app/features/dialogs holds the main window's own dialogs and the ports
# the other features' flows wait on: it sits below the other feature folders and includes none of
# them (a feature's own questions get a port in its own folder, as server_import's do). The one
# exception is the MIDI device's ports and values (app/features/midi/domain), which the
# preferences' MIDI section reads and which include nothing of features/ but themselves.
sideways=$(grep -rnE '^\s*#\s*include\s*"app/features/' "${sources[@]}" app/features/dialogs |
  grep -vE '#\s*include\s*"app/features/(dialogs|midi/domain)/' || true)
if [ -n "$sideways" ]; then
  echo "app/features/dialogs must not include another feature folder (the other features sit above it):"
  echo "$sideways"
  status=1
fi
root=$(grep -rnE '^\s*#\s*include\s*"app/[^/"]+"' "${sources[@]}" app/core app/providers app/features app/l10n || true)
if [ -n "$root" ]; then
  echo "app/core, app/providers, app/features and app/l10n must not include the composition root (files directly in app/):"
  echo "$root"
  status=1
fi
exit $status
