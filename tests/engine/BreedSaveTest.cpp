/*
 * Tests that a breed file is saved only over the very file that was loaded. Each case loads file
 * 2, changes its store, and lets another program alter the file on disk. CheckBreedFileSavable and
 * SaveBreedFile then must both refuse any alteration with ioErrorFileChanged, leaving the disk as
 * that program left it and no extra file in the folder. Saving under a name that was never loaded
 * simply writes the store there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "BreedLoader.h"
#include "BreedSave.h"
#include "InOutError.h"
#include "RaisedCode.h"
#include "RegionTransfer.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// What another program does to file 2 between its load and its save.
struct TChangeCase {
  const char* name;
  // Takes the test folder so that a replacement file can be written beside file 2 and renamed over
  // it.
  std::function<void(const TTempFolder&, const std::string& path)> change;
  bool refused;
  TBytes onDisk;  // file 2's name holds this afterwards; empty where nothing is there
};

// Builds the path from UTF-8 through char8_t, so non-ASCII names read the same on every platform.
fs::path Native(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

const TBytes loaded = ToBytes("old; loaded talk about me.");
// Same length as the loaded bytes, and different only in case, so the store's length does not
// change.
const TBytes converted = ToBytes("old; LOADED talk about me.");
const TBytes other = ToBytes("another program's file");

TEST(BreedSaveTest, SavesOnlyTheFileThatWasLoaded) {
  const TChangeCase cases[] = {
      {"unchanged", [](const TTempFolder&, const std::string&) {}, false, converted},
      {"replaced by another file",
       [](const TTempFolder& folder, const std::string& path) {
         fs::rename(Native(folder.Write("other.tmp", other)), Native(path));
       },
       true, other},
      {"written with another length",
       [](const TTempFolder&, const std::string& path) { WriteBytes(path, other); }, true, other},
      {"touched",
       [](const TTempFolder&, const std::string& path) {
         // The content stays the same and only the modification time moves, yet the save is
         // refused. So the check rests on more than the bytes.
         fs::last_write_time(Native(path),
                             fs::last_write_time(Native(path)) - std::chrono::hours(1));
       },
       true, loaded},
      {"deleted", [](const TTempFolder&, const std::string& path) { fs::remove(Native(path)); },
       true, TBytes{}},
  };
  for (const TChangeCase& c : cases) {
    const TTempFolder folder;
    const std::string path = folder.Write("file2.cat", loaded);
    const auto state = std::make_unique<TConverterState>();
    LoadBreedFile(path, state->Store2, nullptr);
    ReplaceBytes(state->Store2, 1, converted);
    c.change(folder, path);

    const std::int32_t expected = c.refused ? ioErrorFileChanged : 0;
    EXPECT_EQ(CodeOf([&] { CheckBreedFileSavable(path, state->Store2); }), expected) << c.name;
    EXPECT_EQ(CodeOf([&] { SaveBreedFile(path, state->Store2); }), expected) << c.name;
    if (c.onDisk.empty()) {
      EXPECT_FALSE(fs::exists(Native(path))) << c.name;
    } else {
      EXPECT_EQ(ReadBytes(path), c.onDisk) << c.name;
    }
    // A refused save leaves no temporary file behind, and a deleted file is not brought back.
    EXPECT_EQ(folder.Names().size(), c.onDisk.empty() ? 0u : 1u) << c.name;
  }
}

// Nothing was loaded from "copy.cat", so the unchanged store is written there without refusal.
TEST(BreedSaveTest, AnotherNameIsANewPlaceForTheContent) {
  const TTempFolder folder;
  const auto state = std::make_unique<TConverterState>();
  LoadBreedFile(folder.Write("file2.cat", loaded), state->Store2, nullptr);
  const std::string copy = folder.File("copy.cat");
  SaveBreedFile(copy, state->Store2);
  EXPECT_EQ(ReadBytes(copy), loaded);
}

}  // namespace
