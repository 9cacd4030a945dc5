#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BreedFile.h"
#include "BreedLoader.h"
#include "FileSave.h"
#include "FileSystem_win32.h"
#include "ImportHook_win32.h"
#include "InOutError.h"
#include "RaisedCode.h"
#include "SaveErrors.h"
#include "SaveFaults_win32.h"
#include "TempFolder.h"
#include "WideText.h"
#include "WindowsFiles_win32.h"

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

// Deletes the names in folder by their exact \\?\ paths, a link before what it names: a
// dangling link or a name with a trailing dot would keep std::filesystem from removing the folder.
void RemoveExactly(const fs::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    DeleteFileW(
        (L"\\\\?\\" + (folder / fs::path(std::u8string(name.begin(), name.end()))).wstring())
            .c_str());
  }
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

// A replace gives the new file what the old one had: the attributes the user set, its creation
// time and its access list; the new content is marked for backup, as a write in place marks it.
TEST(Win32FileServices, ReplacedFileKeepsItsAttributesCreationTimeAndAccessList) {
  constexpr DWORD shown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_READONLY;
  const struct {
    const char* name;
    DWORD attributes;  // set before the save
    bool ownList;      // the file has an access list of its own, unlike a new file's
  } cases[] = {
      {"hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, false},
      {"system, not indexed, backed up", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
       false},
      {"an access list for its owner alone", FILE_ATTRIBUTE_ARCHIVE, true},
  };
  for (const auto& c : cases) {
    const TTempFolder folder;
    const std::string path = folder.Write("breed.dog", ToBytes("old"));
    const fs::path file = folder.Path() / "breed.dog";
    if (c.ownList) {
      SetAccessListOf(file, L"D:P(A;;FA;;;" + OwnerOf(file) + L")");
    }
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), c.attributes));
    // A year back, as a file that came with the game.
    FILETIME created{};
    {
      const THeldHandle held = HoldOpen(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ);
      ULARGE_INTEGER time{};
      GetSystemTimeAsFileTime(&created);
      time.LowPart = created.dwLowDateTime;
      time.HighPart = created.dwHighDateTime;
      time.QuadPart -= 365ull * 24 * 3600 * 10'000'000;
      created = {time.LowPart, time.HighPart};
      ASSERT_TRUE(SetFileTime(held.get(), &created, nullptr, nullptr));
    }
    // As far as the system keeps them: wine keeps no creation time and no "not indexed".
    WIN32_FILE_ATTRIBUTE_DATA before{};
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &before));
    const bool keepsCreation = CompareFileTime(&before.ftCreationTime, &created) == 0;
    constexpr DWORD everywhere = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_EQ(before.dwFileAttributes & everywhere, c.attributes & everywhere) << c.name;
    const std::wstring list = AccessListOf(file);

    EXPECT_EQ(CheckFileSavable(path), smReplace) << c.name;
    EXPECT_EQ(SaveFileContent(path, ToBytes("new")), smReplace) << c.name;
    EXPECT_EQ(ReadBytes(path), ToBytes("new")) << c.name;
    WIN32_FILE_ATTRIBUTE_DATA after{};
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &after));
    EXPECT_EQ(after.dwFileAttributes & shown,
              (before.dwFileAttributes & shown) | FILE_ATTRIBUTE_ARCHIVE)
        << c.name;
    if (keepsCreation) {
      EXPECT_EQ(CompareFileTime(&after.ftCreationTime, &created), 0) << c.name;
    }
    EXPECT_EQ(AccessListOf(file), list) << c.name;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.dog"}) << c.name;
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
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
  EXPECT_EQ(ReadBytes(path), ToBytes("; talk about us"));
  {
    // One that shares reading and writing but not deletion (as the game may) allows a load, and
    // keeps the file from being replaced: it is written in place, and its holder sees it so.
    const THeldHandle holder =
        HoldOpen(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    LoadBreedFile(path, state->Store1, nullptr);
    EXPECT_EQ(CheckFileSavable(path), smInPlace);
    EXPECT_EQ(SaveFileContent(path, ToBytes("; talk about it")), smInPlace);
    char seen[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(holder.get(), seen, 15, &got, nullptr));
    EXPECT_EQ(std::string(seen, got), "; talk about it");
  }
  EXPECT_EQ(ReadBytes(path), ToBytes("; talk about it"));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"});
}

