#include "host/native_webview/native_webview_plugin.h"

namespace native_webview {

void NativeWebViewPlugin::RegisterWithRegistrar(qv::PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<NativeWebViewPlugin>());
}

}  // namespace native_webview
