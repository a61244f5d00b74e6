/*
 * Talks to MIDI devices through the ALSA sequencer, using one client and one port that are opened
 * on first need. Incoming events arrive through a socket notifier and are split into setup
 * changes, from the system announce port, and packets from the connected device. Outgoing bytes
 * become events in a queue that is written directly and retried from a timer while buffers are
 * full. The connected address steers both directions: it filters input and is the destination of
 * output, so disconnecting also empties the queue.
 */
#include "app/features/midi/infrastructure/alsa_midi_facility.h"

#include <poll.h>

#include <cerrno>
#include <stdexcept>

#include "app/features/midi/infrastructure/midi_environment.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// Pause before retrying output the device's buffer could not take.
constexpr int64_t kOutputRetryMs = 2;

// Takes ALSA's negative error code and returns the exception for the caller to throw.
std::runtime_error alsaError(const char* what, int err) {
  return std::runtime_error(std::string(what) + ": " + snd_strerror(err));
}

// Reads the "client:port" form that listPorts writes, such as "20:0". Both numbers must lie in 0
// to 255 because the address stores them as unsigned chars; addr is untouched on failure.
bool parseId(const QString& id, snd_seq_addr_t& addr) {
  const auto parts = id.split(':');
  if (parts.size() != 2) return false;
  bool ok1 = false, ok2 = false;
  int c = parts[0].toInt(&ok1), p = parts[1].toInt(&ok2);
  if (!ok1 || !ok2 || c < 0 || c > 255 || p < 0 || p > 255) return false;
  addr.client = static_cast<unsigned char>(c);
  addr.port = static_cast<unsigned char>(p);
  return true;
}

}  // namespace

AlsaMidiFacility::AlsaMidiFacility() = default;

AlsaMidiFacility::~AlsaMidiFacility() {
  // The notifier watches a descriptor that belongs to the sequencer handle, so it goes before the
  // handle is closed.
  readNotifier_.reset();
  if (seq_) snd_seq_close(seq_);
}

// Members are set after both the client and the port exist, so a non-null seq_ implies a usable
// port and codec. After a failure the next call tries again, but the warning is logged once.
bool AlsaMidiFacility::ensureOpen() {
  if (seq_) return true;
  snd_seq_t* seq = nullptr;
  // Non-blocking mode makes reads and writes return -EAGAIN instead of stalling the event loop;
  // onReadable and the output code rely on it.
  int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (err < 0) {
    if (!openFailureLogged_) {
      openFailureLogged_ = true;
      qv::Log::warning(kMidiLogCategory,
                       QStringLiteral("MIDI sequencer not available: ") + QString::fromUtf8(snd_strerror(err)));
    }
    return false;
  }
  snd_seq_set_client_name(seq, "Quorvel");
  // The port only receives what this program connects to it; others neither see nor subscribe it.
  int port = snd_seq_create_simple_port(seq, "Quorvel",
                                        SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    if (!openFailureLogged_) {
      openFailureLogged_ = true;
      qv::Log::warning(kMidiLogCategory,
                       QStringLiteral("MIDI sequencer not available: ") + QString::fromUtf8(snd_strerror(port)));
    }
    snd_seq_close(seq);
    return false;
  }
  seq_ = seq;
  port_ = port;
  clientId_ = snd_seq_client_id(seq_);
  codec_ = std::make_unique<AlsaMidiCodec>();
  // Hot-plug notifications.
  snd_seq_connect_from(seq_, port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);

  int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
  // Holds at least one entry, so the vector is not empty even when ALSA reports no descriptors.
  std::vector<pollfd> fds(static_cast<size_t>(std::max(n, 1)));
  if (n > 0 && snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(n), POLLIN) > 0) {
    readNotifier_ = std::make_unique<QSocketNotifier>(fds[0].fd, QSocketNotifier::Read);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this]() { onReadable(); });
  }
  return true;
}

// Avoids doubling the client name: client "Pad" with port "Pad MIDI 1" gives "Pad MIDI 1", and so
// does port "MIDI 1". If one name is blank, the other is used alone.
QString AlsaMidiFacility::deviceName(const QString& clientName, const QString& portName) {
  const QString c = clientName.trimmed(), p = portName.trimmed();
  if (p.isEmpty()) return c;
  if (c.isEmpty() || p.startsWith(c)) return p;
  return c + ' ' + p;
}

