// Peak memory of hostile input, side by side with real input of the largest size, each
// case in a fresh process of its own (Linux: the peak resident size from /proc):
//  - a zlib-bomb datagram (64 KB that inflate to a gigabyte) as the command channel reads
//    it, with the datagram limit and with only the codec's general one;
//  - package indexes read by the index reader and the fast check: a real index of 300,000
//    files, a zlib bomb of one short line repeated, one more entry than the limit, a packet
//    claiming more text than the limit, and a BIGFILELIST of nothing but commas.
//
//   build/native/bin/hostile_memory_bench      (HOSTILE_KEEP=1 keeps the inputs in /tmp)
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/p2p/fast_scan.h"
#include "common/app_helpers.h"
#include "platform/fs.h"
#include "protocol/m_language.h"
#include "protocol/packet_codec.h"

namespace {
namespace fs = std::filesystem;
using ferrow::protocol::Bytes;

// Peak resident size of this process so far, in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A packet of `total` bytes of text repeating `unit`, deflated in slices, with the header
// claiming `claimed` bytes (0: the true length).
Bytes Packet(const std::string& head, const std::string& unit, std::size_t total,
             std::uint32_t claimed) {
  z_stream s{};
  deflateInit(&s, 9);
  Bytes out(1 << 16);
  std::size_t used = 8;
  out.resize(used);
  std::string slice;
  while (slice.size() < (1u << 20)) slice += unit;
  std::size_t left = total;
  bool first = true;
  for (;;) {
    const std::string& piece = first ? head : slice;
    const std::size_t n = first ? head.size() : std::min(left, slice.size());
    if (!first) left -= n;
    first = false;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      out.resize(used + (1 << 16));
      s.next_out = out.data() + used;
      s.avail_out = 1 << 16;
      deflate(&s, flush);
      used += (1 << 16) - s.avail_out;
    } while (s.avail_out == 0);
    out.resize(used);
    if (left == 0) break;
  }
  deflateEnd(&s);
  const std::uint32_t length = claimed != 0 ? claimed : static_cast<std::uint32_t>(total + 1);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return out;
}

void Write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string RealIndexText(int files) {
  std::string text = "[FILELIST]\r\n";
  for (int i = 0; i < files; ++i) {
    text += std::to_string(i) + "=Data\\Maps\\Region" + std::to_string(i / 20) + "\\tile_" +
            std::to_string(i) + ".pak|" + std::to_string(1000 + i * 37 % 900000) +
            "|-1420000000*30954000|" + std::string(64, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  return text + "[BIGFILELIST]\r\n[EMPTYDIR]\r\nEMPDIR=Saves|Logs|\r\n";
}

struct Case {
  const char* name;
  std::function<std::string(const fs::path&)> run;  // returns what the code under test said
};

std::vector<Case> Cases() {
  using namespace ferrow::client;
  using namespace ferrow::protocol;
  const auto datagram = [](std::int64_t limit) {
    return [limit](const fs::path& dir) {
      Bytes bytes = Read(dir / "bomb.dgram");
      const bool ok = UncompressPacket(bytes, limit);
      const std::string text = UTF8Decode(bytes);
      return std::string(ok ? "unpacked " : "refused, kept ") + std::to_string(text.size()) +
             " bytes";
    };
  };
  const auto index = [](const char* file) {
    return [file](const fs::path& dir) {
      mLanguage parser;
      const bool ok = parser.InputLanguage(ferrow::platform::ProgramPath((dir / file).string()));
      return std::string(ok ? "read, " : "refused, ") +
             std::to_string(parser.GetSmallNu("FILELIST")) + " entries";
    };
  };
  const auto scan = [](const fs::path& dir) {
    ferrow::SetAppPathForTesting(ferrow::platform::ProgramPath(dir.string()));
    std::vector<std::uint8_t> map;
    const TorrentFigures figures{1, 1, 16384};
    const auto game = ferrow::platform::ProgramPath((dir / "Game").string());
    const auto torrent = ferrow::platform::ProgramPath((dir / "SyncTemp" / "9.torrent").string());
    const std::int32_t r =
        FastSCan(torrent, map, game, 9, [&](const std::string&) { return std::optional(figures); });
    return "FastSCan " + std::to_string(r);
  };
  return {
      {"datagram bomb, datagram limit", datagram(kMaxDatagramPayload)},
      {"datagram bomb, codec limit only", datagram(std::int64_t{1} << 30)},
      {"real index, 300,000 files", index("real.idx")},
      {"index bomb, 125 MB of one short line", index("lines.idx")},
      {"index of 2,000,091 entries, over the limit", index("entries.idx")},
      {"index claiming 1 GB of text", index("claims.idx")},
      {"fast check, BIGFILELIST of 125 MB commas", scan},
  };
}

void Prepare(const fs::path& dir) {
  // 1 GB of zeros deflate to about 1 MB; a datagram holds 64 KB of it, claiming 256 MB.
  Bytes bomb = Packet("", std::string(4096, '\0'), std::size_t{1} << 30, 256u << 20);
  bomb.resize(65000);
  Write(dir / "bomb.dgram", bomb);
  Bytes real = ferrow::protocol::UTF8Encode(RealIndexText(300000));
  ferrow::protocol::CompressPacket(real);
  Write(dir / "real.idx", real);
  Write(dir / "lines.idx", Packet("[FILELIST]\r\n", "ab=\r\n", 125u << 20, 0));
  std::string entries = "[FILELIST]\r\n";
  for (int i = 0; i <= 2'000'100; ++i) entries += std::to_string(i) + "=\r\n";
  Bytes many = ferrow::protocol::UTF8Encode(entries);
  ferrow::protocol::CompressPacket(many);
  Write(dir / "entries.idx", many);
  Write(dir / "claims.idx", Packet("[FILELIST]\r\n", "ab=\r\n", 1u << 20, 1u << 30));
  Write(dir / "SyncTemp" / "9.idx",
        Packet("[FILELIST]\r\n0=a.big|20000000|1*2|t\r\n[BIGFILELIST]\r\na.big=", ",", 125u << 20,
               0));
  Write(dir / "SyncTemp" / "9.torrent", {});
  Bytes local = ferrow::protocol::UTF8Encode("[FILELIST]\r\n[BIGFILELIST]\r\n");
  ferrow::protocol::CompressPacket(local);
  Write(dir / "Game" / "LumoraPkg.idx", local);
}

}  // namespace

int main(int argc, char** argv) {
  const auto cases = Cases();
  if (argc == 3 && std::string(argv[1]) == "--case") {
    const std::size_t k = std::stoul(argv[2]);
    const long before = PeakKiB();
    const std::string said = cases[k].run(fs::path(std::getenv("HOSTILE_DIR")));
    std::printf("%-44s %8.1f MiB   (%s)\n", cases[k].name,
                static_cast<double>(PeakKiB() - before) / 1024.0, said.c_str());
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("hostile-" + std::to_string(getpid()));
  Prepare(dir);
  setenv("HOSTILE_DIR", dir.c_str(), 1);
  std::printf("%-44s %12s\n", "case", "peak growth");
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      const std::string index = std::to_string(k);
      execl("/proc/self/exe", argv[0], "--case", index.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  if (std::getenv("HOSTILE_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
