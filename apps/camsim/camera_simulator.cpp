/*
 * Runs the simulated camera's network side. start() opens two eventfds, loads an optional live
 * file, binds the TCP listener and an optional search responder, then starts the accept thread
 * and, when asked, a thread that encodes the recordings ahead of time. The accept thread polls the
 * stop eventfd, the wake eventfd and the listener, and puts each accepted connection into
 * connections_ under mutex_ with its own serving thread. That thread reads requests, takes a
 * queued script and dispatches to the live, playback, audio or command endpoint. The accept thread
 * also joins finished connections and carries out reboots, and the public calls read or change
 * Impl's shared state under mutex_.
 */
#include "apps/camsim/camera_simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "apps/camsim/camera_simulator_impl.h"
#include "apps/camsim/h264_file_source.h"
#include "apps/camsim/stream_frame.h"

// Listening, accepting and reaping connections, the reboot, the dispatch of
// each request to its endpoint, and the public calls. The endpoints
// themselves live one group per file (see camera_simulator_impl.h).

namespace lumvara::camsim {
namespace {

// These two CGIs end the request loop with a streaming endpoint; any other CGI goes to
// serveCommand.
constexpr char kLiveCgi[] = "livestream.cgi";
constexpr char kAudioCgi[] = "audiostream.cgi";
// A livestream.cgi request with this streamid is served as SD playback, not live video.
constexpr int kPlaybackStreamId = 4;
// A new connection gets this long to send its first request head; later command requests on it
// wait without limit.
constexpr int kFirstRequestTimeoutMs = 10000;

int8_t HostZone() {
  // Frames carry the zone as "UTC minus local" in hours.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is local minus UTC in seconds, so it is negated: a host at UTC+2 has 7200, giving
  // -2; integer division truncates a half-hour zone toward zero (19800 gives -5).
  return static_cast<int8_t>(-local.tm_gmtoff / 3600);
}

std::time_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC, so the result does not depend on the host's zone; month is
  // 1-based and year is the full year here.
  return timegm(&parts);
}

// The SD card before any setRecordings call: three H.264 recordings of 50 frames and one MJPEG
// recording of 25.
std::vector<Recording> DefaultRecordings() {
  return {
      {"20261209080000_000.h264", UtcTime(2026, 12, 9, 8, 0, 0), 50},
      {"20261209120000_001.h264", UtcTime(2026, 12, 9, 12, 0, 0), 50},
      {"20261210070000_002.h264", UtcTime(2026, 12, 10, 7, 0, 0), 50},
      {"20261210073000_003.mjpg", UtcTime(2026, 12, 10, 7, 30, 0), 25, true},
  };
}

}  // namespace

// Changeable copies of user, password, connection limit and Wi-Fi count sit beside options_ so the
// setters can change them under mutex_; the zone is fixed here, the host's when the options give
// none.
CameraSimulator::Impl::Impl(SimulatorOptions options)
    : options_(std::move(options)),
      user_(options_.user),
      pwd_(options_.pwd),
      maxConnections_(options_.max_connections),
      wifiNetworks_(options_.wifi_networks),
      recordings_(DefaultRecordings()),
      zone_(options_.zone.value_or(HostZone())) {}

