#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BackupCopy.h"
#include "BreedLoader.h"
#include "BreedSave.h"
#include "FileSave.h"
#include "ImportHook_win32.h"
#include "InOutError.h"
#include "LookedUpStandIns_win32.h"
#include "RaisedCode.h"
#include "RegionTransfer.h"
#include "SaveErrors.h"
#include "SaveFaults_win32.h"
#include "SaveSteps_win32.h"
#include "TempFolder.h"
#include "WideText.h"
#include "WindowsFiles_win32.h"

// How a Windows save puts the new content in the file's place: a new file renamed over the old
// one, or the file written in place, and what each way leaves at the file's name while it runs and
// when it fails.
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) {
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

TBytes ContentAt(const fs::path& path) {
  return SeenAt(path).value_or(ToBytes("(locked)"));
}

// Names that differ only in case, both ways round: each saves the file it names and leaves its
// twin alone; and where the name's own file has gone, the twin that the name now leads to is not
// taken for it.
TEST(WindowsSave, CaseTwinsAreEachTheirOwnFile) {
  for (const bool upperSaved : {false, true}) {
    const TTempFolder folder;
    const fs::path lower = folder.Path() / "b.cat";
    const fs::path upper = folder.Path() / "B.CAT";
    WriteBytes(Utf8(lower), ToBytes("lower; talk about me"));
    WriteCaseTwin(upper, "UPPER; talk about me");
    ASSERT_EQ(folder.Names(), (std::vector<std::string>{"B.CAT", "b.cat"}));
    const fs::path saved = upperSaved ? upper : lower;
    const fs::path twin = upperSaved ? lower : upper;
    const TBytes twinContent = ContentAt(twin);
    const auto state = std::make_unique<TConverterState>();
    LoadBreedFile(Utf8(saved), state->Store2, nullptr);
    const TBytes loaded = ContentAt(saved);
    ASSERT_EQ(loaded, ToBytes(upperSaved ? "UPPER; talk about me" : "lower; talk about me"));
    ReplaceBytes(state->Store2, 1, ToBytes("*"));
    TBytes converted = loaded;
    converted[0] = '*';

    EXPECT_EQ(CheckBreedFileSavable(Utf8(saved), state->Store2), smReplace) << upperSaved;
    EXPECT_EQ(SaveBreedFile(Utf8(saved), state->Store2), smReplace) << upperSaved;
    EXPECT_EQ(ContentAt(saved), converted) << upperSaved;
    EXPECT_EQ(ContentAt(twin), twinContent) << upperSaved;
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"B.CAT", "b.cat"})) << upperSaved;

    LoadBreedFile(Utf8(saved), state->Store2, nullptr);
    ASSERT_TRUE(DeleteFileW((L"\\\\?\\" + saved.wstring()).c_str()));
    EXPECT_EQ(CodeOf([&] { CheckBreedFileSavable(Utf8(saved), state->Store2); }),
              ioErrorFileChanged)
        << upperSaved;
    EXPECT_EQ(CodeOf([&] { SaveBreedFile(Utf8(saved), state->Store2); }), ioErrorFileChanged)
        << upperSaved;
    EXPECT_EQ(ContentAt(twin), twinContent) << upperSaved;
    EXPECT_EQ(folder.Names().size(), 1u) << upperSaved;
  }
}

