#include "app/core/sync/content_download.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "engine/messenger.h"
#include "engine/one_shot.h"

namespace quorvel {

// What the caller's coroutine and the transfer thread share. `done`, `onProgress` and `open`
// belong to the application's thread; the socket and the stop mark are guarded by the mutex, so
// that a cancel from the application's thread can shut the socket a read waits on.
struct ContentDownloadLink {
  ContentImportCancel cancel;
  qv::OneShot<ContentDownloadOutcome> done;
  std::function<void(int64_t)> onProgress;
  bool open = true;
  std::atomic<int64_t> bytes{0};
  std::atomic<bool> progressPosted{false};
  std::mutex mutex;
  int socket = -1;
  bool stop = false;

  void wake() {
    std::lock_guard lock(mutex);
    stop = true;
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
  }
  bool stopped() {
    std::lock_guard lock(mutex);
    return stop;
  }
};

size_t longestNameIn(const QByteArray& folder) {
  const long max = ::pathconf(folder.constData(), _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : kDefaultNameMax;
}

QByteArray cutOnCharacter(const QByteArray& utf8, qsizetype maxBytes) {
  qsizetype keep = std::min(utf8.size(), std::max<qsizetype>(maxBytes, 0));
  // A continuation byte (10xxxxxx) is no character's first byte.
  while (keep > 0 && keep < utf8.size() && (static_cast<unsigned char>(utf8[keep]) & 0xC0) == 0x80) --keep;
  return utf8.left(keep);
}

namespace {

using R = ContentImportFailureReason;

// Nothing arriving (or a connection not completing) for this long breaks a transfer.
constexpr int kIdleTimeoutMs = 60'000;
// One read takes up to this much: a fast link is read in few, large steps.
constexpr size_t kBufferBytes = 1u << 20;
// The status line and the headers of an answer.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// The body of a refusal is read up to this much (the connection is closed after it anyway).
constexpr int64_t kMaxRefusalBodyBytes = 64 * 1024;
// One write takes at most this much. Larger writes gain nothing, and on some systems a write of a
// megabyte into the page cache waits many times longer than sixteen writes of 64 KiB.
constexpr size_t kWriteSliceBytes = 64 * 1024;
// Written data is handed to the disk every this much, so the sync before the rename has little
// left to do.
constexpr int64_t kWritebackStepBytes = 16LL << 20;
// The window hears of a transfer's progress at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

struct Failed {
  R reason;
  QString error;
};
struct Cancelled {};

QString errnoText(int error) { return qt_error_string(error); }

[[noreturn]] void failWrite(int error) { throw Failed{writeFailureReason(error), errnoText(error)}; }

// The temporary name beside `fileName` (bytes as on disk): "." + the name + ".part-" + `tag` in
// hex, the name cut (on a character's first byte) so that the whole is at most `nameMax` bytes: a
// name the folder can hold is written under a temporary name it can hold too.
QByteArray partFileName(const QByteArray& fileName, uint32_t tag, size_t nameMax) {
  const QByteArray suffix = ".part-" + QByteArray::number(tag, 16);
  return "." + cutOnCharacter(fileName, static_cast<qsizetype>(nameMax) - 1 - suffix.size()) + suffix;
}

// The temporary file beside the destination: created exclusively (after a look at the free space),
// written, synced and renamed over the destination; removed whenever it is not committed.
class TempFile {
 public:
  explicit TempFile(const QString& destination) : destination_(QFile::encodeName(destination)) {}
  ~TempFile() { discard(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void create(int64_t expectedBytes) {
    const QFileInfo info(QFile::decodeName(destination_));
    folder_ = QFile::encodeName(info.absolutePath());
    const QByteArray fileName = QFile::encodeName(info.fileName());
    const size_t longest = longestNameIn(folder_);
    std::random_device random;
    for (int attempt = 0; attempt < 64; ++attempt) {
      path_ = folder_ + "/" + partFileName(fileName, random(), longest);
      fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) break;
      if (errno != EEXIST) {
        const int error = errno;
        path_.clear();
        failWrite(error);
      }
    }
    if (fd_ < 0) {
      path_.clear();
      throw Failed{R::writeFailed, "no free temporary name"};
    }
    // A disk that cannot hold the file says so now, not after gigabytes. Nothing is reserved:
    // the file grows as its bytes arrive, so a transfer that stalls or fails never holds more of
    // the disk than it has received.
    struct statvfs disk {};
    if (expectedBytes > 0 && ::fstatvfs(fd_, &disk) == 0) {
      const auto available = static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
      if (available < expectedBytes) {
        throw Failed{R::noSpace, errnoText(ENOSPC) + " (" + QString::number(expectedBytes) + " bytes listed, " +
                                     QString::number(available) + " free)"};
      }
    }
  }

  void write(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, std::min(size, kWriteSliceBytes));
      if (n < 0) {
        if (errno == EINTR) continue;
        failWrite(errno);
      }
      data += n;
      size -= static_cast<size_t>(n);
      written_ += n;
    }
    if (written_ - handedOn_ >= kWritebackStepBytes) {
      ::sync_file_range(fd_, handedOn_, written_ - handedOn_, SYNC_FILE_RANGE_WRITE);
      handedOn_ = written_;
    }
  }

  void commit() {
    if (::fsync(fd_) != 0) failWrite(errno);
    // A replaced file keeps its permissions.
    struct stat existing {};
    if (::stat(destination_.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      ::fchmod(fd_, existing.st_mode & 07777);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) failWrite(errno);
    if (::rename(path_.constData(), destination_.constData()) != 0) failWrite(errno);
    path_.clear();
    // The new name itself survives a power cut too.
    const int folder = ::open(folder_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }

  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.isEmpty()) ::unlink(path_.constData());
    path_.clear();
  }

 private:
  QByteArray destination_;
  QByteArray folder_;
  QByteArray path_;
  int fd_ = -1;
  int64_t written_ = 0;
  int64_t handedOn_ = 0;
};

// One TCP connection, registered with the link so that a cancel shuts it.
class Connection {
 public:
  explicit Connection(ContentDownloadLink& link) : link_(link) {}
  ~Connection() {
    std::lock_guard lock(link_.mutex);
    if (link_.socket >= 0) ::close(std::exchange(link_.socket, -1));
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void open(const QString& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (rc != 0) throw Failed{R::unreachable, QString::fromUtf8(::gai_strerror(rc))};
    int lastError = ECONNREFUSED;
    for (addrinfo* a = found; a; a = a->ai_next) {
      lastError = attempt(*a);
      if (lastError == 0) break;
    }
    ::freeaddrinfo(found);
    if (lastError == -1) throw Cancelled{};
    if (lastError != 0) throw Failed{R::unreachable, errnoText(lastError)};
  }

  void send(const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.constData() + at, static_cast<size_t>(bytes.size() - at), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (link_.stopped()) throw Cancelled{};
        throw Failed{errno == EAGAIN ? R::timedOut : R::connectionClosed, errnoText(errno)};
      }
      at += n;
    }
  }

  // Up to `size` bytes into `into`; 0 at the end of the connection.
  size_t read(char* into, size_t size) {
    while (true) {
      const ssize_t n = ::recv(fd_, into, size, 0);
      if (n > 0) return static_cast<size_t>(n);
      const int error = errno;
      if (link_.stopped()) throw Cancelled{};
      if (n == 0) return 0;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) throw Failed{R::timedOut, "nothing arrived for 60 s"};
      throw Failed{R::connectionClosed, errnoText(error)};
    }
  }

