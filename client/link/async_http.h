// The HTTP fetcher: fetches one URL at a time from the café server's HTTP file server and
// hands the body back as a file (DownFile) or as text (GetHttpInfo).
//
// A call runs its attempts one after the other and waits for each while the thread keeps
// handling its events (timers, datagrams), so other handlers run inside the call. A call
// made while another call of the same object is in progress fails at once, without a
// request and without touching ErrorInfo.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/http_request.h"
#include "protocol/fetch_limits.h"

namespace ferrow::client {

class AsyncHttp : public std::enable_shared_from_this<AsyncHttp>,
                  private platform::HttpRequestEvents {
 public:
  // Progress of a file fetch: Percent (whole percent), BytesRead, TotalBytes. Raised for
  // every chunk of the body and once more, with 100 and BytesRead == TotalBytes, when the
  // body is complete. TotalBytes is the Content-Length; a response without one counts 0
  // (Percent 0) until the end, where the total becomes the bytes received.
  using ProgressHandler =
      std::function<void(float& Percent, std::int32_t& BytesRead, std::int32_t& TotalBytes)>;

  // Configures the request object: HTTP/1.1, no https-to-http redirects, URL code page 936,
  // 3000 ms to resolve, connect, send and receive; three attempts per call.
  AsyncHttp();
  AsyncHttp(const AsyncHttp&) = delete;
  AsyncHttp& operator=(const AsyncHttp&) = delete;
  // Aborts a request in flight.
  ~AsyncHttp() override;

  // Number of attempts of one call, from a text (its leading number, rounded); 1 or less
  // makes exactly one attempt. A number outside 32 bits raises Failure 6 "Overflow".
  void AgainTime(const std::string& sTime);

  // Fetches `url` as text (the body in the ANSI code page). Empty text on any failure,
  // on a busy fetcher and on a cancelled call.
  std::string GetHttpInfo(const std::string& url,
                          const protocol::FetchLimits& limits = protocol::kAnyFetch);

  // Fetches `url` into the file `SavePath` (created or truncated). True when a response
  // with status 200 arrived and its whole body was written; false on a busy fetcher (no
  // request made), on a cancelled call (one attempt only) and when every attempt failed;
  // ErrorInfo then tells why.
  //
  // A body larger than the limits allow, announced or arriving, and a call still running at
  // its deadline end the call at once without a further attempt: the body is not written
  // and ErrorInfo says "Body over <n> bytes" or the request object's time-out text.
  bool DownFile(const std::string& url, const std::string& SavePath,
                const protocol::FetchLimits& limits = protocol::kAnyFetch);

  // Cancels the request in flight (from a handler that runs while a call waits): the call
  // returns its failure with ErrorInfo "Cancel". Does nothing when no request runs.
  void CloseLnk();

  // The failure text of the last attempt: "" (success, or still running), "Error Code:"
  // and the status, the request object's error description, "Cancel", or
  // "Write <path> Error!" when the body could not be written to the file.
  const std::string& ErrorInfo() const { return mErrorInfo; }

  // The Progress event; may be empty.
  ProgressHandler Progress;

 private:
  // One call: the attempts and their waits. `mode` 0 = text, 1 = file.
  bool Fetch(const std::string& url, std::int32_t mode, const protocol::FetchLimits& limits);
  // Ends the call in flight for good (over a limit): no further attempt.
  void GiveUp(const std::string& text);
  void RaiseProgress(float percent, std::int32_t bytes_read, std::int32_t total_bytes);
  void SaveBytes(std::span<const std::uint8_t> bytes);

  void OnResponseStart(std::int32_t status, const std::string& content_type) override;
  void OnResponseDataAvailable(std::span<const std::uint8_t> chunk) override;
  void OnResponseFinished() override;
  void OnError(std::int32_t number, const std::string& description) override;

  std::unique_ptr<platform::HttpRequest> mHttp;
  bool mCancel = false;
  std::string mErrorInfo;
  std::int32_t mAgainTime = 3;
  bool mBusy = false;
  std::int32_t mStatus = 0;
  std::string mResult;
  std::string mSavePath;
  std::int32_t mMode = 0;
  std::int32_t mTotal = 0;
  std::int32_t mReceived = 0;
  // True for the whole of a call, its pauses between attempts included: a second call
  // made from a handler in such a pause would otherwise take over mSavePath and mMode.
  bool mInCall = false;
  // Set when the process-wide fetcher is dropped during a call: the call ends at once.
  bool mDropped = false;
  // The limits of the call, the body bytes of its current attempt, and whether a limit
  // ended it.
  protocol::FetchLimits mLimits;
  std::int64_t mBodyBytes = 0;
  bool mGaveUp = false;

  friend void DropHttpFetcher();
};

// The client's one fetcher, created on first use.
AsyncHttp& HttpFetcher();

// Releases the one fetcher (shutdown); the next use creates it anew. A call of the fetcher
// that is waiting is cancelled and the object goes when that call returns.
void DropHttpFetcher();

}  // namespace ferrow::client
