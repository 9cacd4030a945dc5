#include <gtest/gtest.h>

#include <string>

#include "FilePath.h"

namespace {

TEST(WindowFilePath, FolderOfAFileKeepsTheSeparatorOfARoot) {
  const struct {
    std::string name, folder;
  } cases[] = {
      {"C:\\Breeds\\Cats\\tabby.cat", "C:\\Breeds\\Cats"},
      {"C:\\tabby.cat", "C:\\"},
      {"C:tabby.cat", "C:"},
      {"\\tabby.cat", "\\"},
      {"\\\\server\\share\\tabby.cat", "\\\\server\\share"},
      {"\\\\?\\C:\\tabby.cat", "\\\\?\\C:\\"},
      {"C:/Breeds/tabby.cat", "C:/Breeds"},
      {"tabby.cat", ""},
      {"", ""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ExtractFileDir(test.name), test.folder) << test.name;
  }
}

}  // namespace
