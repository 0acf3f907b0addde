// The last stamp taken from each sender of the keyed channel, kept in a file so that a
// datagram recorded on the network is refused after a restart too.
//
// The file (the application directory's "ChannelStamps.dat") holds one line per sender,
// "<dotted address>=<stamp>", CR LF. It is replaced whole (written beside it, made readable
// and writable by administrators only, then renamed into place) each time a stamp is taken,
// before the datagram's command runs. A stamp older than the channel's window is left out:
// the window refuses anything at or below it anyway. A file that does not read completely
// is not trusted in part: every stamp up to the moment it was read counts as taken.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "protocol/channel_auth.h"

namespace ferrow::client {

// The file's name in the application directory.
inline constexpr const char* kChannelStampsName = "ChannelStamps.dat";

class ChannelStamps final : public protocol::StampBook {
 public:
  // Reads `file` (the program's path form); a missing file holds no stamps.
  ChannelStamps(std::string file, std::int64_t now_us, std::int64_t window_us);

  std::int64_t Last(std::uint32_t sender) const override;
  // Takes `stamp` as the last of `sender` and writes the file. False (nothing taken) when
  // the file cannot be written.
  bool Take(std::uint32_t sender, std::int64_t stamp, std::int64_t now_us) override;
  std::string Place() const override { return kChannelStampsName; }

 private:
  std::string file_;
  std::int64_t window_us_ = 0;
  std::int64_t floor_ = 0;  // every stamp up to it counts as taken
  std::map<std::uint32_t, std::int64_t> last_;
};

}  // namespace ferrow::client
