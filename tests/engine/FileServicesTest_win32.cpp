#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "BreedLoader.h"
#include "FileSave.h"
#include "FileServices.h"
#include "ImportHook_win32.h"
#include "InOutError.h"
#include "RaisedCode.h"
#include "ReplaceFaults_win32.h"
#include "TempFolder.h"

// What only Windows has: file attributes, sharing modes, devices and pipes, UTF-16 names.
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

struct THandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using THeldHandle = std::unique_ptr<void, THandleCloser>;

THeldHandle HoldOpen(const std::string& path, DWORD access, DWORD share) {
  const HANDLE handle = CreateFileW(fs::path(std::u8string(path.begin(), path.end())).c_str(),
                                    access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
  return THeldHandle(handle);
}

TEST(Win32FileServices, ReadOnlyAttributeRefusesLoadAndSave) {
  const TTempFolder folder;
  const std::string path = folder.Write("locked.cat", ToBytes("; talk about me"));
  ASSERT_TRUE(
      SetFileAttributesW(fs::path(folder.Path() / "locked.cat").c_str(), FILE_ATTRIBUTE_READONLY));
  const auto state = std::make_unique<TConverterState>();
  EXPECT_EQ(CodeOf([&] { LoadBreedFile(path, state->Store1, nullptr); }), 5);
  EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("changed")); }), 5);
  EXPECT_EQ(ReadBytes(path), ToBytes("; talk about me"));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"locked.cat"});
  SetFileAttributesW(fs::path(folder.Path() / "locked.cat").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32FileServices, ReplacedFileKeepsItsAttributes) {
  const TTempFolder folder;
  const std::string path = folder.Write("hidden.dog", ToBytes("old"));
  const std::wstring wide = (folder.Path() / "hidden.dog").wstring();
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  SaveFileContent(path, ToBytes("new"));
  EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  EXPECT_EQ(GetFileAttributesW(wide.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"hidden.dog"});
}

TEST(Win32FileServices, SharingWithOtherPrograms) {
  const TTempFolder folder;
  const std::string path = folder.Write("breed.cat", ToBytes("; talk about me"));
  const auto state = std::make_unique<TConverterState>();
  {
    // A program that reads the file and lets others read and write it does not stop a load.
    const THeldHandle reader =
        HoldOpen(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    LoadBreedFile(path, state->Store1, nullptr);
    EXPECT_EQ(state->Store1.Length, 15);
    SaveFileContent(path, ToBytes("; talk about us"));
    EXPECT_EQ(ReadBytes(path), ToBytes("; talk about us"));
  }
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
    const THeldHandle holder = HoldOpen(path, GENERIC_READ, share);
    EXPECT_EQ(CodeOf([&] { LoadBreedFile(path, state->Store1, nullptr); }), 32) << share;
    EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("changed")); }), 32) << share;
  }
  {
    // One that shares reading and writing but not deletion allows a load, but the file cannot
    // be replaced while it holds it.
    const THeldHandle holder =
        HoldOpen(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    LoadBreedFile(path, state->Store1, nullptr);
    EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("changed")); }), 32);
  }
  EXPECT_EQ(ReadBytes(path), ToBytes("; talk about us"));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"});
}

TEST(Win32FileServices, DevicesAndPipesAreRefusedWithoutBlocking) {
  const std::string pipeName =
      "\\\\.\\pipe\\quillbrand-test-" + std::to_string(GetCurrentProcessId());
  // Each open connects to a listening instance of the pipe, so every attempt gets its own.
  const auto listen = [&] {
    const HANDLE pipe =
        CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE);
    return THeldHandle(pipe);
  };
  const auto state = std::make_unique<TConverterState>();
  for (const std::string& path : {pipeName, std::string("NUL"), std::string("\\\\.\\NUL")}) {
    const THeldHandle forLoad = listen();
    EXPECT_EQ(CodeOf([&] { LoadBreedFile(path, state->Store1, nullptr); }), 5) << path;
    const THeldHandle forSave = listen();
    EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("x")); }), 5) << path;
  }
}

TEST(Win32FileServices, NamesOutsideTheAnsiCodePageAndNearMaxPath) {
  const TTempFolder folder;
  const fs::path unicodeFolder = folder.Path() / fs::path(u8"猫の品種 🐈");
  fs::create_directory(unicodeFolder);
  const std::string path = Utf8(unicodeFolder / fs::path(u8"Ωmega.cat"));
  SaveFileContent(path, ToBytes("; talk about me"));
  EXPECT_TRUE(fs::exists(unicodeFolder / fs::path(u8"Ωmega.cat")));
  const auto state = std::make_unique<TConverterState>();
  LoadBreedFile(path, state->Store2, nullptr);
  EXPECT_EQ(state->Store2.Length, 15);

  // A file whose own path still fits in MAX_PATH, though the temporary name beside it does not.
  const std::size_t used = folder.Path().wstring().size() + 1;
  const fs::path longFolder = folder.Path() / std::wstring(200 - used, L'f');
  fs::create_directory(longFolder);
  const fs::path longFile = longFolder / (std::wstring(MAX_PATH - 1 - 201 - 4, L'n') + L".cat");
  ASSERT_EQ(longFile.wstring().size(), static_cast<std::size_t>(MAX_PATH - 1));
  SaveFileContent(Utf8(longFile), ToBytes("old"));
  SaveFileContent(Utf8(longFile), ToBytes("new"));
  EXPECT_EQ(ReadBytes(Utf8(longFile)), ToBytes("new"));
  EXPECT_EQ(std::distance(fs::directory_iterator(longFolder), fs::directory_iterator()), 1);
}

