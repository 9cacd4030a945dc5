/*
 * Makes and removes per-test temporary folders, and reads and writes test files by UTF-8 paths.
 * TTempFolder picks a new name in the system temp folder and removes that folder with everything
 * in it when it goes. The file functions turn strings into paths through FromUtf8, so the bytes
 * are read as UTF-8 rather than in the native narrow encoding. BreedBytes and PatternBytes build
 * contents with and without the marker region.
 */
#include "TempFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

TTempFolder::TTempFolder() {
  static std::atomic<unsigned> counter{0};
  // The clock stamp separates runs and the counter separates folders within one; when a name
  // already exists, create_directory gives false and the next counter is tried, up to 100 times.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() /
                     ("quillbrand-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  // Owner rights are added first so that remove_all can delete inside a folder a test made
  // read-only; errors are ignored so the destructor throws nothing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string TTempFolder::File(const std::string& name) const {
  const auto utf8 = (path_ / FromUtf8(name)).u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string TTempFolder::Write(const std::string& name, const TBytes& bytes) const {
  const std::string path = File(name);
  WriteBytes(path, bytes);
  return path;
}

std::vector<std::string> TTempFolder::Names() const {
  return NamesIn(path_);
}

void WriteBytes(const std::string& path, const TBytes& bytes) {
  std::ofstream out(FromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream state covers both a failed open and a short write.
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto utf8 = entry.path().filename().u8string();
    names.emplace_back(utf8.begin(), utf8.end());
  }
  // Sorting makes the lists compare equal whatever order the directory gives.
  std::sort(names.begin(), names.end());
  return names;
}

TBytes ReadBytes(const std::string& path) {
  std::ifstream in(FromUtf8(path), std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TBytes ToBytes(const std::string& text) {
  return TBytes(text.begin(), text.end());
}

TBytes BreedBytes(std::size_t before, const std::string& body, std::size_t after,
                  std::uint8_t filler) {
  TBytes bytes(before, filler);
  // For example, before 2, body "x", after 1 and the default filler give "xx; xtalk about mex".
  const std::string region = "; " + body + "talk about me";
  bytes.insert(bytes.end(), region.begin(), region.end());
  bytes.insert(bytes.end(), after, filler);
  return bytes;
}

TBytes PatternBytes(std::size_t count, std::uint32_t seed) {
  TBytes bytes(count);
  std::uint32_t value = seed;
  for (auto& byte : bytes) {
    // With seed 1, the first value is 1015568748; its top byte is 60, and 60 & 15 gives 12, so the
    // first byte is 'M'.
    value = value * 1664525u + 1013904223u;
    // Letters A..P only: no ';', no space, no lower-case letter, so no marker can form.
    byte = static_cast<std::uint8_t>('A' + ((value >> 24) & 0x0F));
  }
  return bytes;
}
