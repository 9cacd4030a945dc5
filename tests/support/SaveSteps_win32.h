#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TImportHook;

// One call that the program made to a file function of the system's, for a file in a watched
// folder: the function (and for SetFileInformationByHandle the kind of information, as in
// "SetFileInformationByHandle/rename"), the file's path when the call was made (without its
// \\?\ prefix), and whether it succeeded; for a call on an open file its handle, and for WriteFile
// the count of bytes that reach the system.
struct TSaveStep {
  std::string call;
  std::wstring path;
  bool succeeded = false;
  HANDLE handle = nullptr;
  DWORD size = 0;
};

// While it lives, the program's calls of CreateFileW, WriteFile, FlushFileBuffers,
// SetFileInformationByHandle, SetEndOfFile, LockFileEx, CloseHandle and CreateDirectoryW that act
// on a file in one of folders are steps: before each one, before may make it fail with a code of
// its own (where it gives one other than 0) without it reaching the system, or let fewer bytes of
// a write through (by lowering its size); after each one that reached it, after sees it. Calls
// made while before or after runs pass through unseen.
class TSaveSteps {
 public:
  using TBefore = std::function<DWORD(TSaveStep& step)>;
  using TAfter = std::function<void(const TSaveStep& step)>;

  TSaveSteps(const std::vector<std::filesystem::path>& folders, TAfter after, TBefore before = {});
  ~TSaveSteps();
  TSaveSteps(const TSaveSteps&) = delete;
  TSaveSteps& operator=(const TSaveSteps&) = delete;

  // Every step so far, in order.
  const std::vector<TSaveStep>& Steps() const;

 private:
  std::vector<std::unique_ptr<TImportHook>> hooks_;
};

// The kinds of file that a save's steps act on, told by their names.
bool IsNewFile(const std::wstring& path);     // "~NAME.quillbrand-XXXXXXXX.tmp"
bool IsSafetyCopy(const std::wstring& path);  // "~NAME.quillbrand-XXXXXXXX.copy"
// Whether a name in a folder is one that a save killed part-way may leave: its new file or its
// safety copy.
bool LeftBySave(const std::string& name);
// Whether two paths name the same place, whatever their case and \\?\ prefix.
bool SamePath(const std::wstring& one, const std::wstring& other);