// How a save ends where the rename of its new file over the target fails, or another program
// steps in: the file is never missing from its name, holds the old content, the new one or the
// other program's, and nothing of the save's own is left beside it.
TEST(WindowsSave, FailedRenameLeavesTheFileAsItWasOrWritesItInPlace) {
  struct TCase {
    const char* name;
    TSaveFault fault;
    bool linked;           // a second hard link sends the save the in-place way from the start
    std::int32_t code;     // 0: saved
    TSaveMethod method;    // the way it took, where it saved
    std::string atTarget;  // afterwards; empty where nothing is there
  };
  const std::string other = "another program's file";
  const TCase cases[] = {
      {"the disk fills", TSaveFault::kNewFileDiskFull, false, ERROR_DISK_FULL, smReplace, "old"},
      {"rename fails", TSaveFault::kRenameFails, false, ERROR_IO_DEVICE, smReplace, "old"},
      // The sharing violation: the file is opened again by its name, found to be the same file,
      // and written in place; its holder reads the new content.
      {"a holder opens it before the rename", TSaveFault::kHolderBeforeRename, false, 0, smInPlace,
       "new"},
      {"the flush after the rename fails", TSaveFault::kFlushAfterRenameFails, false,
       ERROR_IO_DEVICE, smReplace, "new"},
      {"written by another program while the new file is written",
       TSaveFault::kTargetWrittenMeanwhile, false, ioErrorFileChanged, smReplace, other},
      {"written by another program while the copy is written", TSaveFault::kTargetWrittenMeanwhile,
       true, ioErrorFileChanged, smInPlace, other},
      // Opened again by its name after the refusal, the file is another one: nothing is written.
      {"another file put there, the rename refused", TSaveFault::kReplacedAtRefusedRename, false,
       ioErrorFileChanged, smReplace, other},
      {"deleted by another program, the rename refused", TSaveFault::kDeletedAtRefusedRename, false,
       ioErrorFileChanged, smReplace, ""},
  };
  const TTempFolder local;
  const TLocalAppData localAppData(local.Path());
  for (const TCase& c : cases) {
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old"));
    std::vector<std::string> names{"breed.cat"};
    if (c.linked) {
      ASSERT_TRUE(CreateHardLinkW((folder.Path() / "link.cat").c_str(),
                                  (folder.Path() / "breed.cat").c_str(), nullptr));
      names.push_back("link.cat");
    }
    HANDLE holder = INVALID_HANDLE_VALUE;
    {
      const TSaveFaults faults(c.fault, folder.Path() / "breed.cat");
      std::int32_t code = 0;
      try {
        EXPECT_EQ(SaveFileContent(path, ToBytes("new")), c.method) << c.name;
      } catch (const ESaveNotFlushed& error) {
        code = error.ErrorCode;
      } catch (const EInOutError& error) {
        code = error.ErrorCode;
        EXPECT_EQ(dynamic_cast<const ESaveIncomplete*>(&error), nullptr) << c.name;
      }
      EXPECT_EQ(code, c.code) << c.name;
      if (c.fault == TSaveFault::kHolderBeforeRename) {
        holder =
            CreateFileW((folder.Path() / "breed.cat").c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      }
    }
    EXPECT_EQ(ContentAt(folder.Path() / "breed.cat"), ToBytes(c.atTarget)) << c.name;
    if (c.atTarget.empty()) {
      names.clear();
    }
    if (c.linked) {
      EXPECT_EQ(ContentAt(folder.Path() / "link.cat"), ContentAt(folder.Path() / "breed.cat"))
          << c.name;
    }
    EXPECT_EQ(folder.Names(), names) << c.name;
    EXPECT_TRUE(!fs::exists(local.Path() / "Quillbrand") ||
                fs::is_empty(local.Path() / "Quillbrand"))
        << c.name;
    if (holder != INVALID_HANDLE_VALUE) {
      CloseHandle(holder);
    }
  }
}

// Whether another program could lock the first byte of the file at path now.
bool LockableByAnother(const fs::path& path) {
  const HANDLE other = CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  OVERLAPPED at{};
  const bool locked =
      other != INVALID_HANDLE_VALUE &&
      LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  if (locked) {
    UnlockFileEx(other, 0, 1, 0, &at);
  }
  if (other != INVALID_HANDLE_VALUE) {
    CloseHandle(other);
  }
  return locked;
}

// At every step of a save, whichever way it takes, the file's name holds the old content or the
// new, as another program reading it then would find; while a write in place runs, the file is
// locked against reading rather than read half-written. And the steps come in the order in which
// a crash or a power cut loses nothing: each file flushed before what it guards is touched.
TEST(WindowsSave, EveryStepLeavesTheOldOrTheNewContentAtTheName) {
  struct TCase {
    const char* name;
    bool linked;
    std::optional<TSaveFault> fault;
    TSaveMethod method;
    bool inParts = false;  // the system takes each write of the target in two parts
  };
  const TCase cases[] = {
      {"replace", false, std::nullopt, smReplace},
      {"in place", true, std::nullopt, smInPlace},
      {"in place after a refused rename", false, TSaveFault::kHolderBeforeRename, smInPlace},
      // Half the content written over the old: another program meanwhile finds the whole file
      // locked, so that its reads wait rather than find it half-written (wine lets reads through
      // locks, but not another lock).
      {"in place, written in two parts", true, std::nullopt, smInPlace, true},
  };
  const TBytes oldContent = PatternBytes(3000, 1);
  const TBytes newContent = PatternBytes(3000, 2);
  for (const TCase& c : cases) {
    const TTempFolder folder;
    const fs::path target = folder.Path() / "breed.cat";
    const std::string path = folder.Write("breed.cat", oldContent);
    if (c.linked) {
      ASSERT_TRUE(CreateHardLinkW((folder.Path() / "link.cat").c_str(), target.c_str(), nullptr));
    }
    std::vector<TSaveStep> steps;
    {
      const auto seeing = [&](const TSaveStep& step) {
        const std::optional<TBytes> seen = SeenAt(target);
        if (c.inParts && seen && *seen != oldContent && *seen != newContent) {
          EXPECT_FALSE(LockableByAnother(target)) << c.name << ": after " << step.call;
          return;
        }
        EXPECT_TRUE(seen ? *seen == oldContent || *seen == newContent : c.method == smInPlace)
            << c.name << ": after " << step.call << " " << Utf8(step.path);
      };
      std::optional<TSaveFaults> faults;
      std::optional<TSaveSteps> watch;
      if (c.fault) {
        faults.emplace(*c.fault, target, seeing);
      } else {
        bool split = false;
        const auto inParts = [&](TSaveStep& step) -> DWORD {
          if (c.inParts && !split && step.call == "WriteFile" &&
              SamePath(step.path, target.wstring())) {
            step.size /= 2;
            split = true;
          }
          return 0;
        };
        watch.emplace(std::vector<fs::path>{folder.Path()}, seeing, inParts);
      }
      EXPECT_EQ(SaveFileContent(path, newContent), c.method) << c.name;
      steps = faults ? faults->Steps() : watch->Steps();
    }
    EXPECT_EQ(ContentAt(target), newContent) << c.name;
    const std::vector<std::string> names = folder.Names();
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), LeftBySave)) << c.name;

    // The order of the flushes.
    const auto first = [&](const std::function<bool(const TSaveStep&)>& is) {
      return std::find_if(steps.begin(), steps.end(), is) - steps.begin();
    };
    const auto last = [&](const std::function<bool(const TSaveStep&)>& is) {
      const auto found = std::find_if(steps.rbegin(), steps.rend(), is);
      return found == steps.rend() ? -1 : steps.rend() - found - 1;
    };
    const auto ofTarget = [&](const TSaveStep& step) {
      return SamePath(step.path, target.wstring());
    };
    const auto write = [](const TSaveStep& step) { return step.call == "WriteFile"; };
    const auto flush = [](const TSaveStep& step) { return step.call == "FlushFileBuffers"; };
    const auto rename = [](const TSaveStep& step) {
      return step.call == "SetFileInformationByHandle/rename" && step.succeeded;
    };
    if (c.method == smReplace) {
      const auto renamed = first(rename);
      ASSERT_LT(renamed, static_cast<std::ptrdiff_t>(steps.size())) << c.name;
      EXPECT_LT(last([&](const TSaveStep& s) { return write(s) && IsNewFile(s.path); }),
                last([&](const TSaveStep& s) { return flush(s) && IsNewFile(s.path); }));
      EXPECT_LT(last([&](const TSaveStep& s) { return flush(s) && IsNewFile(s.path); }), renamed);
      // Nothing writes the file once it is in its place; it is flushed there once more.
      EXPECT_EQ(last([&](const TSaveStep& s) { return write(s); }) < renamed, true);
      EXPECT_GT(last([&](const TSaveStep& s) { return flush(s) && ofTarget(s); }), renamed);
      EXPECT_EQ(first([&](const TSaveStep& s) { return write(s) && ofTarget(s); }),
                static_cast<std::ptrdiff_t>(steps.size()));
    } else {
      const auto firstWrite = first([&](const TSaveStep& s) { return write(s) && ofTarget(s); });
      ASSERT_LT(firstWrite, static_cast<std::ptrdiff_t>(steps.size())) << c.name;
      EXPECT_LT(last([&](const TSaveStep& s) { return flush(s) && IsSafetyCopy(s.path); }),
                firstWrite);
      EXPECT_LT(last([&](const TSaveStep& s) { return write(s) && IsSafetyCopy(s.path); }),
                last([&](const TSaveStep& s) { return flush(s) && IsSafetyCopy(s.path); }));
      // The copy goes only once the file holds all of it, flushed; through its own handle.
      const auto copyDeleted = last([&](const TSaveStep& s) {
        return s.call == "SetFileInformationByHandle/disposition" && IsSafetyCopy(s.path) &&
               s.succeeded;
      });
      EXPECT_GT(copyDeleted, last([&](const TSaveStep& s) { return flush(s) && ofTarget(s); }));
      EXPECT_GT(last([&](const TSaveStep& s) { return flush(s) && ofTarget(s); }),
                last([&](const TSaveStep& s) { return write(s) && ofTarget(s); }));
    }
  }
}

