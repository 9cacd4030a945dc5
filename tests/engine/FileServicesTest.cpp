/*
 * Checks, in TTempFolder's scratch folders, how TBreedFile reads a file in chunks and reports its
 * end and its opening errors, and how SaveFileContent replaces or creates a file. Errors are
 * compared as the codes that CodeOf reports. Each save test ends by listing the folder's names, so
 * nothing may be left beside the target.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "BreedFile.h"
#include "FileSave.h"
#include "InOutError.h"
#include "RaisedCode.h"
#include "TempFolder.h"

// Cases that every implementation of the file services must pass alike.
namespace {

TEST(BreedFile, ReadsInChunksAndTellsTheEnd) {
  const TTempFolder folder;
  const TBytes content = PatternBytes(4500);
  TBreedFile file(folder.Write("breed.cat", content), faReadWrite);
  EXPECT_EQ(file.Size(), 4500);
  TBytes chunk(2000);
  EXPECT_EQ(file.Read(chunk.data(), 2000), 2000);
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.Read(chunk.data(), 2000), 2000);
  // 4500 bytes in 2000-byte reads give 2000, 2000, then the last 500, which fill the front of the
  // chunk and match the content from offset 4000.
  EXPECT_EQ(file.Read(chunk.data(), 2000), 500);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + 500, content.begin() + 4000));
  EXPECT_TRUE(file.AtEnd());
  // A read past the end gives 0 rather than failing.
  EXPECT_EQ(file.Read(chunk.data(), 2000), 0);
  file.Close();
}

TEST(BreedFile, SharesTheFileWithOtherOpens) {
  const TTempFolder folder;
  const std::string path = folder.Write("breed.cat", ToBytes("shared"));
  TBreedFile first(path, faReadWrite);
  // The second open must succeed while the first still holds the file with the same access.
  TBreedFile second(path, faReadWrite);
  TBytes bytes(6);
  EXPECT_EQ(second.Read(bytes.data(), 6), 6);
  EXPECT_EQ(bytes, ToBytes("shared"));
}

TEST(BreedFile, OpenFailures) {
  const TTempFolder folder;
  folder.Write("plain.cat", ToBytes("x"));
  std::filesystem::create_directory(folder.Path() / "folder.cat");
  // A missing file gives 2, while a missing parent or a plain file used as a folder gives 3; a
  // folder opened as a file gives 5.
  const std::pair<std::string, std::int32_t> cases[] = {
      {"missing.cat", 2},
      {"no-such-folder/missing.cat", 3},
      {"plain.cat/inner.cat", 3},
      {"folder.cat", 5},
  };
  for (const auto& [name, code] : cases) {
    EXPECT_EQ(CodeOf([&] { TBreedFile file(folder.File(name), faReadWrite); }), code) << name;
  }
}

TEST(SaveFileContent, ReplacesOrCreatesAndLeavesNothingBeside) {
  const TTempFolder folder;
  const std::string existing = folder.Write("existing.dog", PatternBytes(3000));
  // A 3000-byte file replaced by 3 bytes must come out exactly 3 bytes long, with no old tail
  // left.
  SaveFileContent(existing, ToBytes("new"));
  EXPECT_EQ(ReadBytes(existing), ToBytes("new"));
  const std::string created = folder.File("created.dog");
  SaveFileContent(created, PatternBytes(70000, 3));
  EXPECT_EQ(ReadBytes(created), PatternBytes(70000, 3));
  // Only the two targets remain, so no temporary name is left in the folder.
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"created.dog", "existing.dog"}));
}

TEST(SaveFileContent, FolderNamesOutsideAscii) {
  const TTempFolder folder;
  // The folder is made from a u8 path and must be found again through the UTF-8 string that
  // SaveFileContent takes.
  std::filesystem::create_directory(folder.Path() / std::filesystem::path(u8"Zuchtdatei-ÄÖü"));
  const std::string path = folder.File("Zuchtdatei-ÄÖü/kätzchen.cat");
  SaveFileContent(path, ToBytes("; talk about me"));
  TBreedFile file(path, faReadWrite);
  EXPECT_EQ(file.Size(), 15);
}

TEST(SaveFileContent, FailuresLeaveTheFileAndTheFolderAsTheyWere) {
  const TTempFolder folder;
  const std::string kept = folder.Write("kept.cat", ToBytes("kept"));
  std::filesystem::create_directory(folder.Path() / "folder.cat");
  const std::pair<std::string, std::int32_t> cases[] = {
      {"no-such-folder/new.cat", 3},
      {"kept.cat/new.cat", 3},
      {"folder.cat", 5},
  };
  for (const auto& [name, code] : cases) {
    EXPECT_EQ(CodeOf([&] { SaveFileContent(folder.File(name), ToBytes("new")); }), code) << name;
  }
  // An empty path fails with the same code as a missing folder.
  EXPECT_EQ(CodeOf([&] { SaveFileContent("", ToBytes("new")); }), 3);
  EXPECT_EQ(ReadBytes(kept), ToBytes("kept"));
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / "folder.cat"));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"folder.cat", "kept.cat"}));
}

}  // namespace
