#include "apps/webhost/web_host.h"

#include <lumvara/control.h>
#include <lumvara/module.h>

#include <utility>  // Boost 1.74 asio uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/webhost/control_host.h"
#include "apps/webhost/page_protocol.h"
#include "apps/webhost/record_list.h"
#include "apps/webhost/security.h"
#include "apps/webhost/type_library.h"
#include "apps/webhost/web_assets.h"

namespace lumvara::webhost {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

// Each Read restarts this deadline; an upgraded connection clears it, because the WebSocket then
// uses its own timeouts.
constexpr auto kHttpTimeout = std::chrono::seconds(30);
// A request whose header goes past this is answered 413 and closed (see OnRead).
constexpr size_t kHeaderLimit = 8 * 1024;

// No copy is made: the result points into the request's fields and is valid only while the request
// lives.
std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

// The WebHost, every session and every worker lambda holds this through shared_ptr, so it stays
// alive while any of them still runs.
struct WebHost::Impl : std::enable_shared_from_this<WebHost::Impl> {
  // The origin policy is built here with port 0 and an empty list; Start rebuilds it with the
  // bound port before the first accept.
  explicit Impl(HostOptions o) : options(std::move(o)), origins(0, {}) {}

  HostOptions options;
  // Concurrency hint 1: the fields marked "io thread only" rely on a single thread running this
  // context.
  net::io_context ioc{1};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // The port actually bound; with options.port 0 the system picks it. Url, the Host checks and the
  // ::1 acceptor all use it.
  uint16_t port = 0;
  OriginPolicy origins;
  std::string token;
  // Makes the launch token single-use: the first correct POST /session spends it, and later ones
  // are refused even when they carry the right token.
  bool tokenUsed = false;
  std::set<std::string> sessions;  // cookies handed out; io thread only
  // Counts a page from its upgrade to its Close and is compared with maxPages before each new
  // upgrade.
  int pages = 0;                   // io thread only
  // Controls alive, those being torn down included; bounded by
  // options.maxControls.
  std::atomic<int> controls{0};
  std::optional<TypeLibrary> library;
  // Set by Stop from any thread; the accept handler reads it and stops re-arming.
  std::atomic<bool> stopping{false};
  std::optional<net::signal_set> signals;

  // Controls of closed pages are torn down, and records are listed, on
  // threads of their own so that the io thread keeps serving; finished ones
  // are joined as new ones start, the rest by Run() before it returns.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workersMutex;
  std::vector<Worker> workers;

  void Accept(tcp::acceptor& acceptor);
  bool HasSession(std::string_view cookieHeader) const {
    const std::string value = CookieValue(cookieHeader, kSessionCookie);
    return !value.empty() && sessions.count(value) != 0;
  }
  // The thread starts before the lock is taken. Finished workers are then reaped: done is set only
  // after work returns, so joining a done thread waits for nothing but its exit.
  void RunWorker(std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
      work();
      *done = true;
    });
    std::lock_guard lock(workersMutex);
    for (auto it = workers.begin(); it != workers.end();) {
      if (*it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    workers.push_back(Worker{std::move(thread), done});
  }
  // RequestQuit is called first on the calling thread so that every control begins stopping
  // together. The ControlHosts are destroyed on a worker, and only after that is the controls
  // count lowered, so Create's limit still counts controls that are winding down.
  void TearDown(std::vector<std::unique_ptr<ControlHost>> gone) {
    if (gone.empty()) return;
    for (auto& c : gone) c->RequestQuit();
    auto shared = std::make_shared<std::vector<std::unique_ptr<ControlHost>>>(std::move(gone));
    RunWorker([shared, self = shared_from_this()] {
      const int count = static_cast<int>(shared->size());
      shared->clear();
      self->controls -= count;
      // The control threads' allocator arenas are handed back to the
      // system, so the host's size follows the controls it runs.
      malloc_trim(0);
    });
  }
  // With maxControls 0, maxPages 4 and maxControlsPerPage 16, the limit is 4 × 16 = 64.
  int ControlLimit() const {
    return options.maxControls > 0 ? options.maxControls : options.maxPages * options.maxControlsPerPage;
  }
  // Swaps the list out under the lock and joins outside it, so a RunWorker call made meanwhile
  // does not wait on these joins.
  void JoinWorkers() {
    std::vector<Worker> all;
    {
      std::lock_guard lock(workersMutex);
      all.swap(workers);
    }
    for (auto& w : all) w.thread.join();
  }
};

namespace {

using HostPtr = std::shared_ptr<WebHost::Impl>;

// ---- A page's WebSocket -------------------------------------------------

class PageSession : public PageLink, public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(tcp::socket socket, HostPtr host) : ws_(std::move(socket)), host_(std::move(host)) {}