// The file named is the one saved, under its own name: a short name, another case, a link or a
// name that only \\?\ keeps (a trailing dot) saves the file it names and leaves every name as
// it was; a stream's name is refused before anything is made.
TEST(Win32FileServices, TargetSpellingsSaveTheFileTheyNameUnderItsOwnName) {
  struct TCase {
    const char* name;
    // Makes the files in the folder and gives the spelling that names the target.
    std::function<std::wstring(const fs::path&)> make;
    std::vector<std::string> names;  // in the folder afterwards
    std::string saved;               // the file that must hold the new content
    std::int32_t code;               // 0: saved
  };
  const TCase cases[] = {
      {"8.3 short name",
       [](const fs::path& in) {
         WriteBytes(Utf8(in / "Breed file long name.cat"), ToBytes("old"));
         const fs::path shortName = ShortPathOf(in / "Breed file long name.cat");
         EXPECT_NE(shortName.filename(), L"Breed file long name.cat");
         return shortName.wstring();
       },
       {"Breed file long name.cat"},
       "Breed file long name.cat",
       0},
      {"another case",
       [](const fs::path& in) {
         WriteBytes(Utf8(in / "MixedCase.cat"), ToBytes("old"));
         return (in / "MIXEDCASE.CAT").wstring();
       },
       {"MixedCase.cat"},
       "MixedCase.cat",
       0},
      {"\\\\?\\ name with a trailing dot beside its twin",
       [](const fs::path& in) {
         WriteBytes(Utf8(in / "a.cat"), ToBytes("old"));
         WriteExactly(L"\\\\?\\" + (in / "a.cat.").wstring(), "old");
         return L"\\\\?\\" + (in / "a.cat.").wstring();
       },
       {"a.cat", "a.cat."},
       "a.cat.",
       0},
      {"stream",
       [](const fs::path& in) {
         WriteBytes(Utf8(in / "t.cat"), ToBytes("old"));
         return (in / "t.cat").wstring() + L":s";
       },
       {"t.cat"},
       "",
       ERROR_INVALID_NAME},
      {"symbolic link",
       [](const fs::path& in) {
         WriteBytes(Utf8(in / "real.cat"), ToBytes("old"));
         MakeSymbolicLink(in / "link.cat", "real.cat");
         return (in / "link.cat").wstring();
       },
       {"link.cat", "real.cat"},
       "real.cat",
       0},
  };
  for (const TCase& c : cases) {
    const TTempFolder folder;
    const std::string target = Utf8FromWide(c.make(folder.Path()));
    if (c.code != 0) {
      EXPECT_EQ(CodeOf([&] { CheckFileSavable(target); }), c.code) << c.name;
      EXPECT_EQ(CodeOf([&] { SaveFileContent(target, ToBytes("new")); }), c.code) << c.name;
    } else {
      EXPECT_EQ(SaveFileContent(target, ToBytes("new")), smReplace) << c.name;
    }
    EXPECT_EQ(folder.Names(), c.names) << c.name;
    for (const std::string& name : c.names) {
      if (name == "link.cat") {
        continue;  // read below, through the link
      }
      const std::wstring exact =
          L"\\\\?\\" +
          (folder.Path() / fs::path(std::u8string(name.begin(), name.end()))).wstring();
      EXPECT_EQ(ReadBytes(Utf8FromWide(exact)), ToBytes(name == c.saved ? "new" : "old"))
          << c.name << ": " << name;
    }
    RemoveExactly(folder.Path(), c.names);
  }
  // The link is still a link to the file it named.
  const TTempFolder folder;
  WriteBytes(Utf8(folder.Path() / "real.cat"), ToBytes("old"));
  MakeSymbolicLink(folder.Path() / "link.cat", "real.cat");
  SaveFileContent(Utf8(folder.Path() / "link.cat"), ToBytes("new"));
  WriteBytes(Utf8(folder.Path() / "real.cat"), ToBytes("newer"));
  EXPECT_EQ(ReadBytes(Utf8(folder.Path() / "link.cat")), ToBytes("newer"));
  RemoveExactly(folder.Path(), {"link.cat"});
}

using TCreateFileW = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                     HANDLE);
TCreateFileW realCreateFile = nullptr;

// A folder that refuses the save's temporary file whatever its access list says (as some
// protection software does).
HANDLE WINAPI CreateRefusingTemporary(LPCWSTR name, DWORD access, DWORD share,
                                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                      DWORD flags, HANDLE model) {
  const std::wstring path = name;
  if (path.find(L".quillbrand-") != std::wstring::npos && path.ends_with(L".tmp")) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return realCreateFile(name, access, share, security, disposition, flags, model);
}

// A folder that refuses the safety copy beside the file whatever its access list says; the
// user's local folder (its Quillbrand folder) takes it.
HANDLE WINAPI CreateRefusingCopyBeside(LPCWSTR name, DWORD access, DWORD share,
                                       LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                       DWORD flags, HANDLE model) {
  const std::wstring path = name;
  if (path.ends_with(L".copy") && path.find(L"\\Quillbrand\\") == std::wstring::npos) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return realCreateFile(name, access, share, security, disposition, flags, model);
}