 private:
  // 0 when connected, -1 when stopped, else the errno of the failure.
  int attempt(const addrinfo& a) {
    const int fd = ::socket(a.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    {
      std::lock_guard lock(link_.mutex);
      if (link_.stop) {
        ::close(fd);
        return -1;
      }
      if (link_.socket >= 0) ::close(link_.socket);
      link_.socket = fd;
    }
    fd_ = fd;
    int error = 0;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
      error = errno;
      // Waited in short steps, so that a cancel is seen while the connection is still pending.
      for (int waited = 0; error == EINPROGRESS && waited < kIdleTimeoutMs; waited += 200) {
        if (link_.stopped()) return -1;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) > 0) {
          socklen_t len = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        }
      }
      if (error == EINPROGRESS) error = ETIMEDOUT;
    }
    if (error == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      timeval idle{kIdleTimeoutMs / 1000, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
    }
    return error;
  }

  ContentDownloadLink& link_;
  int fd_ = -1;
};

// Buffered reading from the connection: lines for the head and the chunk sizes, blocks for bodies.
class Reader {
 public:
  explicit Reader(Connection& connection) : connection_(connection), buffer_(kBufferBytes) {}

  size_t available() const { return end_ - begin_; }
  const char* data() const { return buffer_.data() + begin_; }
  void consume(size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Reads more; false at the end of the connection.
  bool fill() {
    if (end_ == buffer_.size() && begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buffer_.size()) throw Failed{R::badAnswer, "the answer holds a line too long to read"};
    const size_t n = connection_.read(buffer_.data() + end_, buffer_.size() - end_);
    end_ += n;
    return n > 0;
  }
  // One line without its CRLF (or LF); the end of the connection inside it is a broken connection.
  QByteArray line(size_t& budget) {
    while (true) {
      const char* start = data();
      const void* lf = std::memchr(start, '\n', available());
      if (lf) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(lf) - start);
        if (length + 1 > budget) throw Failed{R::badAnswer, "the answer's head is too long"};
        budget -= length + 1;
        QByteArray out(start, static_cast<qsizetype>(length));
        consume(length + 1);
        if (out.endsWith('\r')) out.chop(1);
        return out;
      }
      if (available() > budget) throw Failed{R::badAnswer, "the answer's head is too long"};
      if (!fill()) throw Failed{R::connectionClosed, "the connection ended inside the answer's head"};
    }
  }

 private:
  Connection& connection_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

