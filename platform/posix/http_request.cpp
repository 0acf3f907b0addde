// The HTTP request object on Linux: one libcurl easy handle in a multi handle, advanced by
// a 1 ms timer of the event loop while a request runs. libcurl's callbacks only record what
// arrived; the events are dispatched after curl_multi_perform has returned, so a handler may
// abort or restart the request.
#include <curl/curl.h>

#include <deque>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/http_request.h"

namespace ferrow::platform {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  // call_once makes curl_global_init run once per process, even when requests are created on
  // several threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

enum class EventKind { kStart, kData, kFinished, kError };

struct PendingEvent {
  EventKind kind;
  std::int32_t number = 0;  // status (start) or error number
  std::string text;         // content type (start) or error text
  std::vector<std::uint8_t> data;
};

// The WinHTTP error that stands for a libcurl result.
std::uint32_t WinHttpErrorOf(CURLcode code, bool redirected) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHttpErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kHttpErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpErrorTimeout;
    case CURLE_URL_MALFORMAT:
      return kHttpErrorInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // An unsupported scheme reached through a redirect usually means CURLOPT_REDIR_PROTOCOLS_STR
      // refused it. One case is https to http while https_to_http is off.
      return redirected ? kHttpErrorRedirectFailed : kHttpErrorUnrecognizedScheme;
    case CURLE_TOO_MANY_REDIRECTS:
      return kHttpErrorRedirectFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return kHttpErrorConnectionError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return kHttpErrorInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return kHttpErrorSecureFailure;
    default:
      return kHttpErrorInternal;
  }
}

// Statuses that libcurl follows when the response names a Location.
bool IsFollowedRedirect(std::int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads up to three digits after the first space. "HTTP/1.1 404 Not Found" gives 404, "HTTP/2 200"
// gives 200, and a line without a space gives 0.
std::int32_t StatusOfLine(std::string_view status_line) {
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::int32_t status = 0;
  for (std::size_t i = space + 1; i < status_line.size() && i < space + 4; ++i) {
    const char c = status_line[i];
    if (c < '0' || c > '9') break;
    status = status * 10 + (c - '0');
  }
  return status;
}

}  // namespace

struct HttpRequest::Impl {
  Impl(HttpRequestEvents& handler, const HttpRequestSettings& options)
      : events(handler), settings(options) {
    InitCurlOnce();
    multi.reset(curl_multi_init());
    // The pump stays off until Send or QueueError enables it.
    pump.SetEnabled(false);
  }

  // Called by the pump: advances the transfer, then hands out what arrived.
  void Tick() {
    // in_perform keeps a nested Tick from calling curl_multi_perform again while a call is under
    // way.
    if (running && !in_perform) {
      in_perform = true;
      int still_running = 0;
      curl_multi_perform(multi.get(), &still_running);
      std::optional<CURLcode> result;
      int left = 0;
      // Drains every queued message. Only the DONE result of the single easy handle matters.
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      in_perform = false;
      if (result) {
        Finish(*result);
      } else {
        CheckStall();
      }
    }
    // Copied before dispatching, because a handler may destroy this object. The copy lets Tick
    // tell that without touching members afterwards.
    const std::weak_ptr<char> life = lifetime;
    Dispatch();
    if (life.expired()) return;  // a handler destroyed the request
    // The pump turns itself off only when no transfer runs and nothing waits to be delivered.
    if (!running && pending.empty()) pump.SetEnabled(false);
  }

  // Delivers the recorded events in order; stops when a handler aborted or destroyed us.
  void Dispatch() {
    while (!pending.empty()) {
      // The event is moved out first, since a handler may clear or refill the queue.
      PendingEvent event = std::move(pending.front());
      pending.pop_front();
      const std::weak_ptr<char> token = alive;
      switch (event.kind) {
        case EventKind::kStart:
          events.OnResponseStart(event.number, event.text);
          break;
        case EventKind::kData:
          events.OnResponseDataAvailable(event.data);
          break;
        case EventKind::kFinished:
          events.OnResponseFinished();
          break;
        case EventKind::kError:
          events.OnError(event.number, event.text);
          break;
      }
      // Reset replaces alive, so an expired token means the handler aborted, restarted or
      // destroyed the request. The events left over belonged to the old transfer.
      if (token.expired()) return;
    }
  }

