// The packet codec and the sectioned text parser, side by side with their floors:
//  - parsing a packed index of 50,000 FILELIST entries against zlib inflating the same
//    file alone plus a plain line split (the goal: the parser within 2x of that floor);
//  - packing and unpacking one message of 1 KB and of 60 KB.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "protocol/m_language.h"
#include "protocol/packet_codec.h"

namespace {

using ferrow::protocol::Bytes;

std::string IndexText(int entries) {
  std::string text = "[FILELIST]\r\n";
  for (int i = 0; i < entries; ++i) {
    text += std::to_string(i) + "=Data\\Maps\\Region" + std::to_string(i / 20) + "\\tile_" +
            std::to_string(i) + ".pak|" + std::to_string(1000 + i * 37 % 900000) +
            "|-1420000000*30954000|" + std::string(40, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  text += "[BIGFILELIST]\r\n[EMPTYDIR]\r\nEMPDIR=Saves|Logs|\r\n";
  return text;
}

const Bytes& PackedIndex() {
  static const Bytes packed = [] {
    Bytes bytes = ferrow::protocol::UTF8Encode(IndexText(50000));
    ferrow::protocol::CompressPacket(bytes);
    return bytes;
  }();
  return packed;
}

void BM_ParseIndex(benchmark::State& state) {
  for (auto _ : state) {
    ferrow::protocol::mLanguage parser;
    parser.InputBytes(PackedIndex());
    benchmark::DoNotOptimize(parser.GetSmallNu("FILELIST"));
  }
  state.SetLabel("50,000 entries, " + std::to_string(IndexText(50000).size() / 1024) +
                 " KiB unpacked");
}

// The floor: zlib alone into a buffer of the known size, then one pass splitting lines.
void BM_InflateAndSplitFloor(benchmark::State& state) {
  const Bytes& packed = PackedIndex();
  const uLong length = packed[0] | packed[1] << 8 | packed[2] << 16 | packed[3] << 24;
  for (auto _ : state) {
    Bytes out(length);
    uLongf size = length;
    uncompress(out.data(), &size, packed.data() + 8, static_cast<uLong>(packed.size() - 8));
    std::size_t lines = 0;
    const std::string_view text(reinterpret_cast<const char*>(out.data()), size);
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != text.npos;
         start = end + 2) {
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
}

std::string Message(std::size_t size) {
  std::string text = "taskstate|64\r\n";
  for (int id = 1; text.size() < size; ++id) {
    text += std::to_string(1000 + id) + "|" + std::to_string(id % 100) + "|1234.57|600.00|" +
            std::to_string(id * 13 % 4096) + "\r\n";
  }
  text.resize(size);
  return text;
}

void BM_Pack(benchmark::State& state) {
  const std::string text = Message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Bytes bytes = ferrow::protocol::UTF8Encode(text);
    ferrow::protocol::CompressPacket(bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
}

void BM_Unpack(benchmark::State& state) {
  Bytes packet = ferrow::protocol::UTF8Encode(Message(static_cast<std::size_t>(state.range(0))));
  ferrow::protocol::CompressPacket(packet);
  for (auto _ : state) {
    Bytes bytes = packet;
    ferrow::protocol::UncompressPacket(bytes);
    benchmark::DoNotOptimize(ferrow::protocol::UTF8Decode(bytes));
  }
}

}  // namespace

BENCHMARK(BM_ParseIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateAndSplitFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack)->Arg(1024)->Arg(60 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unpack)->Arg(1024)->Arg(60 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