  // counted_ lets Close decrement pages only for a page that was counted here. A message longer
  // than maxMessageBytes makes the read fail, and the page is closed.
  void Accept(http::request<http::string_body> request) {
    ws_.read_message_max(host_->options.maxMessageBytes);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ++host_->pages;
    counted_ = true;
    ws_.async_accept(request, beast::bind_front_handler(&PageSession::OnAccept, shared_from_this()));
  }

  // May be called from control threads: Queue counts atomically and posts the rest to the io
  // thread.
  void SendText(std::string text) override { Queue(false, std::move(text)); }
  void SendBinary(std::string bytes) override { Queue(true, std::move(bytes)); }
  // Bytes handed to Queue and not yet written or discarded, including the message being written.
  size_t QueuedBytes() const override { return queued_; }
  // Posted to the io thread because controls_ belongs to it; if destroy or Close already removed
  // the control, nothing happens.
  void ControlFailed(int id) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), id] {
      auto it = self->controls_.find(id);
      if (it == self->controls_.end()) return;
      std::vector<std::unique_ptr<ControlHost>> gone;
      gone.push_back(std::move(it->second));
      self->controls_.erase(it);
      self->host_->TearDown(std::move(gone));
    });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return Close();
    Read();
  }

  void Read() { ws_.async_read(buffer_, beast::bind_front_handler(&PageSession::OnRead, shared_from_this())); }

  // Only text messages are requests; a binary one closes the page.
  void OnRead(beast::error_code ec, size_t) {
    if (ec) return Close();  // closed, dropped, or a message over the limit
    if (!ws_.got_text()) return Close();
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    Handle(text);
    if (closed_) return;
    // Each page is read at most at its message rate: a page sending faster
    // waits for its next read, so TCP holds it back and the io thread stays
    // free for the other pages.
    const auto now = std::chrono::steady_clock::now();
    // A token bucket. Say rate is 40: the burst is 10, and a new page's infinite tokens are
    // clamped to 10, so it has 9 after its first message. A rate below 4 still allows a burst of
    // 1.
    const double rate = host_->options.maxMessagesPerSecond;
    const double burst = std::max(1.0, rate / 4);
    // Refills for the time since the last read, clamps at the burst, then spends one token for
    // this message.
    tokens_ = std::min(burst, tokens_ + std::chrono::duration<double>(now - refilled_).count() * rate) - 1;
    refilled_ = now;
    if (tokens_ >= 0) return Read();
    // Waits just long enough for the bucket to return to zero: at −0.5 tokens and rate 40, that is
    // 0.5 / 40 = 12.5 ms.
    pause_.expires_after(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(-tokens_ / rate)));
    // Close cancels this timer, and because it sets closed_ first, a cancelled or late wait starts
    // no read.
    pause_.async_wait([self = shared_from_this()](beast::error_code) {
      if (!self->closed_) self->Read();
    });
  }

  void Error(const json& id, const std::string& message) {
    SendText(json{{"id", id}, {"ok", false}, {"error", message}}.dump());
  }

  // A message that fails to parse is answered with its id when the parser found a usable one, and
  // otherwise with a null id. Create and Records need no existing control, so they are handled
  // before the lookup.
  void Handle(const std::string& text) {
    PageRequest request;
    std::string problem;
    if (!ParsePageRequest(text, &request, &problem)) {
      return Error(request.id.is_null() ? json(nullptr) : request.id, problem);
    }
    if (request.op == PageOp::kCreate) return Create(request);
    if (request.op == PageOp::kRecords) return Records(request);
    auto it = controls_.find(request.control);
    if (it == controls_.end()) return Error(request.id, "no such control");
    ControlHost& control = *it->second;
    // A page that sends faster than its control runs the requests is told
    // so at once, so the control's queue stays bounded; input it would have
    // queued is dropped.
    if (request.op != PageOp::kDrawn && request.op != PageOp::kDestroy &&
        control.PendingTasks() >= host_->options.maxPendingCalls) {
      // Requests without an id, such as mouse, key or resize, are dropped without an answer.
      if (request.id.is_null()) return;
      return Error(request.id, "busy: " + std::to_string(host_->options.maxPendingCalls) +
                                   " requests are already waiting for this control");
    }
    switch (request.op) {
      case PageOp::kCall:
        return control.Call(request.id.get<int64_t>(), request.name, request.args);
      case PageOp::kPut:
        return control.Put(request.id.get<int64_t>(), request.name, request.value);
      case PageOp::kPlayDemo:
        return PlayDemo(request, control);
      case PageOp::kDrawn:
        return control.PictureDrawn();
      case PageOp::kMouse:
        return control.Mouse(request.x, request.y, request.button, request.clicks);
      case PageOp::kKey:
        return control.Key(request.key);
      case PageOp::kResize:
        return control.Resize(request.width, request.height);
      case PageOp::kScreen:
        return control.Screen(request.width, request.height);
      case PageOp::kPropertyPage:
        return control.PropertyPage(request.id.get<int64_t>(), request.width, request.height);
      // Answered at once; the control's count is lowered only once the worker has destroyed it.
      case PageOp::kDestroy: {
        std::vector<std::unique_ptr<ControlHost>> gone;
        gone.push_back(std::move(it->second));
        controls_.erase(it);
        host_->TearDown(std::move(gone));
        SendText(json{{"id", request.id}, {"ok", true}, {"result", nullptr}}.dump());
        return;
      }
      case PageOp::kDelivery:
        // A page that decodes the video itself draws the control's overlay
        // over it.
        control.SetDelivery(request.stream);
        return control.SetOverlay(request.stream);
      case PageOp::kPainted:
        return control.UnitsPainted(request.sequence);
      case PageOp::kComposedPicture:
        return control.ComposedPicture(request.id.get<int64_t>());
      case PageOp::kStreamStats:
        // Answered directly on the io thread from what the control reports now.
        return SendText(json{{"id", request.id}, {"ok", true}, {"result", control.StreamStats()}}.dump());
      // Both were handled before the lookup; the cases keep the switch complete.
      case PageOp::kCreate:
      case PageOp::kRecords:
        break;
    }
  }

  // The checks run in order: the page's own limit, then the host-wide limit (controls still
  // tearing down included), the type library, and the registry, where any result other than 1 is
  // refused.
  void Create(const PageRequest& request) {
    if (static_cast<int>(controls_.size()) >= host_->options.maxControlsPerPage) {
      return Error(request.id, "too many controls on this page");
    }
    if (host_->controls >= host_->ControlLimit()) {
      return Error(request.id, "busy: the host runs as many controls as it may; try again when others have gone");
    }
    if (!host_->library) return Error(request.id, "the control's type library is unavailable");
    const int rc = lumvara_registry_is_safe(LUMVARA_CONTROL_PROGID);
    if (rc != 1) return Error(request.id, "the control is not registered as safe for scripting and initialising");
    // Ids are per page, start at 1 and are never reused, which keeps 0 free to mark a stream
    // message.
    const int id = nextControl_++;
    auto control = std::make_unique<ControlHost>(id, shared_from_this(), *host_->library);
    // Counted before Start; the count falls only in TearDown.
    ++host_->controls;
    control->Start(request.id.get<int64_t>(), request.width, request.height);
    controls_.emplace(id, std::move(control));
  }

  // Lists the camera's recordings on a thread of its own: the camera may
  // take a while and the io thread keeps serving meanwhile.
  void Records(const PageRequest& request) {
    // listings_ is touched only on the io thread; the worker's Done lowers it by posting there, on
    // every path out of the listing.
    if (listings_ >= host_->options.maxRecordListings) {
      return Error(request.id, "busy: " + std::to_string(host_->options.maxRecordListings) +
                                   " record listings of this page are still running");
    }
    ++listings_;
    // The captured session lives until the listing ends, even after the page closes; a reply to a
    // closed page is then discarded by Queue's posted step.
    auto self = shared_from_this();
    host_->RunWorker([self, request] {
      // The count is the io thread's: it goes down there once this ends.
      struct Done {
        std::shared_ptr<PageSession> session;
        ~Done() {
          net::post(session->ws_.get_executor(), [s = session] { --s->listings_; });
        }
      } done{self};
      std::vector<RecordEntry> files;
      std::string error;
      if (!ListRecords(request, &files, &error)) {
        return self->SendText(json{{"id", request.id}, {"ok", false}, {"error", error}}.dump());
      }
      json list = json::array();
      for (const RecordEntry& f : files) list.push_back({{"name", f.name}, {"size", f.size}});
      self->SendText(json{{"id", request.id}, {"ok", true}, {"result", list}}.dump());
    });
  }

  // Plays the camera given on the host's command line; its password stays
  // in the host and never reaches the page.
  void PlayDemo(const PageRequest& request, ControlHost& control) {
    const HostOptions& o = host_->options;
    const size_t colon = o.demoCamera.rfind(':');
    if (o.demoCamera.empty() || colon == std::string::npos) return Error(request.id, "no demo camera");
    const std::string address = o.demoCamera.substr(0, colon);
    const int port = std::atoi(o.demoCamera.c_str() + colon + 1);
    // The arguments, in order: user, password, address, port, 0, 0.
    control.Call(request.id.get<int64_t>(), "PlayVideo", json::array({o.demoUser, o.demoPwd, address, port, 0, 0}));
  }

  // Counts the message against the page's bound before it is handed to the
  // io thread; a page over the bound is dropped and the message discarded.
  void Queue(bool binary, std::string bytes) {
    const size_t size = bytes.size();
    // The size is counted before the message is posted, so posted and in-flight messages both
    // count. With a 1 MB bound, 900 KB queued and a 200 KB message, the total passes the bound:
    // the size is taken back out and the message dropped.
    if (queued_.fetch_add(size) + size > host_->options.maxQueuedBytes) {
      queued_ -= size;
      // The exchange lets only the first overflow post Overflow, whatever thread it came from.
      if (!overflowed_.exchange(true)) {
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->Overflow(); });
      }
      return;
    }
    // Runs on the io thread. A message for a closed page is counted out; otherwise, only when the
    // outbox was empty does a write start, and any later message waits for OnWrite's chain, so one
    // async_write is outstanding at a time.
    net::post(ws_.get_executor(), [self = shared_from_this(), binary, bytes = std::move(bytes)]() mutable {
      if (self->closed_) {
        self->queued_ -= bytes.size();
        return;
      }
      self->outbox_.emplace_back(binary, std::move(bytes));
      if (self->outbox_.size() == 1) self->Write();
    });
  }

  void Overflow() {
    std::fprintf(stderr, "lumvara-webhost: a page left %zu bytes unread; it is dropped\n",
                 host_->options.maxQueuedBytes);
    Close();
  }

  // The buffer points at the front string; it stays valid because the deque keeps its elements in
  // place when others are added at the back, and OnWrite pops it only after the write completes.
  void Write() {
    ws_.binary(outbox_.front().first);
    ws_.async_write(net::buffer(outbox_.front().second),
                    beast::bind_front_handler(&PageSession::OnWrite, shared_from_this()));
  }

  // When the page is closed, Close returns at once: it has already cleared the outbox and counted
  // its bytes out.
  void OnWrite(beast::error_code ec, size_t) {
    // A write that finished just as the page was closed finds its message
    // already discarded.
    if (ec || closed_) return Close();
    queued_ -= outbox_.front().second.size();
    outbox_.pop_front();
    if (!outbox_.empty()) Write();
  }

  // Runs once. Shutting the socket down makes any pending read or write fail, and their handlers
  // then call Close again, which returns immediately.
  void Close() {
    if (closed_) return;
    closed_ = true;
    pause_.cancel();
    for (const auto& message : outbox_) queued_ -= message.second.size();
    outbox_.clear();
    if (counted_) --host_->pages;
    std::vector<std::unique_ptr<ControlHost>> gone;
    for (auto& [id, control] : controls_) gone.push_back(std::move(control));
    controls_.clear();
    host_->TearDown(std::move(gone));
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  HostPtr host_;
  // On the page's executor, so its wait handler runs on the io thread alongside the reads.
  net::steady_timer pause_{ws_.get_executor()};
  // Messages the page may send before its reads wait; a new page starts
  // with a full quarter second's worth.
  double tokens_ = std::numeric_limits<double>::infinity();
  std::chrono::steady_clock::time_point refilled_ = std::chrono::steady_clock::now();
  beast::flat_buffer buffer_;
  // Each message's binary flag and bytes, oldest first; the front one is being written.
  std::deque<std::pair<bool, std::string>> outbox_;
  std::map<int, std::unique_ptr<ControlHost>> controls_;
  int nextControl_ = 1;
  int listings_ = 0;  // record listings running
  // Bytes handed to Queue and not yet written or discarded; any thread.
  std::atomic<size_t> queued_{0};
  // Set once the first message is refused, so Overflow is posted at most once.
  std::atomic<bool> overflowed_{false};
  bool closed_ = false;
  bool counted_ = false;
};