struct Head {
  int status = 0;
  std::optional<int64_t> contentLength;
  bool chunked = false;
  QString unreadable;  // why a 200 answer's body cannot be taken as it is
};

// Status line and headers; interim answers (1xx) are passed over.
Head readHead(Reader& reader) {
  size_t budget = kMaxHeadBytes;
  while (true) {
    const QByteArray status = reader.line(budget);
    const QList<QByteArray> parts = status.split(' ');
    bool ok = false;
    const int code = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
    if (!status.startsWith("HTTP/1.") || !ok || code < 100 || code > 999) {
      throw Failed{R::badAnswer, "not an HTTP answer"};
    }
    Head head;
    head.status = code;
    while (true) {
      const QByteArray line = reader.line(budget);
      if (line.isEmpty()) break;
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      const QByteArray name = line.left(colon).trimmed().toLower();
      const QByteArray value = line.mid(colon + 1).trimmed().toLower();
      if (name == "content-length") {
        bool digits = !value.isEmpty() && value.size() <= 18;
        for (char c : value) digits = digits && c >= '0' && c <= '9';
        const int64_t length = digits ? value.toLongLong() : -1;
        if (length < 0 || (head.contentLength && *head.contentLength != length)) {
          head.unreadable = "Content-Length " + QString::fromLatin1(value);
        }
        head.contentLength = length;
      } else if (name == "transfer-encoding") {
        if (value == "chunked") {
          head.chunked = true;
        } else if (value != "identity") {
          head.unreadable = "Transfer-Encoding " + QString::fromLatin1(value);
        }
      } else if (name == "content-encoding" && !value.isEmpty() && value != "identity") {
        head.unreadable = "Content-Encoding " + QString::fromLatin1(value);
      }
    }
    if (head.chunked) head.contentLength.reset();  // the chunks decide
    if (code >= 200) return head;
  }
}

