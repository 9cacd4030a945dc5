// The Windows save timed on its own, as Google Benchmark cannot be had for the Windows build:
// SaveFileContent on a 2,000,000-byte file in the system's temporary folder, by replace and in
// place (a target with a second hard link), each RUNS times in turn (default 21). Prints the wall
// time of each save in milliseconds, a line each ("replace 12.345", "in_place 13.456").

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "FileSave.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Sample(std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(2'000'000);
  std::uint32_t x = seed;
  for (auto& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

std::string Utf8(const fs::path& path) {
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const fs::path folder = fs::temp_directory_path() /
                          ("quillbrand-save-timing-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  const std::string replaced = Utf8(folder / "target.cat");
  const std::string linked = Utf8(folder / "linked.cat");
  const std::vector<std::uint8_t> bytes = Sample(2);
  SaveFileContent(replaced, bytes);
  SaveFileContent(linked, bytes);
  fs::create_hard_link(folder / "linked.cat", folder / "linked-too.cat");
  if (SaveFileContent(replaced, bytes) != smReplace ||
      SaveFileContent(linked, bytes) != smInPlace) {
    std::fprintf(stderr, "save-timing: a save took the other way\n");
    return 1;
  }
  for (int run = 0; run < runs; ++run) {
    for (const std::string* path : {&replaced, &linked}) {
      LARGE_INTEGER started{}, ended{};
      QueryPerformanceCounter(&started);
      SaveFileContent(*path, bytes);
      QueryPerformanceCounter(&ended);
      std::printf("%s %.3f\n", path == &replaced ? "replace" : "in_place",
                  Milliseconds(started, ended));
    }
  }
  fs::remove_all(folder);
  return 0;
}
