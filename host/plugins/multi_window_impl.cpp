#include "host/plugins/multi_window_impl.h"

namespace host {
namespace {

class LocalController : public qv::WindowController {
 public:
  std::string windowId() const override { return "0"; }
  std::string arguments() const override { return {}; }
  QCoro::Task<qv::MethodResponse> invokeMethod(std::string, qv::Value) override {
    co_return qv::MethodResponse::notImplemented();
  }
  void setMethodHandler(qv::MethodCallHandler h) override { handler_ = std::move(h); }
  QCoro::Task<bool> show() override { co_return false; }
  QCoro::Task<bool> hide() override { co_return false; }
  QCoro::Task<bool> close() override { co_return false; }
  QCoro::Task<bool> setFrame(QRect, bool) override { co_return false; }

 private:
  qv::MethodCallHandler handler_;
};

class SingleWindow : public qv::MultiWindow {
 public:
  std::shared_ptr<qv::WindowController> currentController() override { return self_; }
  QCoro::Task<std::shared_ptr<qv::WindowController>> createWindow(std::string, bool) override { co_return std::shared_ptr<qv::WindowController>(); }
  std::vector<std::string> allWindowIds() const override { return {"0"}; }
  qv::Subscription onWindowsChanged(std::function<void()>) override { return {}; }
  void setChannelHandler(const std::string&, qv::MethodCallHandler) override {}
  QCoro::Task<qv::MethodResponse> invokeOnMainWindow(std::string, std::string, qv::Value) override {
    co_return qv::MethodResponse::notImplemented();
  }

 private:
  std::shared_ptr<LocalController> self_ = std::make_shared<LocalController>();
};

}  // namespace

std::unique_ptr<qv::MultiWindow> CreateMultiWindow(qv::Engine&) { return std::make_unique<SingleWindow>(); }

}  // namespace host