class Transfer {
 public:
  Transfer(const ContentDownloadJob& job, std::shared_ptr<ContentDownloadLink> link, ContentDownloadOutcome& out)
      : job_(job), shared_(std::move(link)), link_(*shared_), out_(out) {}

  void run() {
    if (link_.cancel.isCancelled()) throw Cancelled{};
    Connection connection(link_);
    connection.open(job_.url.host(), job_.url.port(80));
    QByteArray target = job_.url.path(QUrl::FullyEncoded).toLatin1();
    if (job_.url.hasQuery()) target += "?" + job_.url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = job_.url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = "[" + host + "]";  // an IPv6 address
    const QByteArray authority = host + ":" + QByteArray::number(job_.url.port(80));
    connection.send("GET " + target + " HTTP/1.1\r\nHost: " + authority +
                    "\r\nConnection: close\r\nAccept-Encoding: identity\r\n\r\n");
    Reader reader(connection);
    const Head head = readHead(reader);
    out_.statusCode = head.status;
    if (head.status != 200) {
      // Read a little of the refusal, so the server is not cut off mid-answer, then go.
      for (int64_t skipped = 0; skipped < kMaxRefusalBodyBytes;) {
        if (reader.available() == 0 && !reader.fill()) break;
        skipped += static_cast<int64_t>(reader.available());
        reader.consume(reader.available());
      }
      throw Failed{R::refused, "status " + QString::number(head.status)};
    }
    if (!head.unreadable.isEmpty()) throw Failed{R::badAnswer, head.unreadable};
    if (head.contentLength && *head.contentLength != job_.listedBytes) {
      throw Failed{*head.contentLength > job_.listedBytes ? R::longerThanListed : R::shorterThanListed,
                   "the server announced " + QString::number(*head.contentLength) + " bytes, the manifest lists " +
                       QString::number(job_.listedBytes)};
    }
    TempFile file(job_.destination);
    file_ = &file;
    file.create(job_.listedBytes);
    if (head.chunked) {
      readChunks(reader);
    } else {
      readBody(reader, head.contentLength);
    }
    if (received_ != job_.listedBytes) {
      throw Failed{R::shorterThanListed,
                   "received " + QString::number(received_) + " of " + QString::number(job_.listedBytes) + " bytes"};
    }
    const auto written = std::chrono::steady_clock::now();
    file.commit();
    file_ = nullptr;
    out_.syncMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - written).count();
  }

  int64_t received() const { return received_; }

 private:
  void readBody(Reader& reader, std::optional<int64_t> length) {
    while (!length || received_ < *length) {
      if (reader.available() == 0 && !reader.fill()) {
        if (length) {
          throw Failed{R::connectionClosed, "the connection ended after " + QString::number(received_) + " of " +
                                                QString::number(*length) + " bytes"};
        }
        return;
      }
      const size_t n =
          length ? static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(reader.available()), *length - received_))
                 : reader.available();
      deliver(reader.data(), n);
      reader.consume(n);
    }
  }

  void readChunks(Reader& reader) {
    size_t budget = kMaxHeadBytes;
    while (true) {
      QByteArray sizeLine = reader.line(budget);
      budget = kMaxHeadBytes;
      const qsizetype extension = sizeLine.indexOf(';');
      if (extension >= 0) sizeLine.truncate(extension);
      sizeLine = sizeLine.trimmed();
      bool ok = !sizeLine.isEmpty() && sizeLine.size() <= 15;
      const int64_t size = ok ? sizeLine.toLongLong(&ok, 16) : -1;
      if (!ok || size < 0) throw Failed{R::badAnswer, "a chunk size that does not read"};
      if (size == 0) {
        while (!reader.line(budget).isEmpty()) {
        }
        return;
      }
      for (int64_t left = size; left > 0;) {
        if (reader.available() == 0 && !reader.fill()) {
          throw Failed{R::connectionClosed, "the connection ended inside a chunk"};
        }
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(reader.available()), left));
        deliver(reader.data(), n);
        reader.consume(n);
        left -= static_cast<int64_t>(n);
      }
      if (!reader.line(budget).isEmpty()) throw Failed{R::badAnswer, "a chunk longer than its size"};
    }
  }

  void deliver(const char* data, size_t n) {
    if (received_ + static_cast<int64_t>(n) > job_.listedBytes) {
      throw Failed{R::longerThanListed,
                   "more than the " + QString::number(job_.listedBytes) + " bytes the manifest lists"};
    }
    file_->write(data, n);
    received_ += static_cast<int64_t>(n);
    link_.bytes.store(received_);
    postProgress();
    if (link_.cancel.isCancelled()) throw Cancelled{};
  }

  // The window hears of the first bytes at once, then at most every kProgressInterval and only
  // once it has taken the previous report. This paces what the window draws against the real
  // transfer (wall time on this thread), not anything the program schedules.
  void postProgress() {
    const auto now = std::chrono::steady_clock::now();
    if (reported_ && now - lastReport_ < kProgressInterval) return;
    if (link_.progressPosted.exchange(true)) return;
    reported_ = true;
    lastReport_ = now;
    qv::postToEventLoop([link = shared_]() {
      link->progressPosted.store(false);
      if (link->open && link->onProgress) link->onProgress(link->bytes.load());
    });
  }

  const ContentDownloadJob& job_;
  std::shared_ptr<ContentDownloadLink> shared_;
  ContentDownloadLink& link_;
  ContentDownloadOutcome& out_;
  TempFile* file_ = nullptr;
  int64_t received_ = 0;
  bool reported_ = false;
  std::chrono::steady_clock::time_point lastReport_;
};

