/*
 * Fetches a URL with GET through a platform HTTP request whose events come back to this object, as
 * text in mode 0 (GetHttpInfo) or into a file in mode 1 (DownFile). Fetch sends the request and
 * pumps the event loop until a handler clears mBusy, retrying failed attempts up to mAgainTime
 * times within one deadline counted from the first attempt. Handlers record a failure in
 * mErrorInfo, and an empty mErrorInfo at the end means success. HttpFetcher hands out one shared
 * fetcher, which DropHttpFetcher replaces and, when it is mid-call, cancels.
 */
#include "client/link/async_http.h"

#include <cmath>
#include <limits>

#include "common/failure.h"
#include "common/text_helpers.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/file_write.h"
#include "platform/text.h"

namespace ferrow::client {
namespace {

// Used for each of the four request timeouts; the whole call is bounded separately by the limits'
// deadline_ms.
constexpr std::uint32_t kTimeoutMs = 3000;
constexpr std::int32_t kUrlCodePage = 936;

// The Content-Length value; 0 when it is missing, malformed or beyond 32 bits.
std::int32_t ContentLength(const std::string& text) {
  try {
    // A zero or negative length also gives 0, so mTotal is 0 whenever no usable length was
    // announced.
    const std::int32_t value = TextToInt32(text);
    return value > 0 ? value : 0;
  } catch (...) {
    return 0;
  }
}

std::shared_ptr<AsyncHttp>& Instance() {
  static std::shared_ptr<AsyncHttp> fetcher;
  return fetcher;
}

// Keeps a flag set for the lifetime of a scope.
class FlagScope {
 public:
  // Fetch sets mInCall this way, so GetHttpInfo or DownFile called from a handler inside the wait
  // is refused instead of starting a second request on the same object.
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  ~FlagScope() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

AsyncHttp::AsyncHttp()
    : mHttp(std::make_unique<platform::HttpRequest>(
          static_cast<platform::HttpRequestEvents&>(*this))) {
  mHttp->SetOption(platform::HttpOption::kEnableHttp11, 1);
  mHttp->SetOption(platform::HttpOption::kEnableHttpsToHttpRedirects, 0);
  mHttp->SetOption(platform::HttpOption::kUrlCodePage, kUrlCodePage);
  mHttp->SetTimeouts(kTimeoutMs, kTimeoutMs, kTimeoutMs, kTimeoutMs);
  // Attempts per Fetch: with 3, a failing request is sent at most three times; 0 or 1 both give
  // one attempt, since the count is checked only after an attempt.
  mAgainTime = 3;
}

AsyncHttp::~AsyncHttp() {
  mHttp.reset();
  mBusy = false;
}

void AsyncHttp::AgainTime(const std::string& sTime) {
  mAgainTime = TextToInt32(sTime);
}

std::string AsyncHttp::GetHttpInfo(const std::string& url, const protocol::FetchLimits& limits) {
  if (mBusy || mInCall) return {};
  return Fetch(url, 0, limits) ? mResult : std::string();
}

bool AsyncHttp::DownFile(const std::string& url, const std::string& SavePath,
                         const protocol::FetchLimits& limits) {
  if (mBusy || mInCall) return false;
  mSavePath = SavePath;
  return Fetch(url, 1, limits);
}

bool AsyncHttp::Fetch(const std::string& url, std::int32_t mode,
                      const protocol::FetchLimits& limits) {
  // A fetcher owned by HttpFetcher stays alive until this call returns, even when a
  // handler inside the wait drops it.
  const auto keep_alive = weak_from_this().lock();
  const FlagScope in_call(mInCall);
  auto& loop = platform::EventLoop::Current();
  mMode = mode;
  mLimits = limits;
  mGaveUp = false;
  const std::uint32_t start = platform::TickCount();
  for (std::int32_t attempt = 1;; ++attempt) {
    if (mMode == 1) {
      mTotal = 0;
      mReceived = 0;
    }
    mBodyBytes = 0;
    mErrorInfo.clear();
    mBusy = true;
    mHttp->Open("GET", url);
    mHttp->Send();
    while (mBusy) {
      loop.ProcessPending();
      if (!mBusy) break;
      // The unsigned difference stays right when the tick count wraps; the deadline covers all
      // attempts together, not each one.
      if (static_cast<std::uint32_t>(platform::TickCount() - start) >= mLimits.deadline_ms) {
        GiveUp(platform::HttpErrorText(platform::kHttpErrorTimeout));
        break;
      }
      platform::SleepMs(1);
    }
    if (mCancel) {
      mCancel = false;
      return false;
    }
    if (mErrorInfo.empty()) return true;
    // A give-up (deadline or body limit) is never retried.
    if (attempt >= mAgainTime || mDropped || mGaveUp) return false;
    platform::SleepMs(1);
    // Events get one more turn before the next attempt, so a drop requested meanwhile stops the
    // retries.
    loop.ProcessPending();
    if (mDropped) return false;
  }
}

void AsyncHttp::CloseLnk() {
  if (!mBusy) return;
  mHttp->Abort();
  mErrorInfo = "Cancel";
  mCancel = true;
  mBusy = false;
}

void AsyncHttp::GiveUp(const std::string& text) {
  mHttp->Abort();
  mErrorInfo = text;
  mGaveUp = true;
  mBusy = false;
}

void AsyncHttp::RaiseProgress(float percent, std::int32_t bytes_read, std::int32_t total_bytes) {
  if (!Progress) return;
  try {
    Progress(percent, bytes_read, total_bytes);
  } catch (...) {
    // A failing listener must not end the transfer.
  }
}

void AsyncHttp::SaveBytes(std::span<const std::uint8_t> bytes) {
  if (!platform::WriteWholeFile(mSavePath, bytes)) {
    mErrorInfo = "Write " + mSavePath + " Error!";
  }
}

void AsyncHttp::OnResponseStart(std::int32_t status, const std::string& /*content_type*/) {
  mStatus = status;
  const std::string length = mHttp->GetResponseHeader("Content-Length");
  mTotal = ContentLength(length);
  // A body announced beyond the limit is not waited for.
  if (LeadingNumber(length) > static_cast<double>(mLimits.max_body_bytes)) {
    GiveUp("Body over " + std::to_string(mLimits.max_body_bytes) + " bytes");
  }
}

void AsyncHttp::OnResponseDataAvailable(std::span<const std::uint8_t> chunk) {
  mBodyBytes += static_cast<std::int64_t>(chunk.size());
  if (mBodyBytes > mLimits.max_body_bytes) {
    GiveUp("Body over " + std::to_string(mLimits.max_body_bytes) + " bytes");
    return;
  }
  if (mMode != 1) return;
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // The received count saturates: with mReceived 2147483600 and a 100-byte chunk, room is 47, so
  // the count becomes the 32-bit maximum instead of overflowing.
  const auto room = static_cast<std::size_t>(kMax - mReceived);
  mReceived = chunk.size() >= room ? kMax : mReceived + static_cast<std::int32_t>(chunk.size());
  // Whole percents rounded down: 150 of 400 bytes gives 37; without a known total it stays 0.
  const float percent =
      mTotal > 0 ? static_cast<float>(std::floor(static_cast<double>(mReceived) * 100.0 / mTotal))
                 : 0.0f;
  RaiseProgress(percent, mReceived, mTotal);
}

void AsyncHttp::OnResponseFinished() {
  // Any status but 200 is a failure that Fetch may retry.
  if (mStatus != 200) {
    mErrorInfo = "Error Code:" + std::to_string(mStatus);
  } else if (mMode == 1) {
    // Without a Content-Length the total is known only now: the bytes that arrived.
    if (mTotal <= 0) mTotal = mReceived;
    RaiseProgress(100.0f, mTotal, mTotal);
    if (!mBusy) return;  // the listener cancelled the call: nothing is written
    SaveBytes(mHttp->ResponseBody());
  } else {
    const auto& body = mHttp->ResponseBody();
    mResult = platform::FromAnsi(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  }
  mHttp->Abort();
  mBusy = false;
}

void AsyncHttp::OnError(std::int32_t /*number*/, const std::string& description) {
  mErrorInfo = description;
  mHttp->Abort();
  mBusy = false;
}

AsyncHttp& HttpFetcher() {
  auto& fetcher = Instance();
  if (!fetcher) fetcher = std::make_shared<AsyncHttp>();
  return *fetcher;
}

void DropHttpFetcher() {
  // The slot is emptied first, so the next HttpFetcher call builds a new fetcher; one caught in a
  // call is cancelled and marked so Fetch stops retrying, while Fetch's own reference keeps it
  // alive until it returns.
  const std::shared_ptr<AsyncHttp> fetcher = std::move(Instance());
  Instance().reset();
  if (fetcher && fetcher->mInCall) {
    fetcher->mDropped = true;
    fetcher->CloseLnk();
  }
}

}  // namespace ferrow::client
