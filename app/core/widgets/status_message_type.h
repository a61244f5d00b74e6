// The kind of a transient status message, which decides its colour and glyph in the status bar.
// Features that report an outcome to the status bar name it without depending on the bar.
#pragma once

namespace quorvel {

enum class StatusMessageType { info, success, warning, error };

}  // namespace quorvel