// The thread's whole work: the transfer, then its outcome posted to the application's thread.
void runJob(ContentDownloadJob job, std::shared_ptr<ContentDownloadLink> link) {
  ContentDownloadOutcome out;
  Transfer transfer(job, link, out);
  try {
    transfer.run();
    out.kind = ContentDownloadOutcome::done;
  } catch (const Failed& f) {
    out.kind = link->stopped() ? ContentDownloadOutcome::cancelled : ContentDownloadOutcome::failed;
    out.reason = f.reason;
    out.error = f.error;
  } catch (const Cancelled&) {
    out.kind = ContentDownloadOutcome::cancelled;
  } catch (const std::exception& e) {
    out.kind = ContentDownloadOutcome::failed;
    out.reason = R::writeFailed;
    out.error = QString::fromUtf8(e.what());
  }
  out.bytes = transfer.received();
  qv::postToEventLoop([link, out]() {
    if (link->open) link->done.complete(out);
  });
}

}  // namespace

ContentImportFailureReason writeFailureReason(int error) {
  return error == ENOSPC || error == EDQUOT ? R::noSpace : R::writeFailed;
}

ContentDownloadThread::~ContentDownloadThread() {
  if (running_) {
    running_->open = false;  // a completion still on its way resumes nobody
    running_->wake();
  }
  if (thread_.joinable()) thread_.join();
}

QCoro::Task<ContentDownloadOutcome> ContentDownloadThread::download(ContentDownloadJob job, ContentImportCancel cancel,
                                                                    std::function<void(int64_t)> onProgress) {
  if (thread_.joinable()) thread_.join();
  auto link = std::make_shared<ContentDownloadLink>();
  link->cancel = cancel;
  link->onProgress = std::move(onProgress);
  running_ = link;
  cancel.setWake([link]() { link->wake(); });
  thread_ = std::thread(runJob, std::move(job), link);
  const qv::OneShot<ContentDownloadOutcome> done = link->done;
  ContentDownloadOutcome out = co_await done;
  cancel.setWake({});
  link->open = false;
  link->onProgress = nullptr;
  if (thread_.joinable()) thread_.join();
  running_.reset();
  co_return out;
}

}  // namespace quorvel
