// ferrow_pack: writes the torrent and the package index of a game folder, as the café
// server offers them ("/" + id + ".torrent" and "/" + id + ".idx").
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "protocol/package_builder.h"
#include "protocol/torrent_writer.h"

namespace {

// Printed to standard output for --help or -h with exit status 0, and to standard error with
// status 2 when the argument count is wrong.
constexpr char kUsage[] = R"(Usage: ferrow_pack GAME_FOLDER PIECE_SIZE OUT_TORRENT OUT_INDEX

Writes the BitTorrent v1 torrent and the packed package index of GAME_FOLDER.
  PIECE_SIZE   bytes per piece: a power of two of at least 16384 (e.g. 1048576)
  OUT_TORRENT  the torrent; its root folder is GAME_FOLDER's name
  OUT_INDEX    the package index (FILELIST, BIGFILELIST, EMPTYDIR), packed

Files are listed in the order of their paths below GAME_FOLDER, compared component by
component, each component by its UTF-8 bytes; the torrent and the index share that order.
Change tag of a file: the SHA-256 of its content (hex). Files over 10485760 bytes also get
one SHA-256 per piece-size block of the file, counted from the file's first byte.
Empty folders go to EMPTYDIR. The same folder always gives the same bytes (no dates, no
creator). Refused: symbolic links, names Windows cannot hold, paths equal but for case.
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 5) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    char* end = nullptr;
    // A trailing character stops the parse short of the end and is refused, as in "1048576x"; "-1"
    // wraps to ULONG_MAX and fails the 2^30 bound, which also keeps the cast to uint32 exact.
    const unsigned long piece_size = std::strtoul(argv[2], &end, 10);
    if (*end != '\0' || piece_size > (1ul << 30)) {
      throw ferrow::protocol::PackageError("bad piece size: " + std::string(argv[2]));
    }
    // One read of every file gives the index's hashes and the torrent's pieces.
    const auto [package, torrent] =
        ferrow::protocol::PackFolder(argv[1], static_cast<std::uint32_t>(piece_size));
    // A stream that fails to open skips the write, so the one check after it reports an unopenable
    // path and a failed write alike.
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(torrent.data(), static_cast<std::streamsize>(torrent.size()));
    if (!out) throw ferrow::protocol::PackageError("cannot write " + std::string(argv[3]));
    // The index is written only after the torrent, so a failed torrent write writes no index.
    ferrow::protocol::WriteIndexFile(package, argv[4]);
    std::cout << package.files.size() << " files, " << package.empty_dirs.size()
              << " empty folders, " << package.TotalSize() << " bytes, " << package.PieceCount()
              << " pieces\n";
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "ferrow_pack: " << failure.what() << "\n";
    return 1;
  }
}
