// The web view channel "quorvel/native_webview": off-screen web views addressed by a caller's id
// ("default" when none), loaded, placed, captured as PNG and disposed. One instance per engine;
// ids are private to it. Everything runs on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "host/native_webview/native_web_view.h"

class QWidget;

namespace native_webview {

class NativeWebViewPlugin : public qv::Plugin {
 public:
  // Makes one web view for a parent window; null parent means there is no window.
  using WebViewFactory = std::function<std::unique_ptr<NativeWebView>(QWidget* parent)>;
  using ParentProvider = std::function<QWidget*()>;

  // Creates the plug-in, opens its channels and hands it to the registrar.
  static void RegisterWithRegistrar(qv::PluginRegistrar& registrar);

  NativeWebViewPlugin(qv::BinaryMessenger& messenger, ParentProvider parent, WebViewFactory factory = {});
  ~NativeWebViewPlugin() override;

  NativeWebView* GetWebView(const std::string& id) const;
  size_t size() const { return webviews_.size(); }

 private:
  using Result = std::unique_ptr<qv::MethodResult>;
  void HandleMethodCall(const qv::MethodCall& call, Result result);
  // The usable web view of the call's id, or answers "NOT_INITIALIZED" and returns null.
  NativeWebView* Usable(const std::string& id, Result& result);

  ParentProvider parent_;
  WebViewFactory factory_;
  qv::MethodChannel channel_;
  // Each entry carries a token; completions of a destroyed entry find their token expired.
  struct Entry {
    std::unique_ptr<NativeWebView> view;
    std::shared_ptr<int> token = std::make_shared<int>(0);
  };
  std::unordered_map<std::string, Entry> webviews_;
};

}  // namespace native_webview