using TCreateDirectoryW = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
TCreateDirectoryW realCreateDirectory = nullptr;

// Answers a folder that is there as Windows answers a drive's root ("\\?\E:"): access denied,
// not "already exists".
BOOL WINAPI CreateDirectoryDenyingFolderThere(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  const DWORD attributes = GetFileAttributesW(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return realCreateDirectory(name, security);
}

// Where a new file could not be the same file, the file itself is written, and a complete copy
// of its new content waits beside it (or in the user's local folder) until it is.
TEST(Win32FileServices, FilesThatAReplaceCannotKeepAreWrittenInPlace) {
  const TTempFolder local;
  const TLocalAppData localAppData(local.Path());
  // Other hard links stay links of the saved file, and nothing is left beside it.
  const auto savesLinkedFileInPlace = [&] {
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old content"));
    ASSERT_TRUE(CreateHardLinkW((folder.Path() / "mod copy.cat").c_str(),
                                (folder.Path() / "breed.cat").c_str(), nullptr));
    EXPECT_EQ(CheckFileSavable(path), smInPlace);
    EXPECT_EQ(SaveFileContent(path, ToBytes("new")), smInPlace);
    EXPECT_EQ(ReadBytes(path), ToBytes("new"));
    EXPECT_EQ(ReadBytes(Utf8(folder.Path() / "mod copy.cat")), ToBytes("new"));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"breed.cat", "mod copy.cat"}));
  };
  savesLinkedFileInPlace();
  {
    // A folder that takes no new file, seen before anything is written.
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old"));
    const TFolderClosedToNewFiles closed(folder.Path());
    EXPECT_EQ(CheckFileSavable(path), smInPlace);
    EXPECT_EQ(SaveFileContent(path, ToBytes("new")), smInPlace);
    EXPECT_EQ(ReadBytes(path), ToBytes("new"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"});
    EXPECT_EQ(NamesIn(local.Path() / "Quillbrand"), std::vector<std::string>{});
  }
  {
    // A refusal that its access list did not foretell: the dry run, making the new file as the
    // save does, foresees it; the save writes in place, its copy in the local folder.
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old"));
    const TImportHook hook("CreateFileW", reinterpret_cast<void*>(CreateRefusingTemporary));
    realCreateFile = reinterpret_cast<TCreateFileW>(hook.Original());
    EXPECT_EQ(CheckFileSavable(path), smInPlace);
    EXPECT_EQ(SaveFileContent(path, ToBytes("new")), smInPlace);
    EXPECT_EQ(ReadBytes(path), ToBytes("new"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"});
    EXPECT_EQ(NamesIn(local.Path() / "Quillbrand"), std::vector<std::string>{});
  }
  {
    // A folder that refuses the copy though its list allows it: the copy goes to the local
    // folder, and the file is written all the same.
    const TImportHook hook("CreateFileW", reinterpret_cast<void*>(CreateRefusingCopyBeside));
    realCreateFile = reinterpret_cast<TCreateFileW>(hook.Original());
    savesLinkedFileInPlace();
    EXPECT_EQ(NamesIn(local.Path() / "Quillbrand"), std::vector<std::string>{});
  }
  {
    // The copy's folder is there already (a drive's root among them, which a new making of it
    // refuses): it is taken as it is.
    const TImportHook hook("CreateDirectoryW",
                           reinterpret_cast<void*>(CreateDirectoryDenyingFolderThere));
    realCreateDirectory = reinterpret_cast<TCreateDirectoryW>(hook.Original());
    savesLinkedFileInPlace();
  }
  {
    // Without a local folder to take the copy, the save is refused before anything is written.
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old"));
    const TFolderClosedToNewFiles closed(folder.Path());
    const TLocalAppData none({});
    EXPECT_EQ(CodeOf([&] { CheckFileSavable(path); }), 5);
    EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("new")); }), 5);
    EXPECT_EQ(ReadBytes(path), ToBytes("old"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"});
  }
}

// A write in place that fails once the file is touched says where the new content is whole.
TEST(Win32FileServices, FailedWriteInPlaceSaysWhereTheCopyIs) {
  const TTempFolder local;
  const TLocalAppData localAppData(local.Path());
  for (const bool folderClosed : {false, true}) {
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old"));
    ASSERT_TRUE(CreateHardLinkW((folder.Path() / "link.cat").c_str(),
                                (folder.Path() / "breed.cat").c_str(), nullptr));
    std::optional<TFolderClosedToNewFiles> closed;
    if (folderClosed) {
      closed.emplace(folder.Path());
    }
    const TSaveFaults faults(TSaveFault::kTargetWrittenInPart, folder.Path() / "breed.cat");
    try {
      SaveFileContent(path, ToBytes("new"));
      ADD_FAILURE() << folderClosed << " saved";
    } catch (const ESaveIncomplete& error) {
      EXPECT_TRUE(error.PartWritten);
      EXPECT_EQ(error.ErrorCode, ERROR_DISK_FULL);
      EXPECT_EQ(ReadBytes(error.NewContentPath), ToBytes("new"));
      const fs::path copy(std::u8string(error.NewContentPath.begin(), error.NewContentPath.end()));
      EXPECT_EQ(copy.parent_path(), folderClosed ? local.Path() / "Quillbrand" : folder.Path());
      EXPECT_EQ(copy.filename().wstring().rfind(L"~breed.cat.quillbrand-", 0), 0u);
      // Kept for the user, it is no longer hidden.
      EXPECT_EQ(GetFileAttributesW(copy.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
      const std::string message = error.what();
      EXPECT_EQ(message,
                "E/A-Fehler 112: Die Datei wurde nur zum Teil geschrieben; ihr neuer "
                "Inhalt liegt vollständig in \u201E" +
                    error.NewContentPath + "\u201C");
    }
  }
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

using TFileInformation = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
TFileInformation realFileInformation = nullptr;

BOOL WINAPI NoFileIdInfo(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL WINAPI FileIndexZero(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  const BOOL got = realFileInformation(file, info);
  info->nFileIndexHigh = 0;
  info->nFileIndexLow = 0;
  return got;
}

// A server that gives every file the ID 0 (and no 128-bit ID): saves go on, and a file that another
// program writes meanwhile is still told from the one loaded, by its size and time.
TEST(Win32FileServices, FileIdsOfZeroTellNoFileFromAnother) {
  const TImportHook noFileIdInfo("GetFileInformationByHandleEx",
                                 reinterpret_cast<void*>(NoFileIdInfo));
  const TImportHook zero("GetFileInformationByHandle", reinterpret_cast<void*>(FileIndexZero));
  realFileInformation = reinterpret_cast<TFileInformation>(zero.Original());
  const TTempFolder folder;
  const std::string path = folder.Write("breed.cat", ToBytes("old"));
  EXPECT_EQ(SaveFileContent(path, ToBytes("new")), smReplace);
  EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  {
    const TSaveFaults faults(TSaveFault::kTargetWrittenMeanwhile, folder.Path() / "breed.cat");
    EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("newer")); }), ioErrorFileChanged);
  }
  EXPECT_EQ(ReadBytes(path), ToBytes("another program's file"));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"});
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

// A name that fits its folder, whose hidden names beside it do not: wine's drives keep Linux's
// 255 bytes a name, which 123 two-byte letters and the hidden name's additions pass, and wine
// says so with "file not found". The hidden names are shortened there too, for the replace, its
// trial, and the safety copy of the way in place.
TEST(Win32FileServices, HiddenNamesPastTheFoldersLimitAreShortened) {
  std::string letters;
  for (int i = 0; i < 123; ++i) {
    letters += "\xC3\xB6";  // ö
  }
  const std::string name = letters + ".cat";
  for (const bool linked : {false, true}) {
    const TTempFolder folder;
    const std::string path = folder.Write(name, ToBytes("old"));
    std::vector<std::string> names{name};
    if (linked) {
      ASSERT_TRUE(CreateHardLinkW((folder.Path() / "link.cat").c_str(),
                                  fs::path(std::u8string(path.begin(), path.end())).c_str(),
                                  nullptr));
      names = {name, "link.cat"};
      std::sort(names.begin(), names.end());
    }
    const TSaveMethod method = linked ? smInPlace : smReplace;
    EXPECT_EQ(CheckFileSavable(path), method) << linked;
    EXPECT_EQ(SaveFileContent(path, ToBytes("new")), method) << linked;
    EXPECT_EQ(ReadBytes(path), ToBytes("new")) << linked;
    EXPECT_EQ(folder.Names(), names) << linked;
  }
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

// The paths that messages name: a drive's and a share's as the user types them, a volume's
// only with its prefix, without which it would be a relative path.
TEST(Win32FileServices, UserPathsNameFilesTheUserCanOpen) {
  const struct {
    const wchar_t* system;
    const char* user;
  } cases[] = {
      {L"\\\\?\\C:\\Games\\t.cat", "C:\\Games\\t.cat"},
      {L"\\\\?\\UNC\\server\\share\\t.cat", "\\\\server\\share\\t.cat"},
      {L"\\\\?\\Volume{0d1c2b3a-0000-0000-0000-100000000000}\\t.cat",
       "\\\\?\\Volume{0d1c2b3a-0000-0000-0000-100000000000}\\t.cat"},
      {L"C:\\t.cat", "C:\\t.cat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserPath(c.system), c.user);
  }
}

}  // namespace