// An empty result marks an announcement that onReadable ignores.
QString AlsaMidiFacility::announceEventName(int eventType) {
  switch (eventType) {
    case SND_SEQ_EVENT_CLIENT_START: return QStringLiteral("deviceFound");
    case SND_SEQ_EVENT_PORT_START: return QStringLiteral("deviceConnected");
    case SND_SEQ_EVENT_PORT_EXIT: return QStringLiteral("deviceDisconnected");
    case SND_SEQ_EVENT_CLIENT_EXIT: return QStringLiteral("deviceLost");
    default: return {};
  }
}

// Needs an open sequencer, which devices() ensures. Walks every client and each of its ports,
// leaving out the system client and this program's own.
std::vector<MidiFacilityDevice> AlsaMidiFacility::listPorts() {
  std::vector<MidiFacilityDevice> out;
  snd_seq_client_info_t* cinfo;
  snd_seq_port_info_t* pinfo;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  // The queries return the next number after the one set, so -1 starts at the first client, and
  // likewise at the first port below.
  snd_seq_client_info_set_client(cinfo, -1);
  while (snd_seq_query_next_client(seq_, cinfo) >= 0) {
    const int client = snd_seq_client_info_get_client(cinfo);
    if (client == SND_SEQ_CLIENT_SYSTEM || client == clientId_) continue;
    const QString clientName = QString::fromUtf8(snd_seq_client_info_get_name(cinfo));
    snd_seq_port_info_set_client(pinfo, client);
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(seq_, pinfo) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(pinfo);
      if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
      const bool readable = (caps & (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)) ==
                            (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
      const bool writable = (caps & (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)) ==
                            (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
      // One usable direction is enough; a direction counts when the port both has the capability
      // and allows subscription to it.
      if (!readable && !writable) continue;
      if (!(snd_seq_port_info_get_type(pinfo) & SND_SEQ_PORT_TYPE_MIDI_GENERIC)) continue;
      const int port = snd_seq_port_info_get_port(pinfo);
      out.push_back({QStringLiteral("%1:%2").arg(client).arg(port),
                     deviceName(clientName, QString::fromUtf8(snd_seq_port_info_get_name(pinfo)))});
    }
  }
  return out;
}

QCoro::Task<std::optional<std::vector<MidiFacilityDevice>>> AlsaMidiFacility::devices() {
  // An unavailable sequencer gives an empty list, not nullopt.
  if (!ensureOpen()) co_return std::vector<MidiFacilityDevice>{};
  co_return listPorts();
}

QCoro::Task<void> AlsaMidiFacility::connect(MidiFacilityDevice device) {
  if (!ensureOpen()) throw std::runtime_error("MIDI sequencer not available");
  snd_seq_addr_t addr;
  if (!parseId(device.id, addr)) throw std::runtime_error(("Invalid device: " + device.id).toStdString());
  snd_seq_port_info_t* pinfo;
  snd_seq_port_info_alloca(&pinfo);
  int err = snd_seq_get_any_port_info(seq_, addr.client, addr.port, pinfo);
  if (err < 0) throw alsaError("Device not available", err);
  const unsigned caps = snd_seq_port_info_get_capability(pinfo);
  // The id and the port are checked before this, so a bad id or a vanished device leaves the
  // existing connection in place. A failed subscription further down leaves none.
  if (connected_) disconnect({});
  if (caps & SND_SEQ_PORT_CAP_READ) {
    err = snd_seq_connect_from(seq_, port_, addr.client, addr.port);
    // -EBUSY means the subscription already exists, which serves just as well.
    if (err < 0 && err != -EBUSY) throw alsaError("Cannot receive from device", err);
  }
  connected_ = addr;
  // Output needs no subscription, because send addresses each event to the device itself.
  connectedWritable_ = (caps & SND_SEQ_PORT_CAP_WRITE) != 0;
  co_return;
}

// The argument is ignored: whichever device is connected is dropped. The result of the ALSA call
// is not checked, so the state is cleared even when the port has already gone.
void AlsaMidiFacility::disconnect(const MidiFacilityDevice&) {
  if (!connected_ || !seq_) return;
  snd_seq_disconnect_from(seq_, port_, connected_->client, connected_->port);
  connected_.reset();
  connectedWritable_ = false;
  // What was meant for the old device must not reach the next one.
  outQueue_.clear();
  retryTimer_.cancel();
}

// Throws when nothing is connected or the first write fails outright. A return without an
// exception means the bytes were sent, queued or not needed, not that the device has them.
void AlsaMidiFacility::send(const std::vector<uint8_t>& bytes) {
  if (!seq_ || !connected_) throw std::runtime_error("no device connected");
  if (!connectedWritable_) return;  // an input-only device has no LEDs to drive
  auto events = codec_->bytesToEvents(bytes);
  if (events.empty()) return;
  const bool wasIdle = outQueue_.empty();
  for (auto& ev : events) {
    snd_seq_ev_set_source(&ev.event, port_);
    snd_seq_ev_set_dest(&ev.event, connected_->client, connected_->port);
    // Direct delivery bypasses ALSA's scheduling queues, so the event goes out without a
    // timestamp.
    snd_seq_ev_set_direct(&ev.event);
    outQueue_.push_back(std::move(ev));
  }
  // Behind a waiting burst the new messages keep their place in the queue.
  if (!wasIdle) return;
  // The first write reports a failure to the caller; later ones run from the event loop.
  int err = snd_seq_event_output_direct(seq_, outQueue_.front().prepared());
  // A full buffer is no failure: the event stays at the front and flushOutput takes it up again.
  // Any other error discards the whole queue, including the rest of this buffer.
  if (err < 0 && err != -EAGAIN && err != -ENOMEM) {
    outQueue_.clear();
    throw alsaError("Cannot send", err);
  }
  if (err >= 0) outQueue_.pop_front();
  flushOutput();
}

// Writes from the front and removes an event after it was accepted, which keeps the order across
// retries. If the second of three events meets a full buffer, two remain and are tried again after
// 2 ms. Errors are logged, not thrown, since this also runs from the timer with no caller to catch
// them.
void AlsaMidiFacility::flushOutput() {
  while (!outQueue_.empty() && seq_) {
    int err = snd_seq_event_output_direct(seq_, outQueue_.front().prepared());
    if (err == -EAGAIN || err == -ENOMEM) {
      // The sequencer's pool or the device's buffer is full; it drains at the wire's pace, which
      // no descriptor reports, so try again shortly.
      scheduleRetry();
      return;
    }
    if (err < 0) {
      qv::Log::error(kMidiLogCategory,
                     QStringLiteral("Failed to send queued MIDI output: ") + QString::fromUtf8(snd_strerror(err)));
      outQueue_.clear();
      return;
    }
    outQueue_.pop_front();
  }
}

void AlsaMidiFacility::scheduleRetry() {
  // One pending retry is enough, as it flushes the whole queue.
  if (retryTimer_.isActive()) return;
  retryTimer_ = qv::Clock::instance().singleShot(kOutputRetryMs, [this]() { flushOutput(); });
}

void AlsaMidiFacility::onReadable() {
  if (!seq_) return;
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    int r = snd_seq_event_input(seq_, &ev);
    if (r == -EAGAIN || r == -ENOENT) break;
    if (r == -ENOSPC) continue;  // input overrun: events were lost in the kernel; read on
    // Other errors end this round; the notifier calls again when the descriptor is next readable.
    if (r < 0 || !ev) break;
    if (ev->source.client == SND_SEQ_CLIENT_SYSTEM && ev->source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
      const int who = ev->data.addr.client;
      const QString name = announceEventName(ev->type);
      // This program's own client and port also cause announcements, which are not device changes.
      if (!name.isEmpty() && who != clientId_) setupChanges_.add(name);
    } else if (connected_ && ev->source.client == connected_->client && ev->source.port == connected_->port) {
      auto bytes = codec_->eventToBytes(*ev);
      // Events that carry no MIDI bytes decode to nothing and are not passed on.
      if (!bytes.empty()) packets_.add(std::move(bytes));
    }
    // ALSA may have read several events into its own buffer, and those no longer make the
    // descriptor readable. The first call checks that buffer, the second also fetches from the
    // sequencer, so the loop ends when both are empty.
    if (snd_seq_event_input_pending(seq_, 0) <= 0 && snd_seq_event_input_pending(seq_, 1) <= 0) break;
  }
}

}  // namespace quorvel