bool CameraSimulator::Impl::start() {
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  acceptWake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0 || acceptWake_ < 0) return false;
  // The file is parsed before listening so fileUnits_ is set before any connection can be served;
  // a file without a picture fails start.
  if (!options_.live_file.empty()) {
    auto units = LoadAccessUnits(options_.live_file);
    if (!units) {
      fail("no H.264 pictures in " + options_.live_file);
      return false;
    }
    fileUnits_ = std::move(*units);
  }
  // Listening comes before the responder so boundPort_ holds the real port, even an ephemeral one,
  // for the search answers.
  if (!listen()) return false;
  if (options_.search_port >= 0) {
    SearchResponderOptions search;
    search.bind_address = options_.search_bind_address;
    search.port = static_cast<uint16_t>(options_.search_port);
    // A wildcard bind address is not one a client can connect to, so the answers name loopback
    // instead.
    search.camera_ip = options_.bind_address == "0.0.0.0" ? "127.0.0.1" : options_.bind_address;
    search.camera_port = boundPort_;
    search.camera_name = options_.camera_name;
    responder_ = std::make_unique<SearchResponder>(search);
    if (!responder_->start()) {
      fail("cannot bind the search responder to " + options_.search_bind_address + ":" +
           std::to_string(options_.search_port));
      // Dropping the responder makes searchPort() report 0; the listener stays open until stop()
      // closes it.
      responder_.reset();
      return false;
    }
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  // The joinable check keeps a second start from replacing a running prepare thread; stopping_ is
  // cleared so a start after stop encodes again.
  if (options_.prepare_recordings && !prepareThread_.joinable()) {
    stopping_ = false;
    prepareThread_ = std::thread([this] {
      std::vector<Recording> recordings;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is copied under the lock and encoded outside it, so requests and setters are
        // not held up meanwhile.
        recordings = recordings_;
      }
      for (const Recording& recording : recordings) {
        // Checked between recordings only, so a recording already being encoded finishes before
        // the thread returns to stop().
        if (stopping_.load()) return;
        bytesOf(recording.name);
      }
    });
  }
  return true;
}

bool CameraSimulator::Impl::listen() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  const uint16_t port = boundPort_.load();
  // After the first bind boundPort_ holds the chosen port, so a reboot listens again on the same
  // port even when options_.port was 0.
  address.sin_port = htons(port != 0 ? port : options_.port);
  if (inet_pton(AF_INET, options_.bind_address.c_str(), &address.sin_addr) != 1) {
    fail("not an IPv4 address: " + options_.bind_address);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(std::string("socket: ") + std::strerror(errno));
    return false;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    fail("cannot listen on " + options_.bind_address + ":" + std::to_string(ntohs(address.sin_port)) + ": " +
         std::strerror(errno));
    ::close(fd);
    return false;
  }
  socklen_t length = sizeof address;
  // Reads back the port the system chose when port 0 was asked for.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  boundPort_ = ntohs(address.sin_port);
  listenFd_ = fd;
  return true;
}

void CameraSimulator::Impl::stop() {
  // Order matters: the prepare thread ends first, then the accept thread, which may be inside
  // reboot(), is woken and joined, and only then are connections dropped and the descriptors they
  // poll closed.
  stopping_ = true;
  if (prepareThread_.joinable()) prepareThread_.join();
  if (acceptThread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    acceptThread_.join();
  }
  reap(true);
  if (responder_) responder_->stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  if (acceptWake_ >= 0) ::close(acceptWake_);
  // Resetting to -1 makes a second stop() skip every close.
  listenFd_ = stopFd_ = acceptWake_ = -1;
}

