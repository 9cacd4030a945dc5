#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "RunProcess.h"
#include "TempFolder.h"

// What only Windows shows of the converter: file attributes and names beyond the ANSI code page.
namespace {

namespace fs = std::filesystem;

const std::string converter = QUILLBRAND_CONVERT_PATH;

TEST(ConvertWin32Test, NamesBeyondTheAnsiCodePageAndReadOnlyTargets) {
  const TTempFolder folder;
  fs::create_directory(folder.Path() / fs::path(u8"Züchter 猫"));
  const std::string donor = folder.Write("Züchter 猫/Spender ♥.cat", BreedBytes(2, "NEW", 2));
  const std::string target = folder.Write("Züchter 猫/Ziel 🐈.cat", BreedBytes(5, "OLD", 1));
  const std::string locked = folder.Write("locked.cat", BreedBytes(5, "OLD", 1));
  ASSERT_TRUE(SetFileAttributesW((folder.Path() / "locked.cat").c_str(), FILE_ATTRIBUTE_READONLY));

  const TProcessResult result = RunProcess({converter, donor, target, locked});
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
  EXPECT_EQ(result.Out.rfind(target + ": saved\n" + locked + ": not converted", 0), 0u)
      << result.Out;
  EXPECT_NE(result.Err.find(locked + ": Dateizugriff verweigert."), std::string::npos)
      << result.Err;
  EXPECT_EQ(ReadBytes(target), BreedBytes(5, "NEW", 1));
  EXPECT_EQ(ReadBytes(locked), BreedBytes(5, "OLD", 1));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Züchter 猫", "locked.cat"}));
  const fs::path breeder = folder.Path() / fs::path(u8"Züchter 猫");
  EXPECT_EQ(std::distance(fs::directory_iterator(breeder), fs::directory_iterator()), 2);
  SetFileAttributesW((folder.Path() / "locked.cat").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
