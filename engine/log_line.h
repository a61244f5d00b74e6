// Text made fit for one line of a log file.
#pragma once

#include <string>
#include <string_view>

#include "engine/export.h"

namespace qv {

// A log line made safe to write as one line of a text file: control characters (C0, DEL, the
// C1 range U+0080..U+009F) become escapes (\n, \r, \t, \x00, \u0085) and bytes that are not UTF-8
// become \xNN, so that text from the network (a server's name, a file name in a manifest) can
// neither break a line, hide its rest behind a NUL nor steer a terminal. Every other character,
// letters of any script included, is kept as it is.
QV_ENGINE_API std::string logLineSafe(std::string_view text);

}  // namespace qv
