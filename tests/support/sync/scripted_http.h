// A scripted HTTP server for the content import's tests: on the event loop, on 127.0.0.1 and a
// port the system picks; answers each request from a table by its target, streaming the body as
// the connection takes it (a pattern of bytes, or a given body) or trickling it a byte at a time,
// then closes or keeps the connection open; counts the requests and the body bytes it sent.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace synctest {

// How a scripted server answers one request: a status, whether it announces a length (and which),
// how many body bytes it sends, and whether it then closes the connection or keeps it open.
struct Answer {
  Answer() = default;
  Answer(int status, std::optional<int64_t> contentLength, int64_t bodyBytes, bool close = true, QByteArray body = {},
         QByteArray extraHeaders = {})
      : status(status),
        contentLength(contentLength),
        bodyBytes(bodyBytes),
        close(close),
        body(std::move(body)),
        extraHeaders(std::move(extraHeaders)) {}

  int status = 200;
  std::optional<int64_t> contentLength;  // none: no Content-Length, the body ends when it closes
  int64_t bodyBytes = 0;
  bool close = true;
  QByteArray body;          // sent as it is when not empty (bodyBytes is then its size)
  QByteArray extraHeaders;  // header lines, each ending in CRLF
  int trickleMs = 0;        // > 0: the body goes out one byte every this many ms
};

// An HTTP server on the event loop that answers each request by its path and query from a table,
// streaming the body as the connection takes it, and counts what it sent.
class ScriptedHttp {
 public:
  explicit ScriptedHttp(std::function<Answer(const QByteArray& target)> plan) : plan_(std::move(plan)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this]() {
      while (QTcpSocket* s = server_.nextPendingConnection()) accept(s);
    });
  }
  int port() const { return server_.serverPort(); }
  int64_t bodyBytesSent() const { return sent_; }
  int requests() const { return requests_; }
  // A byte of a body at a position, the same for every answer.
  static char byteAt(int64_t i) { return static_cast<char>((i * 131 + 7) & 0xff); }
  static QByteArray bodyPart(int64_t from, int64_t size) {
    QByteArray b(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (int64_t i = 0; i < size; ++i) b[static_cast<qsizetype>(i)] = byteAt(from + i);
    return b;
  }
  static QByteArray bodyOf(int64_t size) { return bodyPart(0, size); }

 private:
  struct Stream {
    Answer answer;
    int64_t at = 0;
    QByteArray request;
    bool answered = false;
  };

  void accept(QTcpSocket* s) {
    auto stream = std::make_shared<Stream>();
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, stream]() {
      stream->request += s->readAll();
      if (stream->answered || !stream->request.contains("\r\n\r\n")) return;
      stream->answered = true;
      ++requests_;
      const QByteArray target = stream->request.split(' ').value(1);
      stream->answer = plan_(target);
      if (!stream->answer.body.isEmpty()) stream->answer.bodyBytes = stream->answer.body.size();
      QByteArray head = "HTTP/1.1 " + QByteArray::number(stream->answer.status) + " X\r\n";
      if (stream->answer.contentLength)
        head += "Content-Length: " + QByteArray::number(*stream->answer.contentLength) + "\r\n";
      head += stream->answer.extraHeaders + "Connection: close\r\n\r\n";
      s->write(head);
      if (stream->answer.trickleMs > 0) {
        trickle(s, stream);
        return;
      }
      pump(s, stream);
    });
    QObject::connect(s, &QTcpSocket::bytesWritten, s, [this, s, stream]() {
      if (stream->answer.trickleMs <= 0) pump(s, stream);
    });
  }

  // One byte now and one every trickleMs after it, on a timer of the socket's own.
  void trickle(QTcpSocket* s, const std::shared_ptr<Stream>& st) {
    auto drip = [this, s, st]() {
      if (s->state() != QAbstractSocket::ConnectedState || st->at >= st->answer.bodyBytes) return;
      s->write(st->answer.body.isEmpty() ? bodyPart(st->at, 1)
                                         : st->answer.body.mid(static_cast<qsizetype>(st->at), 1));
      ++st->at;
      ++sent_;
    };
    drip();
    auto* timer = new QTimer(s);
    QObject::connect(timer, &QTimer::timeout, s, drip);
    timer->start(st->answer.trickleMs);
  }

  // Keeps about 256 KiB queued until the body is out, then closes or holds.
  void pump(QTcpSocket* s, const std::shared_ptr<Stream>& st) {
    while (s->state() == QAbstractSocket::ConnectedState && st->at < st->answer.bodyBytes &&
           s->bytesToWrite() < 256 * 1024) {
      const int64_t n = std::min<int64_t>(64 * 1024, st->answer.bodyBytes - st->at);
      const QByteArray block = st->answer.body.isEmpty()
                                   ? bodyPart(st->at, n)
                                   : st->answer.body.mid(static_cast<qsizetype>(st->at), static_cast<qsizetype>(n));
      s->write(block);
      st->at += n;
      sent_ += n;
    }
    if (st->at >= st->answer.bodyBytes && st->answer.close && s->bytesToWrite() == 0 &&
        s->state() == QAbstractSocket::ConnectedState) {
      s->disconnectFromHost();
    }
  }

  QTcpServer server_;
  std::function<Answer(const QByteArray&)> plan_;
  int64_t sent_ = 0;
  int requests_ = 0;
};

}  // namespace synctest
