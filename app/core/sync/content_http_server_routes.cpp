// The requests of the content server: `/manifest` (the schedule's content, built from the
// schedule the event loop hands over while the request waits suspended) and `/file?path=` (only
// the very files the latest manifest listed). The connections they arrive on are kept in
// content_http_server.cpp.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "app/core/sync/content_http_server_run.h"
#include "app/core/sync/sync_ports.h"
#include "engine/messenger.h"

namespace quorvel {

using namespace content_http;

namespace {

// How long a manifest request waits for the event loop to hand over the schedule.
constexpr auto kScheduleWait = std::chrono::seconds(10);

QString terminationText(MHD_RequestTerminationCode code) {
  switch (code) {
    case MHD_REQUEST_TERMINATED_COMPLETED_OK: return {};
    case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED: return "no progress within the time limit";
    case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN: return "server stopped";
    case MHD_REQUEST_TERMINATED_READ_ERROR:
    case MHD_REQUEST_TERMINATED_CLIENT_ABORT: return "client disconnected";
    default: return "transfer broken";
  }
}

}  // namespace

MHD_Result ContentHttpServer::Run::answer(MHD_Connection* c, unsigned status) {
  MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued = MHD_queue_response(c, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result ContentHttpServer::Run::onRequest(void* cls, MHD_Connection* c, const char* url, const char*, const char*,
                                             const char*, size_t* uploadSize, void** requestContext) {
  Run& run = *static_cast<Run*>(cls);
  auto* state = static_cast<RequestState*>(*requestContext);
  if (!state) {
    // The head is complete: the request is ours from here on.
    state = new RequestState();
    *requestContext = state;
    if (auto it = run.connections.find(c); it != run.connections.end()) it->second.headDone = true;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    state->client = addressText(info ? info->client_addr : nullptr);
    state->uriPath = QString::fromUtf8(url ? url : "");
    return run.route(c, *state);
  }
  if (state->suspended) {
    state->suspended = false;
    --run.suspended;
    return run.serveManifest(c, *state);
  }
  // The body of a request answered already is read and dropped.
  *uploadSize = 0;
  return MHD_YES;
}

MHD_Result ContentHttpServer::Run::route(MHD_Connection* c, RequestState& state) {
  try {
    // Routes compared exactly, whatever the method.
    if (state.uriPath == "/manifest") return awaitSchedule(c, state);
    if (state.uriPath == "/file") return serveFile(c, state);
    return answer(c, 404);
  } catch (const std::exception& e) {
    SyncLogPort::fileError(kCategory, "HTTP request error",
                           {{"path", state.uriPath}, {"error", QString::fromUtf8(e.what())}});
    state.kind = RequestState::Kind::other;
    return answer(c, 500);
  }
}

MHD_Result ContentHttpServer::Run::awaitSchedule(MHD_Connection* c, RequestState& state) {
  auto wait = std::make_shared<ScheduleWait>();
  wait->connection = c;
  wait->deadline = SteadyClock::now() + kScheduleWait;
  state.kind = RequestState::Kind::manifest;
  state.wait = wait;
  state.suspended = true;
  ++suspended;
  waits.push_back(wait);
  MHD_suspend_connection(c);
  qv::postToEventLoop([s = shared, wait]() {
    std::optional<CombinedSchedule> schedule;
    try {
      if (!s->stopping && s->provider) schedule = s->provider();
    } catch (const std::exception& e) {
      SyncLogPort::fileError(kCategory, "HTTP request error",
                             {{"path", "/manifest"}, {"error", QString::fromUtf8(e.what())}});
    }
    std::lock_guard<std::mutex> lock(wait->mutex);
    if (wait->resumed) return;  // timed out, or the server stopped
    wait->schedule = std::move(schedule);
    wait->resumed = true;
    MHD_resume_connection(wait->connection);
    // The library takes up a resumed connection on its next turn: that turn is now, not at the
    // loop's next tick (100 ms on).
    s->wake();
  });
  return MHD_YES;
}

MHD_Result ContentHttpServer::Run::serveManifest(MHD_Connection* c, RequestState& state) {
  std::optional<CombinedSchedule> schedule;
  {
    std::lock_guard<std::mutex> lock(state.wait->mutex);
    schedule = std::move(state.wait->schedule);
  }
  state.wait.reset();
  if (!schedule || shared->stopping) return answer(c, 503);
  try {
    BuiltContentManifest built = buildContentManifest(*schedule);
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->served = std::move(built.served);
    }
    const ContentManifest& m = built.manifest;
    const std::string body = m.toJson().dump();
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) throw std::runtime_error("out of memory");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json; charset=utf-8");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(c, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    SyncLogPort::fileInfo(kCategory, "Served manifest",
                          {{"client", state.client},
                           {"entries", static_cast<int>(m.entries.size())},
                           {"downloadable", static_cast<int>(m.downloadableFiles().size())}});
    return queued;
  } catch (const std::exception& e) {
    SyncLogPort::fileError(kCategory, "HTTP request error",
                           {{"path", state.uriPath}, {"error", QString::fromUtf8(e.what())}});
    return answer(c, 500);
  }
}

MHD_Result ContentHttpServer::Run::serveFile(MHD_Connection* c, RequestState& state) {
  const char* value = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "path");
  const std::string path = value ? value : "";
  if (path.empty()) return answer(c, 400);
  const QString key = QString::fromStdString(path);
  ServedFile listed;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    auto it = shared->served.find(key);
    if (it == shared->served.end()) return answer(c, 403);
    listed = it->second;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return answer(c, 404);
    throw std::runtime_error(errnoText(err).toStdString());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != listed.device ||
      static_cast<uint64_t>(st.st_ino) != listed.inode) {
    // Not the file the manifest examined (the path was replaced, or now leads elsewhere).
    ::close(fd);
    return answer(c, 403);
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  // The library owns (and closes) the descriptor from here on, and sends the whole file: a Range
  // header is not looked at.
  MHD_Response* response = MHD_create_response_from_fd64(size, fd);
  if (!response) {
    ::close(fd);
    throw std::runtime_error("out of memory");
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  state.kind = RequestState::Kind::file;
  state.fileName = lastPathComponent(key);
  state.fileSize = size;
  const MHD_Result queued = MHD_queue_response(c, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

void ContentHttpServer::Run::onCompleted(void*, MHD_Connection*, void** requestContext,
                                         MHD_RequestTerminationCode code) {
  auto* state = static_cast<RequestState*>(*requestContext);
  if (!state) return;
  *requestContext = nullptr;
  if (state->kind == RequestState::Kind::file) {
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
      SyncLogPort::fileInfo(kCategory, "Served file",
                            {{"client", state->client}, {"file", state->fileName}, {"size", state->fileSize}});
    } else {
      SyncLogPort::fileError(kCategory, "HTTP request error",
                             {{"path", state->uriPath}, {"error", terminationText(code)}});
    }
  }
  delete state;
}

}  // namespace quorvel