// Another program's lock on a part of the file would stop a write in place after its first part:
// the save and its dry run refuse before anything is written, and leave no copy.
TEST(WindowsSave, LockedPartRefusesTheWriteInPlace) {
  const TTempFolder folder;
  const fs::path target = folder.Path() / "breed.cat";
  const std::string path = folder.Write("breed.cat", ToBytes("old content of the file"));
  ASSERT_TRUE(CreateHardLinkW((folder.Path() / "link.cat").c_str(), target.c_str(), nullptr));
  const HANDLE locker = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locker, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = 8;
  ASSERT_TRUE(
      LockFileEx(locker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &at));
  EXPECT_EQ(CodeOf([&] { CheckFileSavable(path); }), ERROR_LOCK_VIOLATION);
  EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("new content of the file")); }),
            ERROR_LOCK_VIOLATION);
  UnlockFileEx(locker, 0, 4, 0, &at);
  CloseHandle(locker);
  EXPECT_EQ(ContentAt(target), ToBytes("old content of the file"));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"breed.cat", "link.cat"}));
  EXPECT_EQ(SaveFileContent(path, ToBytes("new content of the file")), smInPlace);
  EXPECT_EQ(ContentAt(target), ToBytes("new content of the file"));
}

// Where the user's state folder is a link that leads nowhere (to a drive that is not there), it
// takes no copy either: the save is refused with access denied where the file's own folder
// takes none, and nothing is made where the link points.
TEST(WindowsSave, StateFolderThatIsALinkThatLeadsNowhereTakesNoCopy) {
  const TTempFolder local;
  fs::create_directory(local.Path() / "drive");
  MakeSymbolicLink(local.Path() / "Quillbrand", "drive");
  fs::remove(local.Path() / "drive");
  const TLocalAppData localAppData(local.Path());
  const TTempFolder folder;
  const std::string path = folder.Write("breed.cat", ToBytes("old"));
  {
    const TFolderClosedToNewFiles closed(folder.Path());
    EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("new")); }), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(ContentAt(folder.Path() / "breed.cat"), ToBytes("old"));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"});
  EXPECT_FALSE(fs::exists(local.Path() / "drive"));
  DeleteFileW((local.Path() / "Quillbrand").c_str());
}

