// A real HTTP server on 127.0.0.1 (an ephemeral port) for the support services' tests: it
// answers from handlers the test sets, records every request, and can hold a request until the
// test releases it (for time limits).
#pragma once

#include <httplib.h>

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvtest {

class TestHttpServer {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string target;  // path and raw query, as sent
    httplib::Headers headers;
    httplib::MultipartFormDataMap files;
    std::string body;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestHttpServer() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::unique_lock lock(mutex_);
        seen_.push_back({req.method, req.path, req.target, req.headers, req.files, req.body});
        handler = handler_;
        released_.wait(lock, [this] { return !holdRequests_; });
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket listens from here on; connections wait in its queue until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a loop that has not started yet, so wait until it runs.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TestHttpServer() { stop(); }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Stops answering: later connections are refused.
  void stop() {
    release();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

  void answer(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // A JSON body with the given status.
  void answerJson(int status, std::string body) {
    answer([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // Requests wait inside the server until release().
  void hold() {
    std::lock_guard lock(mutex_);
    holdRequests_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holdRequests_ = false;
    }
    released_.notify_all();
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t requestCount() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

  // The query of a raw target as (key, decoded value) pairs in the order sent.
  static std::vector<std::pair<std::string, std::string>> queryOf(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> out;
    const size_t q = target.find('?');
    if (q == std::string::npos) return out;
    const QString query = QString::fromStdString(target.substr(q + 1));
    for (const QString& item : query.split('&', Qt::SkipEmptyParts)) {
      const QString key = item.section('=', 0, 0);
      const QString value = item.section('=', 1);
      out.emplace_back(QUrl::fromPercentEncoding(key.toUtf8()).toStdString(),
                       QUrl::fromPercentEncoding(value.toUtf8()).toStdString());
    }
    return out;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool holdRequests_ = false;
  Handler handler_;
  std::vector<Seen> seen_;
};

}  // namespace qvtest
