/*
 * Keeps the last stamp taken from each sender address, in memory and in a CR LF text file: the
 * constructor loads the file, Last answers from memory, and Take rewrites the whole file before
 * updating memory. If the file is unterminated or any line in it is unreadable, all of it is
 * dropped, and the floor then raises every sender's answer to the load time.
 */
#include "client/link/channel_stamps.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>
#include <vector>

#include "client/folders/file_helpers.h"
#include "platform/file_write.h"
#include "platform/fs.h"
#include "platform/socket_api.h"

namespace ferrow::client {
namespace {

// One "<dotted address>=<stamp>" line; false when it is not one.
bool ParseLine(std::string_view line, std::uint32_t& sender, std::int64_t& stamp) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view address = line.substr(0, equals);
  const std::string_view number = line.substr(equals + 1);
  const auto parsed = platform::ParseIPv4(address);
  // The address must format back to the same text, so each address has only one spelling in the
  // file.
  if (!parsed || platform::FormatIPv4(*parsed) != address) return false;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), stamp);
  if (error != std::errc() || end != number.data() + number.size() || stamp < 0) return false;
  sender = *parsed;
  return true;
}

}  // namespace

ChannelStamps::ChannelStamps(std::string file, std::int64_t now_us, std::int64_t window_us)
    : file_(std::move(file)), window_us_(window_us) {
  if (!platform::PathExists(file_)) return;
  std::vector<std::uint8_t> bytes;
  ReadFileBytes(file_, bytes);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A file that does not end in CR LF, such as one cut off mid-write, is rejected; an empty line
  // also fails, since it has no '='.
  bool complete = !bytes.empty() && text.ends_with("\r\n");
  std::size_t start = 0;
  while (complete && start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    std::uint32_t sender = 0;
    std::int64_t stamp = 0;
    complete = ParseLine(text.substr(start, end - start), sender, stamp);
    if (complete) last_[sender] = stamp;
    start = end + 2;
  }
  if (!complete) {
    last_.clear();
    floor_ = now_us;
  }
}

std::int64_t ChannelStamps::Last(std::uint32_t sender) const {
  const auto found = last_.find(sender);
  return found == last_.end() ? floor_ : std::max(floor_, found->second);
}

bool ChannelStamps::Take(std::uint32_t sender, std::int64_t stamp, std::int64_t now_us) {
  std::map<std::uint32_t, std::int64_t> kept;
  for (const auto& [address, last] : last_) {
    // Entries older than the window are dropped. With a 120 s window and the clock at 500 s, a
    // stamp of 370 s goes.
    if (last >= now_us - window_us_) kept[address] = last;
  }
  kept[sender] = stamp;
  std::string text;
  for (const auto& [address, last] : kept) {
    text += platform::FormatIPv4(address) + "=" + std::to_string(last) + "\r\n";
  }
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Memory changes only after the file is written, so a failed write leaves both as they were.
  if (!platform::ReplaceWholeFile(file_, bytes, /*administrators_only=*/true)) return false;
  last_ = std::move(kept);
  return true;
}

}  // namespace ferrow::client
