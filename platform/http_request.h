// The system's HTTP request object, driven asynchronously from the thread's event loop.
//
// One object runs at most one request at a time: Open names it, Send starts it, and the
// transfer goes on in the background while the owner's thread keeps handling its events.
// Windows drives WinHTTP in asynchronous mode; Linux drives libcurl's multi interface from
// a timer of the event loop. Both give the same events, numbers and texts.
//
// Events reach the HttpRequestEvents given at construction, always on the thread that
// created the request and only from inside EventLoop::ProcessPending / Run, never from
// inside Open, Send or Abort. For one request they come in this order: OnResponseStart
// once (the status of the final response, after redirects), OnResponseDataAvailable zero or
// more times, then exactly one of OnResponseFinished or OnError. A handler may call Abort
// (or Open/Send a new request); after Abort no further event of the old request arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::platform {

class HttpRequestEvents {
 public:
  virtual ~HttpRequestEvents() = default;
  // The final response's status line and headers have arrived.
  virtual void OnResponseStart(std::int32_t status, const std::string& content_type) = 0;
  // A piece of the body; the request keeps its own copy of the whole body too.
  virtual void OnResponseDataAvailable(std::span<const std::uint8_t> chunk) = 0;
  // The whole body has arrived; ResponseBody holds it.
  virtual void OnResponseFinished() = 0;
  // The request failed: `number` is the failure's HRESULT (for example -2147012894 for a
  // time-out), `description` its text (HttpErrorText).
  virtual void OnError(std::int32_t number, const std::string& description) = 0;
};

// Options by the numbers of the system's request object.
enum class HttpOption : std::int32_t {
  kUrlCodePage = 2,                  // code page for non-ASCII characters of URLs
  kEnableHttpsToHttpRedirects = 12,  // 0: a redirect from https to http fails the request
  kEnableHttp11 = 17,                // 0: speak HTTP/1.0
};

// What SetOption and SetTimeouts have set: read by the request when it opens and starts.
struct HttpRequestSettings {
  unsigned code_page = 65001;
  bool https_to_http = false;
  bool http11 = true;
  std::uint32_t resolve_ms = 0, connect_ms = 0, send_ms = 0, receive_ms = 0;
};

class HttpRequest {
 public:
  // Must be created on the thread whose event loop delivers its events. `events` must
  // outlive the request. Defaults: HTTP/1.1, no https-to-http redirects, URL code page
  // UTF-8 (65001), no time-outs.
  explicit HttpRequest(HttpRequestEvents& events);
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  // Aborts a request in flight; no event arrives afterwards.
  ~HttpRequest();

  // Sets an option for the requests opened afterwards. Unknown options are ignored.
  void SetOption(HttpOption option, std::int32_t value);

  // Time-outs in milliseconds for the requests opened afterwards; 0 means none. On Linux
  // resolve and connect share one limit (their sum), and send and receive are enforced
  // together as "no byte received for `receive_ms` once connected".
  void SetTimeouts(std::uint32_t resolve_ms, std::uint32_t connect_ms, std::uint32_t send_ms,
                   std::uint32_t receive_ms);

  // Prepares a request (aborting one in flight). `method` is "GET"; `url` is an http or
  // https URL in the program's text (UTF-8); characters outside ASCII are sent in the URL
  // code page, percent-encoded.
  void Open(const std::string& method, const std::string& url);

  // Starts the opened request without a body. A request that cannot even be started (a
  // malformed URL, nothing opened) reports OnError through the loop like any failure.
  void Send();

  // Stops the request in flight and releases its connection; no further event arrives.
  // Does nothing when no request runs. The body received so far stays readable.
  void Abort();

  // The value of one header of the final response (name matched regardless of case), or
  // an empty text when it is absent or no response has started.
  std::string GetResponseHeader(std::string_view name) const;

  // The whole body of the last response, complete once OnResponseFinished has arrived.
  const std::vector<std::uint8_t>& ResponseBody() const;

  struct Impl;

 private:
  HttpRequestSettings settings_;  // before impl_, which keeps a reference to it
  std::unique_ptr<Impl> impl_;
};

// --- Helpers shared by both sides (and their tests) ---

// The URL with every byte outside printable ASCII, and every space, percent-encoded after
// converting the text to `code_page` (65001 keeps UTF-8). Existing "%XX" escapes are kept.
std::string EncodeUrl(std::string_view url, unsigned code_page);

// The value of header `name` in a raw header block ("Name: value" lines, CRLF or LF), or
// an empty text. The status line is skipped; surrounding blanks are trimmed.
std::string FindHeader(std::string_view raw_headers, std::string_view name);

// The HRESULT the request object reports for a WinHTTP error code (12000-12199).
std::int32_t HttpErrorNumber(std::uint32_t winhttp_error);

// The text of a WinHTTP error code, as the request object's error event gives it.
std::string HttpErrorText(std::uint32_t winhttp_error);

// WinHTTP error codes that both sides report.
inline constexpr std::uint32_t kHttpErrorInternal = 12004;
inline constexpr std::uint32_t kHttpErrorTimeout = 12002;
inline constexpr std::uint32_t kHttpErrorInvalidUrl = 12005;
inline constexpr std::uint32_t kHttpErrorUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kHttpErrorNameNotResolved = 12007;
inline constexpr std::uint32_t kHttpErrorCannotConnect = 12029;
inline constexpr std::uint32_t kHttpErrorConnectionError = 12030;
inline constexpr std::uint32_t kHttpErrorInvalidServerResponse = 12152;
inline constexpr std::uint32_t kHttpErrorRedirectFailed = 12156;
inline constexpr std::uint32_t kHttpErrorSecureFailure = 12175;

}  // namespace ferrow::platform