void CameraSimulator::Impl::acceptLoop() {
  for (;;) {
    pollfd fds[3] = {{stopFd_, POLLIN, 0}, {acceptWake_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    // The listener is polled only while open; it stays closed after a reboot whose retries all
    // failed, and the 200 ms timeout still runs reap(false) regularly.
    const nfds_t count = listenFd_ >= 0 ? 3 : 2;
    ::poll(fds, count, 200);
    // Returns without reading the stop eventfd, so it stays readable for the other threads polling
    // it.
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      uint64_t value = 0;
      (void)!::read(acceptWake_, &value, sizeof value);
      // One read may collect several wakes; the flag, cleared by exchange, gives one reboot per
      // request.
      if (rebootRequested_.exchange(false)) reboot();
    }
    reap(false);
    if (count < 3 || (fds[2].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Ids start at 1 and are handed out under the lock, so each is unique for the simulator's
      // life.
      connection->id = nextId_++;
      connections_.push_back(connection);
    }
    // reap runs only on this thread or after it has ended, so it never sees a listed connection
    // before its thread is stored.
    connection->thread = std::thread([this, connection] { serve(connection); });
  }
}

void CameraSimulator::Impl::reboot() {
  // Every connection drops and the port refuses connections for a while, as a
  // camera does while it starts again.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reboots_;
    // drop() shuts sockets down rather than closing them, so each serving thread's read ends and
    // that thread closes its own descriptor.
    for (auto& connection : connections_) connection->drop();
  }
  ::close(listenFd_);
  listenFd_ = -1;
  pollfd stop = {stopFd_, POLLIN, 0};
  // Waits out the downtime on the stop eventfd; any non-zero result (stop written, or an error)
  // abandons the reboot with the listener closed.
  if (::poll(&stop, 1, static_cast<int>(options_.reboot_downtime.count())) != 0) return;
  // Up to 40 attempts 50 ms apart, about two seconds, in case the bind fails for a moment after
  // the close.
  for (int attempt = 0; attempt < 40 && !listen(); ++attempt) {
    if (::poll(&stop, 1, 50) != 0) return;
  }
}

void CameraSimulator::Impl::reap(bool all) {
  // Threads are joined outside mutex_ because serving threads take that lock, for instance to
  // record requests.
  std::list<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done.load()) {
        if (all) (*it)->drop();
        finished.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

void CameraSimulator::Impl::record(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(line);
  }
  // Notifies after unlocking so woken waitForRequest calls can take the lock at once; on_request
  // runs on the connection's thread, outside the lock.
  logChanged_.notify_all();
  if (options_.on_request) options_.on_request(line);
}

ConnectionScript CameraSimulator::Impl::takeScript(const std::string& cgi) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    // The first queued script with no cgi or this one is removed and returned; scripts for other
    // CGIs stay queued, and with none a default kNone script serves normally.
    if (it->cgi.empty() || it->cgi == cgi) {
      ConnectionScript script = std::move(*it);
      scripts_.erase(it);
      return script;
    }
  }
  return {};
}

bool CameraSimulator::Impl::credentialsMatch(const std::string& user, const std::string& pwd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user == user_ && pwd == pwd_;
}

void CameraSimulator::Impl::serve(const std::shared_ptr<Connection>& connection) {
  ConnectionLink link(connection->fd, stopFd_, connection->wake);
  int timeout = kFirstRequestTimeoutMs;
  for (;;) {
    const std::optional<std::string> head = link.readHead(timeout);
    if (!head) break;
    const std::optional<HttpRequest> request = ParseHttpRequest(*head);
    if (!request) {
      // An unparseable head is still logged, cut at its first CRLF, before the connection closes.
      record(head->substr(0, head->find("\r\n")));
      break;
    }
    record(request->line);
    // Taken per request, so each command on a kept connection can take its own script.
    const ConnectionScript script = takeScript(request->cgi);
    link.setPieces(script.pieces, script.piece_gap);
    if (request->cgi == kLiveCgi) {
      if (request->intValue("streamid") == kPlaybackStreamId) {
        servePlayback(link, *request);
      } else {
        serveLive(link, *connection, *request, script);
      }
      // Stream endpoints keep the connection until they end, so the loop stops after them.
      break;
    }
    if (request->cgi == kAudioCgi) {
      serveAudio(link, *request);
      break;
    }
    if (!serveCommand(link, *request, script)) break;
    timeout = -1;  // the client keeps a command connection until its next command
  }
  {
    // Closed under the connection's mutex so a concurrent drop() never shuts down a descriptor
    // number already closed and reused.
    std::lock_guard<std::mutex> lock(connection->mutex);
    ::close(connection->fd);
    connection->fd = -1;
  }
  // Set last, so reap() joins the thread only when nothing is left for it but to return.
  connection->done.store(true);
}

void CameraSimulator::Impl::holdSilent(ConnectionLink& link) {
  // Keeps the connection open without a word until the peer leaves.
  uint8_t sink[4096];
  for (;;) {
    const auto event = link.wait(-1);
    if (event == ConnectionLink::Event::kStopped) return;
    // Incoming bytes are thrown away; a receive of 0 means the peer closed.
    if (event == ConnectionLink::Event::kReadable && link.receive(sink, sizeof sink) == 0) return;
  }
}

