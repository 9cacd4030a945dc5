// The engine's steps on 2,000,000-byte breed files: load, locate, transfer and save.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BreedLoader.h"
#include "BreedSave.h"
#include "BreedState.h"
#include "MarkerSearch.h"
#include "RegionTransfer.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr std::size_t sampleSize = 2'000'000;
// Where the markers begin, as positions counted from 1: a region of 1,900,013 bytes.
constexpr std::size_t sampleStart = 50'000;
constexpr std::size_t sampleEnd = 1'950'000;

// Pseudo-random bytes without a semicolon, so the markers are only where they are put.
TBytes SampleBreedFile(std::uint32_t seed, bool withRegion = true) {
  TBytes bytes(sampleSize);
  std::uint32_t x = seed;
  for (auto& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x >> 24);
    if (byte == ';') {
      byte = ':';
    }
  }
  if (withRegion) {
    const auto put = [&bytes](std::size_t position, std::string_view marker) {
      std::copy(marker.begin(), marker.end(), bytes.begin() + static_cast<long>(position - 1));
    };
    put(sampleStart, RegionStartMarker);
    put(sampleEnd, RegionEndMarker);
  }
  return bytes;
}

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TBenchFolder {
 public:
  TBenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillbrand-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp", std::make_error_code(std::errc::io_error));
    }
    path_ = pattern;
  }
  ~TBenchFolder() { std::filesystem::remove_all(path_); }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;

  std::string Write(const std::string& name, const TBytes& bytes) const {
    const std::filesystem::path path = path_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path.string();
  }

 private:
  std::filesystem::path path_;
};

void Fill(TBreedStore& store, const TBytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), store.Bytes.begin());
  store.Length = static_cast<TBytePosition>(bytes.size());
}

void LoadBreedFileBenchmark(benchmark::State& run) {
  const TBenchFolder folder;
  const std::string path = folder.Write("donor.cat", SampleBreedFile(1));
  const auto state = std::make_unique<TConverterState>();
  for (auto _ : run) {
    LoadBreedFile(path, state->Store1, nullptr);
    benchmark::DoNotOptimize(state->Store1.Length);
  }
  run.SetBytesProcessed(run.iterations() * static_cast<std::int64_t>(sampleSize));
}
BENCHMARK(LoadBreedFileBenchmark)->Name("LoadBreedFile")->Unit(benchmark::kMicrosecond);

// With a region the search stops at the end marker; without one it scans every byte.
void LocateRegionBenchmark(benchmark::State& run, bool withRegion) {
  const auto state = std::make_unique<TConverterState>();
  Fill(state->Store1, SampleBreedFile(1, withRegion));
  for (auto _ : run) {
    benchmark::DoNotOptimize(LocateRegion(*state, state->Store1));
  }
  run.SetBytesProcessed(run.iterations() * static_cast<std::int64_t>(sampleSize));
}
BENCHMARK_CAPTURE(LocateRegionBenchmark, region, true)
    ->Name("LocateRegion/region")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(LocateRegionBenchmark, noRegion, false)
    ->Name("LocateRegion/no_region")
    ->Unit(benchmark::kMicrosecond);

void TransferRegionBenchmark(benchmark::State& run) {
  const auto state = std::make_unique<TConverterState>();
  Fill(state->Store1, SampleBreedFile(1));
  Fill(state->Store2, SampleBreedFile(2));
  std::tie(state->Start1, state->End1) = LocateRegion(*state, state->Store1);
  std::tie(state->Start2, state->End2) = LocateRegion(*state, state->Store2);
  for (auto _ : run) {
    if (TransferRegion(*state) != trCopied) {
      run.SkipWithError("the sample regions were not copied");
      break;
    }
    benchmark::ClobberMemory();
  }
  run.SetBytesProcessed(run.iterations() * (state->End2 - state->Start2 + 1));
}
BENCHMARK(TransferRegionBenchmark)->Name("TransferRegion")->Unit(benchmark::kMicrosecond);

// Each save goes to disk (flushed, then renamed; or, for a file with a second link, its safety
// copy and the file itself flushed), so it is timed by the clock on the wall.
void SaveBreedFileBenchmark(benchmark::State& run, TSaveMethod method) {
  const TBenchFolder folder;
  const TBytes bytes = SampleBreedFile(2);
  const std::string path = folder.Write("target.cat", bytes);
  if (method == smInPlace) {
    std::filesystem::create_hard_link(path, path + ".link");
  }
  const auto state = std::make_unique<TConverterState>();
  Fill(state->Store2, bytes);
  for (auto _ : run) {
    if (SaveBreedFile(path, state->Store2) != method) {
      run.SkipWithError("the save took the other way");
      break;
    }
  }
  run.SetBytesProcessed(run.iterations() * static_cast<std::int64_t>(sampleSize));
}
BENCHMARK_CAPTURE(SaveBreedFileBenchmark, replace, smReplace)
    ->Name("SaveBreedFile/replace")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SaveBreedFileBenchmark, inPlace, smInPlace)
    ->Name("SaveBreedFile/in_place")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
