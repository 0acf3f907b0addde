// The seeder's upload cap, side by side with no cap: a peer on loopback (a LAN peer, which
// libtorrent would exempt from the cap without the seeder's peer-class filter) downloads an
// 8 MiB version from the seeder, timed from its first byte to its last. Capped, the rate should
// stay near the cap; uncapped it is what loopback and the disk give.
//   build/native/bin/seeder_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "server/seed/seeder.h"
#include "tests/server/seed/seed_peer.h"

namespace {

using namespace ferrow::server;
namespace fs = std::filesystem;

void BM_SeederUpload(benchmark::State& state) {
  const std::int64_t cap = state.range(0);
  const fs::path folder =
      fs::temp_directory_path() / ("ferrow-seeder-bench-" + std::to_string(getpid()));
  fs::remove_all(folder);
  const VersionInfo version = testing::MakeVersion(
      folder / "v1", 1, 1, "Game",
      {{"a.bin", testing::PatternBytes(6 << 20, 1)}, {"b.bin", testing::PatternBytes(2 << 20, 2)}},
      256 * 1024);
  Seeder seeder({"127.0.0.1", 0, cap});
  seeder.Seed(version);
  int run = 0;
  for (auto _ : state) {
    const fs::path save = folder / ("pc" + std::to_string(run++));
    testing::DownloadingPeer peer(version, save, seeder.Port());
    // Timed from the first byte: the sessions' start and the connection are not the cap's.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.Downloaded() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = std::chrono::steady_clock::now();
    if (!peer.WaitComplete(std::chrono::seconds(120))) {
      state.SkipWithError("the download did not complete");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * version.size));
  state.counters["cap_MiB/s"] = static_cast<double>(cap) / (1 << 20);
  state.counters["uploaded_MiB"] = static_cast<double>(seeder.Stats().uploaded) / (1 << 20);
  testing::SetWritable(version.tree, true);
  fs::remove_all(folder);
}
BENCHMARK(BM_SeederUpload)
    ->Arg(0)
    ->Arg(2 << 20)
    ->Arg(4 << 20)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