// ---- Plain HTTP ---------------------------------------------------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, HostPtr host) : stream_(std::move(socket)), host_(std::move(host)) {}

  void Start() { Read(); }

 private:
  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;

  // A request_parser serves a single message, so a fresh one is made for each request, with its
  // limits and deadline.
  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(host_->options.maxMessageBytes);
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, size_t) {
    // The request was never fully parsed, so the answer uses HTTP/1.1 and closes the connection.
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      return Send(Plain(http::status::payload_too_large, 11, "too large\n"), true);
    }
    if (ec) return Close();
    Request request = parser_->release();
    Route(std::move(request));
  }

  Response Plain(http::status status, unsigned version, std::string body) {
    Response r{status, version};
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.body() = std::move(body);
    return r;
  }

  // The checks run in order: Host, then upgrade, then /session, then method and body, then the
  // session-only JSON, and finally the static assets.
  void Route(Request request) {
    const unsigned version = request.version();
    // A client that said "Connection: close" (or spoke HTTP/1.0) is answered
    // and closed rather than waited on until the timeout.
    keepAlive_ = request.keep_alive();
    // Host first: a page of another site reaching us under its own name
    // (DNS rebinding) is refused before anything else is looked at.
    if (!HostAllowed(View(request[http::field::host]), host_->port)) {
      return Send(Plain(http::status::forbidden, version, "forbidden\n"), true);
    }
    const std::string target(request.target());
    // Routes are chosen by path alone, so a query cannot sneak past a check.
    const std::string path = target.substr(0, target.find('?'));
    const bool session = host_->HasSession(View(request[http::field::cookie]));

    // An upgrade must be to /ws, with an allowed Origin and a valid session cookie; only then is
    // the page limit checked (503). The socket moves to the PageSession, and this HttpSession ends
    // once its last handler lets go of it.
    if (websocket::is_upgrade(request)) {
      if (path != "/ws" || !host_->origins.Allowed(View(request[http::field::origin])) || !session) {
        return Send(Plain(http::status::forbidden, version, "forbidden\n"), true);
      }
      if (host_->pages >= host_->options.maxPages) {
        return Send(Plain(http::status::service_unavailable, version, "too many pages\n"), true);
      }
      stream_.expires_never();
      std::make_shared<PageSession>(stream_.release_socket(), host_)->Accept(std::move(request));
      return;
    }

    // The body must be the launch token. A missing Origin passes; a present one must be allowed. A
    // successful exchange sets a random session cookie and answers 204.
    if (path == "/session") {
      if (request.method() != http::verb::post) {
        return Send(Plain(http::status::method_not_allowed, version, "use POST\n"), false);
      }
      const std::string_view origin = View(request[http::field::origin]);
      if (!origin.empty() && !host_->origins.Allowed(origin)) {
        return Send(Plain(http::status::forbidden, version, "forbidden\n"), true);
      }
      if (host_->tokenUsed || !SecretsEqual(request.body(), host_->token)) {
        return Send(Plain(http::status::forbidden, version, "forbidden\n"), true);
      }
      host_->tokenUsed = true;
      const std::string cookie = RandomToken();
      if (cookie.empty()) return Send(Plain(http::status::internal_server_error, version, "no random source\n"), true);
      host_->sessions.insert(cookie);
      Response r{http::status::no_content, version};
      r.set(http::field::set_cookie, SessionCookieHeader(cookie));
      return Send(std::move(r), false);
    }

    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return Send(Plain(http::status::method_not_allowed, version, "not allowed\n"), false);
    }
    if (!request.body().empty()) {
      return Send(Plain(http::status::bad_request, version, "a GET carries no body\n"), true);
    }
    if (path == "/surface.json") {
      if (!session) return Send(Plain(http::status::forbidden, version, "forbidden\n"), false);
      Response r{http::status::ok, version};
      r.set(http::field::content_type, "application/json");
      r.body() = host_->library->SurfaceJson();
      return Send(std::move(r), false);
    }
    // Gives only the demo camera's address and user; the password stays in the host, used by
    // PlayDemo.
    if (path == "/config.json") {
      if (!session) return Send(Plain(http::status::forbidden, version, "forbidden\n"), false);
      Response r{http::status::ok, version};
      r.set(http::field::content_type, "application/json");
      r.body() = json{{"demoCamera", host_->options.demoCamera}, {"demoUser", host_->options.demoUser}}.dump();
      return Send(std::move(r), false);
    }
    if (path == "/favicon.ico") return Send(Response{http::status::no_content, version}, false);
    // "/" maps to index.html; every other path must name a built-in asset exactly.
    const WebAsset* asset = FindWebAsset(path == "/" ? "/index.html" : path);
    if (asset == nullptr) return Send(Plain(http::status::not_found, version, "not found\n"), false);
    Response r{http::status::ok, version};
    r.set(http::field::content_type, asset->contentType);
    r.body().assign(asset->data, asset->size);
    // For HEAD the body is cleared after the asset's content type is set.
    if (request.method() == http::verb::head) r.body().clear();
    Send(std::move(r), false);
  }

  // The shared_ptr keeps the response alive through the async write. Afterwards the connection
  // either closes or reads the next request, depending on the client's keep-alive and the close
  // flag.
  void Send(Response response, bool close) {
    response.set(http::field::server, "lumvara-webhost");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    // Scripts from the host only; 'wasm-unsafe-eval' lets them compile
    // WebAssembly (the page's picture converter), nothing more.
    response.set("Content-Security-Policy",
                 "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' blob:; "
                 "connect-src 'self'; frame-ancestors 'none'");
    response.set("Referrer-Policy", "no-referrer");
    response.keep_alive(!close && keepAlive_);
    response.prepare_payload();
    auto shared = std::make_shared<Response>(std::move(response));
    http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code ec, size_t) {
      if (ec || !shared->keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  HostPtr host_;
  beast::flat_buffer buffer_;
  // Optional, so that each Read can emplace a new parser.
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
};

}  // namespace

