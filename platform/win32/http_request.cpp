// The HTTP request object on Windows: WinHTTP in asynchronous mode. WinHTTP calls back on
// its own threads; every callback only forwards what it learnt to the loop thread with
// EventLoop::Post, where the events are delivered. Each request handle carries an Attempt
// as its context: it lives until WinHTTP reports the handle closing, so a late callback
// never touches freed memory, and a generation number drops what an aborted attempt posted.
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/http_request.h"
#include "platform/text.h"

namespace ferrow::platform {
namespace {

// The loop thread's side of the request: what posted events read and fill.
struct State {
  // Not owned; set once in Impl's constructor, and every delivered event calls through it on the
  // loop thread.
  HttpRequestEvents* events = nullptr;
  // Raised by every Abort; PostToLoop drops any event posted with another number. Example: an
  // attempt started at 3 is aborted, the number becomes 4, and its chunks still queued on the loop
  // are discarded.
  std::uint64_t generation = 0;
  // Filled only by delivered events and cleared by Send, so it holds the current attempt's raw
  // response headers once they have arrived.
  std::string headers;
  std::vector<std::uint8_t> body;
};

// One request handle as WinHTTP's threads see it.
struct Attempt {
  // Weak, so a callback that outlives the request finds no State and delivers nothing.
  std::weak_ptr<State> state;
  std::uint64_t generation = 0;
  EventLoop* loop = nullptr;
  std::shared_ptr<std::atomic<int>> live;  // attempts of the request whose handle is open
  // Set on the loop thread by Impl::Abort and read on WinHTTP's threads before each further
  // WinHTTP call and each post, so an aborted attempt stops asking for data.
  std::atomic<bool> aborted{false};
  // Turned true by the first error or end of response, so each attempt reports at most one of
  // OnError and OnResponseFinished.
  std::atomic<bool> ended{false};
  // WinHttpReadData fills it after the call returns, so it lives as long as the attempt rather
  // than on a callback's stack; each read reuses it.
  std::vector<std::uint8_t> buffer;
};

struct HandleCloser {
  // unique_ptr calls this only for a non-null handle, so storing a failed WinHttp call's null
  // result closes nothing.
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Copies the UTF-16 code units one by one into wchar_t, which is 16 bits on Windows.
std::wstring Wide(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// Runs `deliver` on the loop thread unless the attempt has been aborted meanwhile.
template <typename Fn>
void PostToLoop(EventLoop& loop, std::weak_ptr<State> state, std::uint64_t generation, Fn deliver) {
  loop.Post([state = std::move(state), generation, deliver = std::move(deliver)]() mutable {
    const auto alive = state.lock();
    // Checked on the loop thread: the lock fails once Impl has released State, and a generation
    // mismatch means Abort or a new Send came after the post.
    if (!alive || alive->generation != generation) return;
    deliver(*alive);
  });
}

template <typename Fn>
void Forward(Attempt& attempt, Fn deliver) {
  // Checked on WinHTTP's thread before posting; PostToLoop's generation test still catches an
  // abort that lands after this check.
  if (attempt.aborted) return;
  PostToLoop(*attempt.loop, attempt.state, attempt.generation, std::move(deliver));
}

// Some WinHTTP builds pass the socket's own error through; report the WinHTTP error that
// stands for it, so the texts stay the same everywhere.
DWORD AsWinHttpError(DWORD error) {
  switch (error) {
    case WSAETIMEDOUT:
      return kHttpErrorTimeout;
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return kHttpErrorCannotConnect;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return kHttpErrorConnectionError;
    default:
      return error;
  }
}

void ForwardError(Attempt& attempt, DWORD error) {
  error = AsWinHttpError(error);
  // exchange tests and marks in one step, so two threads ending the attempt at once still post
  // only one end event.
  if (attempt.ended.exchange(true)) return;
  Forward(attempt, [error](State& state) {
    state.events->OnError(HttpErrorNumber(error), HttpErrorText(error));
  });
}

void ForwardFinished(Attempt& attempt) {
  if (attempt.ended.exchange(true)) return;
  Forward(attempt, [](State& state) { state.events->OnResponseFinished(); });
}

std::string RawHeaders(HINTERNET request) {
  DWORD size = 0;
  // This first query has no buffer; it only learns the headers' size in bytes into `size`.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  // Bytes become characters plus one for the terminator: 200 bytes give a 101-character buffer.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  // On success `size` holds the bytes written without the terminator, so those 200 bytes yield 100
  // characters.
  return Narrow(text.data(), size / sizeof(wchar_t));
}

void CALLBACK OnStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  // The Attempt set as WINHTTP_OPTION_CONTEXT_VALUE in Start.
  auto* attempt = reinterpret_cast<Attempt*>(context);
  // Null when the handle closes before Start set the context, for example after a failure in
  // between.
  if (!attempt) return;
  switch (status) {
    // The cases form a chain: send done, receive response, headers, query data, data available,
    // read, read complete, query again, until zero bytes are ready.
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!attempt->aborted && !WinHttpReceiveResponse(request, nullptr)) {
        ForwardError(*attempt, GetLastError());
      }
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      DWORD code = 0;
      DWORD size = sizeof(code);
      // `code` starts at 0 and is reported as it stands whether or not this query succeeds.
      WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
      // The headers are read here, where the request handle is still valid; only the copied text
      // crosses to the loop.
      Forward(*attempt, [code, headers = RawHeaders(request)](State& state) {
        state.headers = headers;
        state.events->OnResponseStart(static_cast<std::int32_t>(code),
                                      FindHeader(headers, "Content-Type"));
      });
      // Asks for the first body bytes; the answer arrives as DATA_AVAILABLE.
      if (!attempt->aborted && !WinHttpQueryDataAvailable(request, nullptr)) {
        ForwardError(*attempt, GetLastError());
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      // For this status `info` points to the number of bytes ready to read.
      const DWORD available = *static_cast<DWORD*>(info);
      // Zero bytes ready means the body is complete.
      if (available == 0) {
        ForwardFinished(*attempt);
        break;
      }
      attempt->buffer.resize(available);
      if (!attempt->aborted &&
          !WinHttpReadData(request, attempt->buffer.data(), available, nullptr)) {
        ForwardError(*attempt, GetLastError());
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
      // A completed read of zero bytes also ends the response.
      if (length == 0) {
        ForwardFinished(*attempt);
        break;
      }
      const auto* bytes = static_cast<const std::uint8_t*>(info);
      // Copied now because the next read reuses attempt->buffer before the loop runs this.
      Forward(*attempt, [chunk = std::vector<std::uint8_t>(bytes, bytes + length)](State& state) {
        state.body.insert(state.body.end(), chunk.begin(), chunk.end());
        state.events->OnResponseDataAvailable(chunk);
      });
      if (!attempt->aborted && !WinHttpQueryDataAvailable(request, nullptr)) {
        ForwardError(*attempt, GetLastError());
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      // For this status `info` is a WINHTTP_ASYNC_RESULT carrying the failed call's error.
      ForwardError(*attempt, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      // The last notification for this handle, so once Start has handed the Attempt over it is
      // freed here and nowhere else; the count lets the destructor see it gone.
      attempt->live->fetch_sub(1);
      delete attempt;
      break;
    default:
      break;
  }
}

}  // namespace

struct HttpRequest::Impl {
  Impl(HttpRequestEvents& events, const HttpRequestSettings& options)
      : loop(EventLoop::Current()), settings(options) {
    state->events = &events;
    // Asynchronous mode, no proxy; a null session makes every Start fail.
    session.reset(WinHttpOpen(L"Ferrow", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  }

  ~Impl() {
    Abort();
    // Let WinHTTP finish with the closed handles before the session goes.
    const std::uint32_t start = TickCount();
    while (live->load() > 0 && TickCount() - start < 2000) SleepMs(1);
  }

  void Abort() {
    ++state->generation;
    if (attempt) attempt->aborted = true;
    attempt = nullptr;  // from here on WinHTTP owns it until the handle closes
    request.reset();
    connection.reset();
  }

  // A failure found before WinHTTP took the request over, reported through the loop.
  void FailLater(DWORD error) {
    // Uses the generation current at the call, so the error is dropped if Abort or another Send
    // runs before the loop delivers it; it never reaches the events from inside Send.
    PostToLoop(loop, state, state->generation, [error](State& s) {
      s.events->OnError(HttpErrorNumber(error), HttpErrorText(error));
    });
  }

  DWORD Start() {
    if (!session) return GetLastError();
    // Empty when Open was never called or the encoded URL came out empty.
    if (url.empty()) return kHttpErrorInternal;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // Lengths of -1 make WinHttpCrackUrl return pointers into `url` for these parts, so host and
    // path are copied out below.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return kHttpErrorInvalidUrl;
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return kHttpErrorUnrecognizedScheme;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query part follows the path: "/a/b" and "?x=1" become "/a/b?x=1".
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    connection.reset(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return GetLastError();
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    // A null version asks WinHTTP for its default HTTP/1.1; settings.http11 false forces HTTP/1.0.
    request.reset(WinHttpOpenRequest(connection.get(), Wide(method).c_str(), path.c_str(),
                                     settings.http11 ? nullptr : L"HTTP/1.0", WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     https ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return GetLastError();
    WinHttpSetTimeouts(request.get(), static_cast<int>(settings.resolve_ms),
                       static_cast<int>(settings.connect_ms), static_cast<int>(settings.send_ms),
                       static_cast<int>(settings.receive_ms));
    // Waiting for the response headers is a receive too: no answer within the receive
    // limit fails the request as a time-out.
    DWORD response_ms = settings.receive_ms;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                     sizeof(response_ms));
    // With https_to_http false a redirect from HTTPS to HTTP is refused; otherwise every redirect
    // is followed.
    DWORD policy = settings.https_to_http ? WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS
                                          : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));

    // Registered on this request handle for all notifications; the context reaches the callback
    // separately through the option below.
    if (WinHttpSetStatusCallback(request.get(), OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return GetLastError();
    }
    // Owned by the unique_ptr until the context option is set, so any failure before that frees it
    // here.
    auto fresh = std::make_unique<Attempt>();
    fresh->state = state;
    fresh->generation = state->generation;
    fresh->loop = &loop;
    fresh->live = live;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(fresh.get());
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
      return GetLastError();
    }
    // The handle now carries the attempt: its closing frees it.
    live->fetch_add(1);
    attempt = fresh.release();
    // If the send fails, the attempt already belongs to the handle: Send's second Abort closes the
    // handle and HANDLE_CLOSING frees it.
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
      return GetLastError();
    }
    return ERROR_SUCCESS;
  }

  EventLoop& loop;
  std::shared_ptr<State> state = std::make_shared<State>();
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
  // A reference to HttpRequest's settings_, read at each Start, so a change made before Send
  // applies to that send.
  const HttpRequestSettings& settings;
  std::string method;
  std::wstring url;
  Handle session;
  Handle connection;
  Handle request;
  // Not owned: the running attempt, null when none runs; kept only to mark it aborted.
  Attempt* attempt = nullptr;
};

HttpRequest::HttpRequest(HttpRequestEvents& events)
    : impl_(std::make_unique<Impl>(events, settings_)) {}

HttpRequest::~HttpRequest() = default;

void HttpRequest::Open(const std::string& method, const std::string& url) {
  impl_->Abort();
  impl_->method = method;
  // Only records method and URL; nothing is sent until Send.
  impl_->url = Wide(EncodeUrl(url, settings_.code_page));
}

void HttpRequest::Send() {
  Impl& self = *impl_;
  self.Abort();
  // Cleared before the new attempt starts, so the last response never mixes with the new one.
  self.state->headers.clear();
  self.state->body.clear();
  const DWORD error = self.Start();
  if (error != ERROR_SUCCESS) {
    // Closes whatever handles Start opened before failing and raises the generation once more.
    self.Abort();
    self.FailLater(error);
  }
}

void HttpRequest::Abort() {
  impl_->Abort();
}

std::string HttpRequest::GetResponseHeader(std::string_view name) const {
  return FindHeader(impl_->state->headers, name);
}

// The reference stays valid as long as the request, but its contents grow with each chunk and are
// cleared by each Send.
const std::vector<std::uint8_t>& HttpRequest::ResponseBody() const {
  return impl_->state->body;
}

}  // namespace ferrow::platform