// ReplaceFileW may fail part-way and leave the old content under the backup name and the new one
// under the temporary name; the save puts one of them back in the file's place and never deletes
// the last copy of either.
TEST(Win32FileServices, FailedReplaceLeavesTheFileWholeOrSaysWhereItsContentIs) {
  struct TCase {
    TReplaceFault fault;
    bool movesFail;
    std::int32_t code;     // 0: saved after all
    std::string atTarget;  // empty: the file is gone, both contents are beside it
  };
  const TCase cases[] = {
      {TReplaceFault::kUnableToRemoveReplaced, false, 1175, "old"},
      {TReplaceFault::kUnableToMoveReplacement, false, 0, "new"},
      {TReplaceFault::kUnableToMoveReplacement, true, 1176, ""},
      {TReplaceFault::kUnableToMoveReplacement2, false, 1177, "old"},
      {TReplaceFault::kUnableToMoveReplacement2, true, 1177, ""},
  };
  for (const TCase& c : cases) {
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old"));
    const std::string label = std::to_string(static_cast<int>(c.fault)) + (c.movesFail ? "+" : "");
    const TReplaceFaults faults(c.fault, c.movesFail);
    if (!c.atTarget.empty()) {
      EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("new")); }), c.code) << label;
      EXPECT_EQ(ReadBytes(path), ToBytes(c.atTarget)) << label;
      EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"}) << label;
      continue;
    }
    try {
      SaveFileContent(path, ToBytes("new"));
      ADD_FAILURE() << label << " saved";
    } catch (const ESaveIncomplete& error) {
      EXPECT_EQ(error.ErrorCode, c.code) << label;
      EXPECT_EQ(ReadBytes(error.OldContentPath), ToBytes("old")) << label;
      EXPECT_EQ(ReadBytes(error.NewContentPath), ToBytes("new")) << label;
      EXPECT_EQ(fs::path(fs::path(std::u8string(error.NewContentPath.begin(),
                                                error.NewContentPath.end())))
                    .parent_path(),
                folder.Path())
          << label;
      const std::string message = error.what();
      EXPECT_EQ(message.rfind("E/A-Fehler " + std::to_string(c.code), 0), 0u) << message;
      EXPECT_NE(message.find(error.OldContentPath), std::string::npos) << message;
      EXPECT_NE(message.find(error.NewContentPath), std::string::npos) << message;
      EXPECT_EQ(folder.Names().size(), 2u) << label;
    }
  }
}

TEST(Win32FileServices, ReplaceIgnoresMergeAndAclErrorsAsSharesNeed) {
  const TTempFolder folder;
  const std::string path = folder.Write("shared.cat", ToBytes("old"));
  const std::wstring wide = (folder.Path() / "shared.cat").wstring();
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const TReplaceFaults faults(TReplaceFault::kRefusedWithoutIgnoreFlags);
  EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("new")); }), 0);
  EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  EXPECT_NE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"shared.cat"});
}

TEST(Win32FileServices, LongNameIsCutBetweenCharacters) {
  const TTempFolder folder;
  const std::string name = std::string(199, 'a') + "\xF0\x9F\x90\x88.cat";
  const std::string path = folder.File(name);
  SaveFileContent(path, ToBytes("old"));
  SaveFileContent(path, ToBytes("new"));
  EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{name});
}

BOOL WINAPI FailingFileInformation(HANDLE, LPBY_HANDLE_FILE_INFORMATION) {
  SetLastError(ERROR_IO_DEVICE);
  return FALSE;
}

TEST(Win32FileServices, FailedFileInformationGivesTheSystemsOwnCode) {
  const TTempFolder folder;
  const std::string path = folder.Write("breed.cat", ToBytes("; talk about me"));
  const auto state = std::make_unique<TConverterState>();
  const TImportHook hook("GetFileInformationByHandle",
                         reinterpret_cast<void*>(FailingFileInformation));
  EXPECT_EQ(CodeOf([&] { LoadBreedFile(path, state->Store1, nullptr); }), ERROR_IO_DEVICE);
  EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("x")); }), ERROR_IO_DEVICE);
  EXPECT_EQ(ReadBytes(path), ToBytes("; talk about me"));
}

}  // namespace