// Each connection gets a strand of its own. The loop re-arms after errors too, and stops only once
// stopping is set; closing the acceptor in Stop makes the pending accept complete.
void WebHost::Impl::Accept(tcp::acceptor& acceptor) {
  acceptor.async_accept(net::make_strand(ioc),
                        [self = shared_from_this(), &acceptor](beast::error_code ec, tcp::socket socket) {
                          if (self->stopping) return;
                          if (!ec) {
                            // Pictures, events and answers go out as soon as they are written: a
                            // message's last segment must not wait for the page's delayed
                            // acknowledgement of the one before.
                            beast::error_code ignored;
                            socket.set_option(tcp::no_delay(true), ignored);
                            std::make_shared<HttpSession>(std::move(socket), self)->Start();
                          }
                          self->Accept(acceptor);
                        });
}

WebHost::WebHost(HostOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

WebHost::~WebHost() { Stop(); }

// The order matters: the token, then the type library, then IPv4, which is required and fixes the
// port, then IPv6 on that same port, which is optional. After those come the origin policy for the
// bound port, the accept loops, and the signals.
bool WebHost::Start(std::string* error) {
  Impl& h = *impl_;
  // The token given in the options, or a random one; an empty result means there is no random
  // source, and Start fails.
  h.token = h.options.token.empty() ? RandomToken() : h.options.token;
  if (h.token.empty()) {
    *error = "no random source for the launch token";
    return false;
  }
  h.library = TypeLibrary::Parse(lumvara_control_type_library());
  if (!h.library) {
    *error = "the library's type library cannot be read";
    return false;
  }
  beast::error_code ec;
  auto v4 = std::make_unique<tcp::acceptor>(h.ioc);
  const tcp::endpoint e4(net::ip::make_address("127.0.0.1"), h.options.port);
  v4->open(e4.protocol(), ec);
  if (!ec) v4->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) v4->bind(e4, ec);
  if (!ec) v4->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(h.options.port) + ": " + ec.message();
    return false;
  }
  h.port = v4->local_endpoint().port();
  h.acceptors.push_back(std::move(v4));
  // ::1 on the same port when the machine has IPv6 loopback; optional.
  auto v6 = std::make_unique<tcp::acceptor>(h.ioc);
  const tcp::endpoint e6(net::ip::make_address("::1"), h.port);
  // ec is reused here; any IPv6 failure just leaves the host on IPv4 alone.
  v6->open(e6.protocol(), ec);
  if (!ec) v6->set_option(net::ip::v6_only(true), ec);
  if (!ec) v6->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) v6->bind(e6, ec);
  if (!ec) v6->listen(net::socket_base::max_listen_connections, ec);
  if (!ec) h.acceptors.push_back(std::move(v6));
  h.origins = OriginPolicy(h.port, h.options.allowOrigins);
  for (auto& a : h.acceptors) h.Accept(*a);
  if (h.options.stopOnSignals) {
    h.signals.emplace(h.ioc, SIGINT, SIGTERM);
    h.signals->async_wait([this](beast::error_code signalError, int) {
      if (!signalError) Stop();
    });
  }
  return true;
}

uint16_t WebHost::port() const { return impl_->port; }

// The token goes in the fragment, which a browser leaves out of the requests it sends.
std::string WebHost::Url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

// Blocks until Stop ends the io_context, then joins the workers, so control teardown and record
// listings have finished when it returns.
void WebHost::Run() {
  impl_->ioc.run();
  impl_->JoinWorkers();
}

// Callable from any thread, including the signal handler and the destructor. stopping is set at
// once, so an accept completing before the posted step is dropped; the acceptors close and the
// context stops on the io thread.
void WebHost::Stop() {
  impl_->stopping = true;
  net::post(impl_->ioc, [impl = impl_] {
    beast::error_code ignored;
    for (auto& a : impl->acceptors) a->close(ignored);
    impl->ioc.stop();
  });
}

}  // namespace lumvara::webhost
