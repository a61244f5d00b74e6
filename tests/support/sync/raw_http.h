// A raw HTTP client for the content server's tests over real TCP on loopback. A request goes out
// byte for byte as written (no client library normalises its target or its headers), from a
// loopback address of the test's choosing (all of 127.0.0.0/8 is loopback on Linux, so peers the
// server admitted and peers it never saw can be told apart), and the answer is read as it comes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <string>

namespace qvtest {

inline constexpr const char* kLoopbackHost = "127.0.0.1";

// A blocking TCP connection from `source` to 127.0.0.1:`port`; -1 when it fails.
inline int connectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kLoopbackHost, &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

struct RawAnswer {
  int status = 0;  // 0: no answer (no connection, or the connection closed without one)
  QByteArray head;
  QByteArray body;
  // A header's value (the name in any letter case); empty when absent.
  QByteArray header(const QByteArray& name) const {
    for (const QByteArray& line : head.split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) return line.mid(colon + 1).trimmed();
    }
    return {};
  }
};

struct RawRequest {
  std::string extraHeaders;  // header lines, each ending in "\r\n"
  qint64 keepBytes = 0;      // > 0: the connection closes after that many body bytes (a client walking away)
  const char* source = kLoopbackHost;
};

// One GET of `target` (sent as given), read to the end of the connection (or of `keepBytes`).
inline RawAnswer rawGet(int port, const std::string& target, const RawRequest& request = {}) {
  RawAnswer out;
  const int fd = connectFrom(request.source, port);
  if (fd < 0) return out;
  if (!sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + request.extraHeaders +
                       "Connection: close\r\n\r\n")) {
    ::close(fd);
    return out;
  }
  QByteArray all;
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, n);
    const qsizetype headEnd = all.indexOf("\r\n\r\n");
    if (request.keepBytes > 0 && headEnd >= 0 && all.size() - headEnd - 4 >= request.keepBytes) break;
  }
  ::close(fd);
  const qsizetype headEnd = all.indexOf("\r\n\r\n");
  if (all.startsWith("HTTP/1.1 ") && headEnd > 0) {
    out.status = all.mid(9, 3).toInt();
    out.head = all.left(headEnd);
    out.body = all.mid(headEnd + 4);
  }
  return out;
}

}  // namespace qvtest
