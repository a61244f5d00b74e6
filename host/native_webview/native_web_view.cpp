/*
 * Builds the scripts, file URLs and failure texts that web views use, with one random token per
 * process that marks a document as ready.
 */
#include "host/native_webview/native_web_view.h"

#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include "host/native_webview/web_view_relay.h"

namespace native_webview {

// The :where selector has zero specificity and the style goes in ahead of the head's own content,
// so a page rule such as body { margin: 20px } still wins.
const char* const kBackgroundScript =
    "document.addEventListener('DOMContentLoaded', function() {  var style = document.createElement('style');"
    "  style.textContent = ':where(html, body) { margin: 0; padding: 0; }';"
    "  var head = document.head || document.documentElement;  if (head) head.insertBefore(style, head.firstChild);});";

const char* const kLockdownScript =
    "document.addEventListener('DOMContentLoaded', function() {  var style = document.createElement('style');"
    "  style.textContent = '* { pointer-events: none !important; user-select: none !important; } html, body { "
    "overflow: hidden !important; }';  document.head.appendChild(style);});";

std::string ClockOffsetScript(int64_t offset_ms) { return "window.qvClockOffset = " + std::to_string(offset_ms) + ";"; }

std::string FileUrlForPath(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromUtf8(path.c_str())).toString(QUrl::FullyEncoded).toStdString();
}

// Made once, so every script built from it prints the same text; the random UUID keeps a page's
// own console message from matching it by chance.
const QString& DomReadyToken() {
  static const QString token = "quorvel-dom-ready:" + QUuid::createUuid().toString(QUuid::WithoutBraces);
  return token;
}

QString DomReadyScriptSource() { return "console.info('" + DomReadyToken() + "');"; }

std::string ProcessFailureText(int kind) {
  const char* name = kind == 0 ? "BROWSER" : kind == 1 ? "RENDER" : kind == 2 ? "RENDER_UNRESPONSIVE" : "OTHER";
  return std::string(name) + " (kind=" + std::to_string(kind) + ")";
}

}  // namespace native_webview
