#include "client/link/refusal_records.h"

#include <map>

#include "client/runtime/now_seconds.h"
#include "common/error_log.h"

namespace ferrow::client {
namespace {

constexpr std::size_t kRefusalSenders = 16;
constexpr std::int64_t kRefusalRecordSeconds = 60;

struct Refusals {
  std::int32_t count = 0;
  std::int64_t last_record = 0;
  bool recorded = false;
};

std::map<std::string, Refusals>& Senders() {
  static std::map<std::string, Refusals> senders;
  return senders;
}

}  // namespace

void NoteRefused(const std::string& sender, std::int32_t number, const std::string& text) {
  auto& senders = Senders();
  std::string key = sender;
  if (senders.count(key) == 0 && senders.size() >= kRefusalSenders) key = "other senders";
  Refusals& entry = senders[key];
  ++entry.count;
  const std::int64_t now = NowSeconds();
  if (entry.recorded &&
      IntervalSince(entry.last_record, now, kRefusalRecordSeconds) == IntervalState::kRunning) {
    return;
  }
  WriteErrorLog("Sock_DataArrival", number,
                text + " (" + std::to_string(entry.count) + " from " + key +
                    (entry.recorded ? " since the last record)" : ")"));
  entry.count = 0;
  entry.last_record = now;
  entry.recorded = true;
}

void ForgetRefusals() {
  Senders().clear();
}

}  // namespace ferrow::client
