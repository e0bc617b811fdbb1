// Throughput of frame encoding, frame decoding and CRC-32, each printed next to a plain
// memcpy of the same bytes measured in the same run; then how fast small records decode
// against how fast they encode (a box loads every record it ever wrote once per open).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "vessa/binary_io.h"
#include "vessa/crc32.h"

namespace {

using namespace vessa;

const TypeRegistryImpl& registry() {
  static TypeRegistryImpl* r = [] {
    auto* reg = new TypeRegistryImpl();
    registerDefaultAdapters(*reg);
    return reg;
  }();
  return *r;
}

// A small record in map form, as the application stores many of.
Frame smallRecord(int i) {
  Map m{{"dbid", i},
        {"name", "channel " + std::to_string(i)},
        {"createdAt", DateTime{1'700'000'000'000'000LL + i, true}},
        {"flags", BoolList{true, false, true}},
        {"tags", TextList{"work", "family"}},
        {"score", 0.25 * i}};
  return Frame(Key(i), m);
}

Frame kibValue(int i) { return Frame(Key("blob-" + std::to_string(i)), Bytes(1024, uint8_t(i))); }

std::vector<Frame> batch(bool kib) {
  std::vector<Frame> frames;
  for (int i = 0; i < 256; ++i) frames.push_back(kib ? kibValue(i) : smallRecord(i));
  return frames;
}

std::vector<uint8_t> encoded(const std::vector<Frame>& frames) {
  BinaryWriterImpl w(registry());
  for (const auto& f : frames) w.writeFrame(f);
  auto b = w.toBytes();
  return {b.begin(), b.end()};
}

void Encode(benchmark::State& state) {
  auto frames = batch(state.range(0));
  size_t bytes = encoded(frames).size();
  for (auto _ : state) {
    BinaryWriterImpl w(registry());
    for (const auto& f : frames) w.writeFrame(f);
    benchmark::DoNotOptimize(w.toBytes().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void Decode(benchmark::State& state) {
  auto bytes = encoded(batch(state.range(0)));
  for (auto _ : state) {
    BinaryReaderImpl r(bytes, registry());
    int64_t offset = 0;
    while (auto f = r.readFrame(false, offset)) offset += *f->length;
    benchmark::DoNotOptimize(offset);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

void Crc(benchmark::State& state) {
  auto bytes = encoded(batch(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc32::compute(bytes));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

void Memcpy(benchmark::State& state) {
  auto bytes = encoded(batch(state.range(0)));
  std::vector<uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

// Arg 0: small records; arg 1: 1 KiB byte values.
BENCHMARK(Memcpy)->Arg(0)->Arg(1);
BENCHMARK(Encode)->Arg(0)->Arg(1);
BENCHMARK(Decode)->Arg(0)->Arg(1);
BENCHMARK(Crc)->Arg(0)->Arg(1);

// The target's figures: encoding and decoding the same small records in alternating rounds,
// each timed in the thread's CPU time, so that load on a shared machine falls on both alike.
constexpr int kRounds = 21;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// MB/s of `pass` over `bytes` bytes, passes repeated for at least 20 ms.
template <typename Pass>
double rateOf(size_t bytes, Pass pass) {
  const double start = threadSeconds();
  int passes = 0;
  double elapsed = 0;
  do {
    pass();
    ++passes;
    elapsed = threadSeconds() - start;
  } while (elapsed < 0.02);
  return static_cast<double>(bytes) * passes / elapsed / 1e6;
}

struct RoundRates {
  double encode, decode;
};

RoundRates smallRecordRounds() {
  const auto frames = batch(false);
  const auto bytes = encoded(frames);
  std::vector<double> encode, decode;
  for (int round = 0; round < kRounds; ++round) {
    encode.push_back(rateOf(bytes.size(), [&] {
      BinaryWriterImpl w(registry());
      for (const auto& f : frames) w.writeFrame(f);
      benchmark::DoNotOptimize(w.toBytes().data());
    }));
    decode.push_back(rateOf(bytes.size(), [&] {
      BinaryReaderImpl r(bytes, registry());
      int64_t offset = 0;
      while (auto f = r.readFrame(false, offset)) offset += *f->length;
      benchmark::DoNotOptimize(offset);
    }));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(encode), median(decode)};
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-12s %-14s %12s %12s %8s\n", "operation", "frames", "MB/s", "memcpy MB/s",
              "ratio");
  for (const char* op : {"Encode", "Decode", "Crc"}) {
    for (int arg : {0, 1}) {
      std::string suffix = arg ? "/1" : "/0";
      auto a = reporter.rates.find(std::string(op) + suffix);
      auto b = reporter.rates.find(std::string("Memcpy") + suffix);
      if (a == reporter.rates.end() || b == reporter.rates.end()) continue;
      std::printf("%-12s %-14s %12.1f %12.1f %8.4f\n", op, arg ? "1 KiB values" : "small records",
                  a->second / 1e6, b->second / 1e6, a->second / b->second);
    }
  }
  const RoundRates small = smallRecordRounds();
  std::printf(
      "\nsmall records, %d alternating rounds (thread CPU time): encode %.1f MB/s, "
      "decode %.1f MB/s (medians)\n",
      kRounds, small.encode, small.decode);
  std::printf("ratio small-record decode MB/s / encode MB/s: %.2f (target >= 0.8)\n",
              small.decode / small.encode);
  return 0;
}