  void Finish(CURLcode result) {
    Detach();
    if (result == CURLE_OK) {
      // A start event is queued here only when no final header block has queued one already.
      if (!started) {
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        QueueStart(static_cast<std::int32_t>(status));
      }
      pending.push_back({EventKind::kFinished, 0, {}, {}});
    } else {
      // redirected picks the redirect-failure error for a failed scheme after a followed redirect.
      QueueError(WinHttpErrorOf(result, redirected));
    }
  }

  // Receive time-out: no byte for receive_ms once the connection stands.
  void CheckStall() {
    if (settings.receive_ms == 0) return;
    const std::uint32_t now = TickCount();
    if (!connected) {
      curl_off_t connect_time = 0;
      curl_easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connect_time);
      // Until libcurl reports a nonzero connect time the connection is not yet made, so the
      // receive time-out does not run.
      if (connect_time <= 0) return;
      connected = true;
      last_activity = now;
      return;
    }
    // Unsigned subtraction stays right across a TickCount wrap. With receive_ms 30000, a last byte
    // at 1000 and now at 31000, the transfer is detached and a time-out is queued.
    if (now - last_activity >= settings.receive_ms) {
      Detach();
      QueueError(kHttpErrorTimeout);
    }
  }

  void QueueStart(std::int32_t status) {
    started = true;
    pending.push_back({EventKind::kStart, status, FindHeader(headers, "Content-Type"), {}});
  }

  void QueueError(std::uint32_t winhttp_error) {
    pending.push_back(
        {EventKind::kError, HttpErrorNumber(winhttp_error), HttpErrorText(winhttp_error), {}});
    // Enables the pump so an error queued outside a tick, as in Send, is still delivered on the
    // next tick.
    pump.SetEnabled(true);
  }

  // Takes the easy handle out of the multi handle; the transfer ends.
  void Detach() {
    // The easy handle is removed only while added, and it is kept, so Finish can still read its
    // response code.
    if (running) curl_multi_remove_handle(multi.get(), easy.get());
    running = false;
  }

  // libcurl hands over every header line of every response in the chain, including interim 1xx
  // ones. A status line starts a new block, and a blank line ends it. For 301 with a Location,
  // then 200, the first block is flagged as a redirect and only the 200 block becomes headers and
  // queues a start.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Impl*>(user);
    const std::string_view line(data, size * count);
    self.last_activity = TickCount();
    if (line.substr(0, 5) == "HTTP/") {
      self.block_status = StatusOfLine(line);
      self.block = line;
      return line.size();
    }
    self.block += line;
    if (line == "\r\n" || line == "\n") {
      if (self.block_status >= 100 && self.block_status < 200) return line.size();
      self.block_is_redirect =
          IsFollowedRedirect(self.block_status) && !FindHeader(self.block, "Location").empty();
      if (self.block_is_redirect) {
        self.redirected = true;
      } else {
        self.headers = self.block;
        self.QueueStart(self.block_status);
      }
    }
    return line.size();
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Impl*>(user);
    const std::size_t length = size * count;
    self.last_activity = TickCount();
    // A followed redirect's body is skipped, so body and data events hold only the final response.
    if (self.block_is_redirect || length == 0) return length;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    self.body.insert(self.body.end(), bytes, bytes + length);
    // Each chunk goes both to the collected body and to a data event of its own.
    self.pending.push_back({EventKind::kData, 0, {}, {bytes, bytes + length}});
    return length;
  }

  void Reset() {
    Detach();
    pending.clear();
    // A new token makes any dispatch loop that is running stop after its current handler.
    alive = std::make_shared<char>(0);
  }

  bool Start() {
    // Each send gets a new easy handle, and the previous one is cleaned up by the reset.
    easy.reset(curl_easy_init());
    CURL* e = easy.get();
    if (!e || !multi) return false;
    const bool https = url.rfind("https:", 0) == 0 || url.rfind("HTTPS:", 0) == 0;
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_URL, url.c_str()));
    // GET gets a plain HTTP GET. Any other method name is sent as given.
    if (method == "GET") {
      set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else {
      set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                         (https && !settings.https_to_http) ? "https" : "http,https"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L));
    set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                         settings.http11 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0));
    // The café server is on the LAN: proxies from the environment do not apply.
    set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_USERAGENT, "Ferrow"));
    // Resolve and connect limits are summed into one connect time-out. When both are zero,
    // libcurl's own default stays.
    if (settings.resolve_ms + settings.connect_ms > 0) {
      set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(settings.resolve_ms + settings.connect_ms)));
    }
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, this));
    // A single failed setopt makes ok false. The caller then queues an internal error instead of
    // starting.
    if (!ok || curl_multi_add_handle(multi.get(), e) != CURLM_OK) return false;
    running = true;
    return true;
  }

  HttpRequestEvents& events;
  // A reference to the owner's settings, so changes made before Send apply when Start reads them.
  const HttpRequestSettings& settings;
  // The opened request.
  bool opened = false;
  std::string method;
  std::string url;
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::unique_ptr<CURL, EasyDeleter> easy;
  // True while the easy handle sits in the multi handle.
  bool running = false;
  bool in_perform = false;
  // The response being received.
  std::int32_t block_status = 0;   // status of the header block being received
  std::string block;               // that block's raw lines
  bool block_is_redirect = false;  // it will be followed: its body is not the answer
  // Set once any followed redirect is seen during this send.
  bool redirected = false;
  std::string headers;  // the final response's header block
  // True once a start event has been queued for this send.
  bool started = false;
  std::vector<std::uint8_t> body;
  // Becomes true once libcurl reports a connect time. From then on, the receive stall check runs.
  bool connected = false;
  std::uint32_t last_activity = 0;
  std::deque<PendingEvent> pending;
  // Replaced on every reset: a dispatch in progress sees its token expire and stops.
  std::shared_ptr<char> alive = std::make_shared<char>(0);
  // Expires only with the object.
  std::shared_ptr<char> lifetime = std::make_shared<char>(0);
  // Declared last, so it is constructed after, and destroyed before, the members Tick uses.
  Timer pump{1, [this] { Tick(); }};
};

