// A scripted secondary-window facility: windows it "creates" record their arguments, their calls
// and whether they were shown or closed; calls to the main window's channel are recorded. A test
// may hold window creation open (`holdCreation`) to see what happens while a window is starting.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/multi_window.h"
#include "engine/one_shot.h"

namespace qvtest {

struct FakeWindowController : qv::WindowController {
  std::string id, args;
  bool shown = false, closed = false;
  std::vector<std::pair<std::string, qv::Value>> calls;
  qv::MethodCallHandler handler;
  std::string windowId() const override { return id; }
  std::string arguments() const override { return args; }
  QCoro::Task<qv::MethodResponse> invokeMethod(std::string method, qv::Value arguments) override {
    calls.emplace_back(method, arguments);
    co_return qv::MethodResponse::success(qv::Value());
  }
  void setMethodHandler(qv::MethodCallHandler h) override { handler = std::move(h); }
  QCoro::Task<bool> show() override {
    shown = true;
    co_return true;
  }
  QCoro::Task<bool> hide() override {
    shown = false;
    co_return true;
  }
  QCoro::Task<bool> close() override {
    closed = true;
    shown = false;
    co_return true;
  }
  QCoro::Task<bool> setFrame(QRect, bool) override { co_return true; }
};

struct FakeMultiWindow : qv::MultiWindow {
  std::shared_ptr<FakeWindowController> self = std::make_shared<FakeWindowController>();
  std::vector<std::shared_ptr<FakeWindowController>> created;
  std::map<std::string, qv::MethodCallHandler> channels;
  std::vector<std::string> mainWindowCalls;
  // While set and not completed, createWindow waits for it.
  std::optional<qv::OneShot<>> holdCreation;

  std::shared_ptr<qv::WindowController> currentController() override { return self; }
  QCoro::Task<std::shared_ptr<qv::WindowController>> createWindow(std::string args, bool hidden) override {
    if (holdCreation) {
      qv::OneShot<> gate = *holdCreation;
      co_await gate;
    }
    auto w = std::make_shared<FakeWindowController>();
    w->id = std::to_string(created.size() + 1);
    w->args = args;
    w->shown = !hidden;
    created.push_back(w);
    co_return w;
  }
  std::vector<std::string> allWindowIds() const override { return {"0"}; }
  qv::Subscription onWindowsChanged(std::function<void()>) override { return {}; }
  void setChannelHandler(const std::string& channel, qv::MethodCallHandler h) override { channels[channel] = h; }
  QCoro::Task<qv::MethodResponse> invokeOnMainWindow(std::string, std::string method, qv::Value) override {
    mainWindowCalls.push_back(method);
    co_return qv::MethodResponse::success(qv::Value());
  }
  // The windows created and not closed.
  std::vector<std::shared_ptr<FakeWindowController>> open() const {
    std::vector<std::shared_ptr<FakeWindowController>> out;
    for (const auto& w : created)
      if (!w->closed) out.push_back(w);
    return out;
  }
};

}  // namespace qvtest
