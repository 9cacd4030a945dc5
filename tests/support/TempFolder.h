#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// A fresh folder for one test, removed with everything in it at the end.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of name inside the folder, as the engine takes paths (UTF-8).
  std::string File(const std::string& name) const;
  // Writes bytes to name inside the folder and gives its path.
  std::string Write(const std::string& name, const TBytes& bytes) const;
  // Every name in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

TBytes ReadBytes(const std::string& path);
// Writes bytes as the whole content of the file at path (UTF-8), creating it.
void WriteBytes(const std::string& path, const TBytes& bytes);
// Every name in folder, sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);
TBytes ToBytes(const std::string& text);
// A breed file: filler bytes, "; ", the region body, "talk about me", more filler.
TBytes BreedBytes(std::size_t before, const std::string& body, std::size_t after,
                  std::uint8_t filler = 'x');
// Bytes that follow a pattern which neither holds "; " nor "talk about me".
TBytes PatternBytes(std::size_t count, std::uint32_t seed = 1);