// Where the user's state folder is a file, it takes no copy: the dry run and the save both find
// so, and the save is refused with nothing written where its own folder takes none either.
TEST(WindowsSave, StateFolderThatIsAFileTakesNoCopy) {
  const TTempFolder local;
  WriteBytes(Utf8(local.Path() / "Quillbrand"), ToBytes("a file, not a folder"));
  const TLocalAppData localAppData(local.Path());
  const TTempFolder folder;
  const std::string path = folder.Write("breed.cat", ToBytes("old"));
  {
    const TFolderClosedToNewFiles closed(folder.Path());
    EXPECT_EQ(CodeOf([&] { CheckFileSavable(path); }), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("new")); }), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ContentAt(folder.Path() / "breed.cat"), ToBytes("old"));
  }
  // Beside the file, where its folder takes one, the copy needs no state folder.
  const TTempFolder open;
  const std::string linked = open.Write("breed.cat", ToBytes("old"));
  ASSERT_TRUE(CreateHardLinkW((open.Path() / "link.cat").c_str(),
                              (open.Path() / "breed.cat").c_str(), nullptr));
  EXPECT_EQ(CheckFileSavable(linked), smInPlace);
  EXPECT_EQ(SaveFileContent(linked, ToBytes("new")), smInPlace);
  EXPECT_EQ(ContentAt(open.Path() / "breed.cat"), ToBytes("new"));
  EXPECT_EQ(open.Names(), (std::vector<std::string>{"breed.cat", "link.cat"}));
  EXPECT_EQ(ContentAt(local.Path() / "Quillbrand"), ToBytes("a file, not a folder"));
}

