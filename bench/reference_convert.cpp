// The plainest whole conversion, the yardstick for quillbrand-convert's speed and memory: each
// file read with one read, the markers found with memmem, the region copied with memcpy, the
// target saved through a temporary file, fsync and rename.
//   reference-convert DONOR TARGET    exit 0 saved, 1 refused, 2 a file error

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view startMarker = "; ";
constexpr std::string_view endMarker = "talk about me";

struct TFile {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
};

bool ReadWhole(const char* path, TFile& file) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  bool complete = fstat(fd, &info) == 0;
  if (complete) {
    file.size = static_cast<std::size_t>(info.st_size);
    file.bytes.reset(new char[file.size]);
    complete = read(fd, file.bytes.get(), file.size) == static_cast<ssize_t>(file.size);
  }
  close(fd);
  return complete;
}

// The region from the first start marker to the first end marker at or after it; null if none.
char* FindRegion(const TFile& file, std::size_t& span) {
  char* const data = file.bytes.get();
  auto* start = static_cast<char*>(memmem(data, file.size, startMarker.data(), startMarker.size()));
  if (start == nullptr) {
    return nullptr;
  }
  const auto rest = file.size - static_cast<std::size_t>(start - data);
  const auto* end =
      static_cast<const char*>(memmem(start, rest, endMarker.data(), endMarker.size()));
  if (end == nullptr) {
    return nullptr;
  }
  span = static_cast<std::size_t>(end - start) + 1;
  return start;
}

bool Save(const std::string& path, const TFile& file) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    return false;
  }
  bool saved =
      write(fd, file.bytes.get(), file.size) == static_cast<ssize_t>(file.size) && fsync(fd) == 0;
  saved = close(fd) == 0 && saved;
  saved = saved && rename(temporary.c_str(), path.c_str()) == 0;
  if (!saved) {
    unlink(temporary.c_str());
  }
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: reference-convert DONOR TARGET\n", stderr);
    return 64;
  }
  TFile donor, target;
  if (!ReadWhole(argv[1], donor) || !ReadWhole(argv[2], target)) {
    std::perror("reference-convert: read");
    return 2;
  }
  std::size_t donorSpan = 0, targetSpan = 0;
  const char* from = FindRegion(donor, donorSpan);
  char* to = FindRegion(target, targetSpan);
  if (from == nullptr || to == nullptr || donorSpan != targetSpan) {
    std::printf("%s: refused\n", argv[2]);
    return 1;
  }
  std::memcpy(to, from, donorSpan);
  if (!Save(argv[2], target)) {
    std::perror("reference-convert: save");
    return 2;
  }
  std::printf("%s: saved\n", argv[2]);
  return 0;
}