bool CameraSimulator::Impl::sendNotice(ConnectionLink& link, uint8_t kind) {
  FrameFields fields;
  fields.kind = kind;
  fields.time = static_cast<uint32_t>(std::time(nullptr));
  fields.zone = zone_;
  const std::vector<uint8_t> frame = buildFrame(fields, nullptr, 0);
  return link.send(frame.data(), frame.size());
}

CameraSimulator::CameraSimulator(SimulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

CameraSimulator::~CameraSimulator() = default;

bool CameraSimulator::start() { return impl_->start(); }

void CameraSimulator::stop() { impl_->stop(); }

// Atomic, so read without mutex_; it keeps its value across a reboot.
uint16_t CameraSimulator::port() const { return impl_->boundPort_; }

uint16_t CameraSimulator::searchPort() const { return impl_->responder_ ? impl_->responder_->port() : 0; }

std::string CameraSimulator::lastError() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->lastError_;
}

std::vector<std::string> CameraSimulator::requestLog() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->log_;
}

bool CameraSimulator::waitForRequest(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex_);
  // The predicate scans the whole log, so a line that arrived before the call also counts unless
  // clearRequestLog removed it.
  return impl_->logChanged_.wait_for(lock, timeout, [&] {
    return std::any_of(impl_->log_.begin(), impl_->log_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  });
}

void CameraSimulator::clearRequestLog() {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->log_.clear();
}

void CameraSimulator::scriptConnection(ConnectionScript script) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->scripts_.push_back(std::move(script));
}

void CameraSimulator::setCredentials(const std::string& user, const std::string& pwd) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->user_ = user;
  impl_->pwd_ = pwd;
}

void CameraSimulator::setMaxConnections(int count) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->maxConnections_ = count;
}

void CameraSimulator::setVideoLoss(bool lost) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->videoLoss_ = lost;
}

void CameraSimulator::raiseAlarm(uint8_t kind) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  for (auto& connection : impl_->connections_) {
    // notify queues the kind and writes the connection's wake eventfd; connections not marked live
    // are skipped.
    if (connection->live) connection->notify(kind);
  }
}

std::string CameraSimulator::param(const std::string& key) const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->params_.get(key);
}

void CameraSimulator::setParam(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->params_.set(key, value);
}

void CameraSimulator::setRefuseSets(bool refuse) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->refuseSets_ = refuse;
}

void CameraSimulator::setWifiNetworks(int count) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->wifiNetworks_ = count;
}

void CameraSimulator::setRecordings(std::vector<Recording> recordings) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    impl_->recordings_ = recordings;
    // The cache is cleared with the list so no old encoding is served; each recording is then
    // encoded after the lock is released.
    impl_->recordingBytes_.clear();
  }
  for (const Recording& recording : recordings) impl_->bytesOf(recording.name);
}

std::vector<Recording> CameraSimulator::recordings() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->recordings_;
}

std::vector<uint8_t> CameraSimulator::recordingBytes(const std::string& name) {
  const auto bytes = impl_->bytesOf(name);
  return bytes ? *bytes : std::vector<uint8_t>{};
}

std::vector<TalkSession> CameraSimulator::talkSessions() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->talk_;
}

size_t CameraSimulator::talkRecordBytes() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  // Counts reserved capacity rather than size, including the session vector's unused slots.
  size_t bytes = impl_->talk_.capacity() * sizeof(TalkSession);
  for (const TalkSession& talk : impl_->talk_) {
    bytes += (talk.seqs.capacity() + talk.lengths.capacity()) * sizeof(uint32_t) + talk.payload.capacity() +
             talk.pcm.capacity() * sizeof(int16_t);
  }
  return bytes;
}

int CameraSimulator::liveConnections() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->liveCount_;
}

int CameraSimulator::reboots() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->reboots_;
}

}  // namespace lumvara::camsim