using TCreateFileW = decltype(&CreateFileW);
TCreateFileW realCreateFile = nullptr;
using TDeleteFileW = decltype(&DeleteFileW);
TDeleteFileW realDeleteFile = nullptr;

bool OfTheSave(const std::wstring& path) {
  return path.find(L".quillbrand-") != std::wstring::npos;
}

// A folder that lets a file be made but not deleted: the new file is made with the access it
// asks for, but an open of it for deletion afterwards, and a deletion by its name, are refused.
HANDLE WINAPI CreateKeepingWhatIsMade(LPCWSTR name, DWORD access, DWORD share,
                                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                      DWORD flags, HANDLE model) {
  if (OfTheSave(name) && disposition == OPEN_EXISTING && (access & DELETE) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return realCreateFile(name, access, share, security, disposition, flags, model);
}

BOOL WINAPI DeleteRefused(LPCWSTR name) {
  if (OfTheSave(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return realDeleteFile(name);
}

// Each of the save's own files is deleted through the handle that made it, so that such a folder
// keeps none of them: not the dry run's trials, not a new file that could not take the target's
// place, not a safety copy.
TEST(WindowsSave, FolderThatKeepsWhatIsMadeKeepsNothingOfTheSave) {
  const TTempFolder local;
  const TLocalAppData localAppData(local.Path());
  const TImportHook create("CreateFileW", reinterpret_cast<void*>(CreateKeepingWhatIsMade));
  realCreateFile = reinterpret_cast<TCreateFileW>(create.Original());
  const TImportHook remove("DeleteFileW", reinterpret_cast<void*>(DeleteRefused));
  realDeleteFile = reinterpret_cast<TDeleteFileW>(remove.Original());
  for (const bool linked : {false, true}) {
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old"));
    std::vector<std::string> names{"breed.cat"};
    if (linked) {
      ASSERT_TRUE(CreateHardLinkW((folder.Path() / "link.cat").c_str(),
                                  (folder.Path() / "breed.cat").c_str(), nullptr));
      names.push_back("link.cat");
    }
    const TSaveMethod method = linked ? smInPlace : smReplace;
    EXPECT_EQ(CheckFileSavable(path), method) << linked;
    {
      // A rename that is refused leaves its new file to be deleted, and writes in place.
      const TSaveFaults faults(TSaveFault::kRenameFails, folder.Path() / "breed.cat");
      EXPECT_EQ(CodeOf([&] { SaveFileContent(path, ToBytes("new")); }),
                linked ? 0 : ERROR_IO_DEVICE);
    }
    EXPECT_EQ(SaveFileContent(path, ToBytes("newer")), method) << linked;
    EXPECT_EQ(ContentAt(folder.Path() / "breed.cat"), ToBytes("newer")) << linked;
    EXPECT_EQ(folder.Names(), names) << linked;
  }
}

// A backup's new file too is deleted through the handle that made it: a backup whose rename
// fails leaves nothing in such a folder, and one that succeeds leaves only itself.
TEST(WindowsSave, FolderThatKeepsWhatIsMadeKeepsNothingOfABackup) {
  const TImportHook create("CreateFileW", reinterpret_cast<void*>(CreateKeepingWhatIsMade));
  realCreateFile = reinterpret_cast<TCreateFileW>(create.Original());
  const TImportHook remove("DeleteFileW", reinterpret_cast<void*>(DeleteRefused));
  realDeleteFile = reinterpret_cast<TDeleteFileW>(remove.Original());
  const TTempFolder folder;
  const std::string path = folder.Write("breed.cat", ToBytes("old"));
  const TBackupPlace place{path + "~", false};
  EXPECT_NO_THROW(CheckBackup(path, place));
  {
    const TSaveFaults faults(TSaveFault::kRenameFails, folder.Path() / "breed.cat");
    EXPECT_EQ(CodeOf([&] { MakeBackup(path, place, ToBytes("old")); }), ERROR_IO_DEVICE);
  }
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"});
  EXPECT_EQ(MakeBackup(path, place, ToBytes("old")), place.Name);
  EXPECT_EQ(ContentAt(folder.Path() / "breed.cat~"), ToBytes("old"));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"breed.cat", "breed.cat~"}));
}

