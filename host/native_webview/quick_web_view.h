// Web views on Qt WebEngine: a Qt Quick layer inside an output window's scene, and a widget child
// of the main window for the off-screen previews of the web view channel.
#pragma once

#include <memory>

#include "host/native_webview/native_web_view.h"

class QQuickItem;
class QWidget;

namespace native_webview {

// A page layer of an output window, stacked at `z` among the window's items.
std::unique_ptr<NativeWebView> CreateQuickWebView(QQuickItem* parent, double z);
// A web view child of `parent` (the engine view), kept out of sight by its owner.
std::unique_ptr<NativeWebView> CreateWidgetWebView(QWidget* parent);

}  // namespace native_webview