HttpRequest::HttpRequest(HttpRequestEvents& events)
    : impl_(std::make_unique<Impl>(events, settings_)) {}

HttpRequest::~HttpRequest() {
  // Detaches the easy handle before the members' deleters run and expires alive for any dispatch
  // in progress.
  impl_->Reset();
}

void HttpRequest::Open(const std::string& method, const std::string& url) {
  impl_->Reset();
  impl_->method = method;
  // The URL is encoded with the code page in effect at Open, not at Send.
  impl_->url = EncodeUrl(url, settings_.code_page);
  impl_->opened = true;
}

void HttpRequest::Send() {
  Impl& self = *impl_;
  self.Reset();
  self.body.clear();
  self.headers.clear();
  self.block.clear();
  self.block_status = 0;
  self.block_is_redirect = false;
  self.redirected = false;
  self.started = false;
  self.connected = false;
  self.last_activity = TickCount();
  // Send without Open, or a failed setup, reports an internal error on the next tick rather than
  // at once.
  if (!self.opened || !self.Start()) {
    self.Detach();
    self.QueueError(kHttpErrorInternal);
    return;
  }
  self.pump.SetEnabled(true);
}

void HttpRequest::Abort() {
  // Queued events are dropped and the pump stops, so no handler runs for the aborted transfer.
  impl_->Reset();
  impl_->pump.SetEnabled(false);
}

std::string HttpRequest::GetResponseHeader(std::string_view name) const {
  return FindHeader(impl_->headers, name);
}

const std::vector<std::uint8_t>& HttpRequest::ResponseBody() const {
  return impl_->body;
}

}  // namespace ferrow::platform