using TStreamInformation = decltype(&GetFileInformationByHandleEx);
TStreamInformation realInformationEx = nullptr;
using TFileInformation = decltype(&GetFileInformationByHandle);
TFileInformation realInformation = nullptr;
std::wstring givenWay;  // the target whose information the stand-ins change

bool IsTarget(HANDLE file) {
  wchar_t name[1024] = {};
  GetFinalPathNameByHandleW(file, name, 1024, 0);
  return SamePath(name, givenWay);
}

// The target has a stream that nobody may read (a security product's mark, say).
BOOL WINAPI WithUnreadableStream(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                 DWORD size) {
  if (kind != FileStreamInfo || !IsTarget(file)) {
    return realInformationEx(file, kind, info, size);
  }
  const std::wstring streams[] = {L"::$DATA", L":mark.quillbrand-test:$DATA"};
  auto* bytes = static_cast<std::uint8_t*>(info);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    auto* stream = reinterpret_cast<FILE_STREAM_INFO*>(bytes + offset);
    const std::size_t length = streams[i].size() * sizeof(wchar_t);
    const std::size_t entry = (sizeof(FILE_STREAM_INFO) + length + 7) & ~std::size_t{7};
    if (offset + entry > size) {
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    stream->NextEntryOffset = i == 0 ? static_cast<DWORD>(entry) : 0;
    stream->StreamNameLength = static_cast<DWORD>(length);
    stream->StreamSize.QuadPart = 3;
    stream->StreamAllocationSize.QuadPart = 8;
    std::memcpy(stream->StreamName, streams[i].data(), length);
    offset += entry;
  }
  return TRUE;
}

// The target is encrypted, or a placeholder of a cloud folder.
BOOL WINAPI WithAttributes(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info, DWORD attributes) {
  const BOOL got = realInformation(file, info);
  if (got && IsTarget(file)) {
    info->dwFileAttributes |= attributes;
  }
  return got;
}
BOOL WINAPI Encrypted(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  return WithAttributes(file, info, FILE_ATTRIBUTE_ENCRYPTED);
}
BOOL WINAPI Sparse(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  return WithAttributes(file, info, FILE_ATTRIBUTE_SPARSE_FILE);
}

// What a new file cannot be given as the target has it sends the save the in-place way, the dry
// run foreseeing it: an owner or an integrity label that the saver may not give, extended
// attributes, a stream it cannot copy, encryption, an attribute that only the file system sets.
TEST(WindowsSave, WhatANewFileCannotTakeSendsTheSaveInPlace) {
  const struct {
    const char* name;
    std::function<std::unique_ptr<void, void (*)(void*)>(const fs::path& folder)> standIn;
  } cases[] = {
      {"owned by the administrators",
       [](const fs::path& folder) {
         return std::unique_ptr<void, void (*)(void*)>(
             new TOwnedByAdministrators(folder),
             [](void* owned) { delete static_cast<TOwnedByAdministrators*>(owned); });
       }},
      {"with a high integrity label, which the saver may not give",
       [](const fs::path& folder) {
         return std::unique_ptr<void, void (*)(void*)>(
             new TWithHighLabel(folder),
             [](void* labelled) { delete static_cast<TWithHighLabel*>(labelled); });
       }},
      {"with extended attributes, as WSL's files have",
       [](const fs::path& folder) {
         return std::unique_ptr<void, void (*)(void*)>(
             new TWithExtendedAttributes(folder),
             [](void* attributed) { delete static_cast<TWithExtendedAttributes*>(attributed); });
       }},
      {"a stream that cannot be read",
       [](const fs::path&) {
         auto* hook = new TImportHook("GetFileInformationByHandleEx",
                                      reinterpret_cast<void*>(WithUnreadableStream));
         realInformationEx = reinterpret_cast<TStreamInformation>(hook->Original());
         return std::unique_ptr<void, void (*)(void*)>(
             hook, [](void* h) { delete static_cast<TImportHook*>(h); });
       }},
      {"encrypted",
       [](const fs::path&) {
         auto* hook =
             new TImportHook("GetFileInformationByHandle", reinterpret_cast<void*>(Encrypted));
         realInformation = reinterpret_cast<TFileInformation>(hook->Original());
         return std::unique_ptr<void, void (*)(void*)>(
             hook, [](void* h) { delete static_cast<TImportHook*>(h); });
       }},
      {"sparse",
       [](const fs::path&) {
         auto* hook =
             new TImportHook("GetFileInformationByHandle", reinterpret_cast<void*>(Sparse));
         realInformation = reinterpret_cast<TFileInformation>(hook->Original());
         return std::unique_ptr<void, void (*)(void*)>(
             hook, [](void* h) { delete static_cast<TImportHook*>(h); });
       }},
  };
  const TTempFolder local;
  const TLocalAppData localAppData(local.Path());
  for (const auto& c : cases) {
    const TTempFolder folder;
    const std::string path = folder.Write("breed.cat", ToBytes("old"));
    givenWay = (folder.Path() / "breed.cat").wstring();
    const auto standIn = c.standIn(folder.Path());
    EXPECT_EQ(CheckFileSavable(path), smInPlace) << c.name;
    EXPECT_EQ(SaveFileContent(path, ToBytes("new")), smInPlace) << c.name;
    EXPECT_EQ(ContentAt(folder.Path() / "breed.cat"), ToBytes("new")) << c.name;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"breed.cat"}) << c.name;
  }
}

}  // namespace
