#include "SaveSteps_win32.h"

#include <algorithm>
#include <cwctype>
#include <stdexcept>

#include "ImportHook_win32.h"

namespace fs = std::filesystem;

namespace {

struct TOriginals {
  decltype(&CreateFileW) createFile = nullptr;
  decltype(&WriteFile) writeFile = nullptr;
  decltype(&FlushFileBuffers) flushFileBuffers = nullptr;
  decltype(&SetFileInformationByHandle) setFileInformation = nullptr;
  decltype(&SetEndOfFile) setEndOfFile = nullptr;
  decltype(&LockFileEx) lockFileEx = nullptr;
  decltype(&CloseHandle) closeHandle = nullptr;
  decltype(&CreateDirectoryW) createDirectory = nullptr;
};

struct TWatch {
  std::vector<std::wstring> folders;  // plain, lower case, ending in "\"
  TSaveSteps::TAfter after;
  TSaveSteps::TBefore before;
  std::vector<TSaveStep> steps;
  TOriginals real;
};

TWatch* watch = nullptr;
thread_local bool inside = false;

std::wstring Plain(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    return L"\\\\" + path.substr(8);
  }
  if (path.rfind(L"\\\\?\\", 0) == 0) {
    return path.substr(4);
  }
  return path;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(std::towlower(c));
  }
  return text;
}

bool Watched(const std::wstring& path) {
  const std::wstring plain = Lower(Plain(path)) + L"\\";
  for (const std::wstring& folder : watch->folders) {
    if (plain.rfind(folder, 0) == 0) {
      return true;
    }
  }
  return false;
}

std::wstring PathOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileType(handle) != FILE_TYPE_DISK) {
    return L"";
  }
  std::wstring name(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
  if (length == 0 || length >= name.size()) {
    return L"";
  }
  name.resize(length);
  return Plain(name);
}

// Whether a call on path is a step; when it is, before has had its say: a code other than 0 makes
// the call fail with it.
bool IsStep(const std::string& call, const std::wstring& path, TSaveStep& step, DWORD& fault,
            HANDLE handle = nullptr, DWORD size = 0) {
  fault = 0;
  if (watch == nullptr || inside || path.empty() || !Watched(path)) {
    return false;
  }
  step = {call, Plain(path), false, handle, size};
  if (watch->before) {
    inside = true;
    fault = watch->before(step);
    inside = false;
  }
  return true;
}

void Done(TSaveStep& step, bool succeeded) {
  const DWORD error = GetLastError();
  step.succeeded = succeeded;
  watch->steps.push_back(step);
  if (watch->after) {
    inside = true;
    watch->after(step);
    inside = false;
  }
  SetLastError(error);
}

template <typename TResult>
TResult Fail(DWORD code, TResult result) {
  SetLastError(code);
  return result;
}

HANDLE WINAPI CreateFileStandIn(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
  TSaveStep step;
  DWORD fault = 0;
  if (!IsStep("CreateFileW", name != nullptr ? name : L"", step, fault)) {
    return watch->real.createFile(name, access, share, security, disposition, flags, model);
  }
  if (fault != 0) {
    return Fail(fault, INVALID_HANDLE_VALUE);
  }
  const HANDLE file =
      watch->real.createFile(name, access, share, security, disposition, flags, model);
  Done(step, file != INVALID_HANDLE_VALUE);
  return file;
}

BOOL WINAPI WriteFileStandIn(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                             LPOVERLAPPED overlapped) {
  TSaveStep step;
  DWORD fault = 0;
  if (!IsStep("WriteFile", inside ? L"" : PathOf(file), step, fault, file, size)) {
    return watch->real.writeFile(file, data, size, written, overlapped);
  }
  if (fault != 0) {
    if (written != nullptr) {
      *written = 0;
    }
    return Fail(fault, FALSE);
  }
  const BOOL wrote =
      watch->real.writeFile(file, data, std::min(size, step.size), written, overlapped);
  Done(step, wrote != FALSE);
  return wrote;
}

BOOL WINAPI FlushFileBuffersStandIn(HANDLE file) {
  TSaveStep step;
  DWORD fault = 0;
  if (!IsStep("FlushFileBuffers", inside ? L"" : PathOf(file), step, fault, file)) {
    return watch->real.flushFileBuffers(file);
  }
  if (fault != 0) {
    return Fail(fault, FALSE);
  }
  const BOOL flushed = watch->real.flushFileBuffers(file);
  Done(step, flushed != FALSE);
  return flushed;
}

std::string InformationName(FILE_INFO_BY_HANDLE_CLASS kind) {
  switch (static_cast<int>(kind)) {
    case FileBasicInfo:
      return "basic";
    case FileRenameInfo:
    case 22:  // FileRenameInfoEx
      return "rename";
    case FileDispositionInfo:
    case 21:  // FileDispositionInfoEx
      return "disposition";
    default:
      return std::to_string(static_cast<int>(kind));
  }
}

BOOL WINAPI SetFileInformationStandIn(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                      DWORD size) {
  TSaveStep step;
  DWORD fault = 0;
  if (!IsStep("SetFileInformationByHandle/" + InformationName(kind), inside ? L"" : PathOf(file),
              step, fault, file)) {
    return watch->real.setFileInformation(file, kind, info, size);
  }
  if (fault != 0) {
    return Fail(fault, FALSE);
  }
  const BOOL set = watch->real.setFileInformation(file, kind, info, size);
  Done(step, set != FALSE);
  return set;
}

BOOL WINAPI SetEndOfFileStandIn(HANDLE file) {
  TSaveStep step;
  DWORD fault = 0;
  if (!IsStep("SetEndOfFile", inside ? L"" : PathOf(file), step, fault, file)) {
    return watch->real.setEndOfFile(file);
  }
  if (fault != 0) {
    return Fail(fault, FALSE);
  }
  const BOOL set = watch->real.setEndOfFile(file);
  Done(step, set != FALSE);
  return set;
}

BOOL WINAPI LockFileExStandIn(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                              LPOVERLAPPED overlapped) {
  TSaveStep step;
  DWORD fault = 0;
  if (!IsStep("LockFileEx", inside ? L"" : PathOf(file), step, fault, file)) {
    return watch->real.lockFileEx(file, flags, reserved, low, high, overlapped);
  }
  if (fault != 0) {
    return Fail(fault, FALSE);
  }
  const BOOL locked = watch->real.lockFileEx(file, flags, reserved, low, high, overlapped);
  Done(step, locked != FALSE);
  return locked;
}

BOOL WINAPI CloseHandleStandIn(HANDLE handle) {
  TSaveStep step;
  DWORD fault = 0;
  if (!IsStep("CloseHandle", inside ? L"" : PathOf(handle), step, fault, handle)) {
    return watch->real.closeHandle(handle);
  }
  if (fault != 0) {
    return Fail(fault, FALSE);
  }
  const BOOL closed = watch->real.closeHandle(handle);
  Done(step, closed != FALSE);
  return closed;
}

BOOL WINAPI CreateDirectoryStandIn(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  TSaveStep step;
  DWORD fault = 0;
  if (!IsStep("CreateDirectoryW", name != nullptr ? name : L"", step, fault)) {
    return watch->real.createDirectory(name, security);
  }
  if (fault != 0) {
    return Fail(fault, FALSE);
  }
  const BOOL made = watch->real.createDirectory(name, security);
  Done(step, made != FALSE);
  return made;
}

// The folder's path as the system spells it, in long names and lower case, ending in "\".
std::wstring Canonical(const fs::path& folder) {
  std::wstring name(32768, L'\0');
  DWORD length =
      GetFullPathNameW(folder.c_str(), static_cast<DWORD>(name.size()), name.data(), nullptr);
  name.resize(length);
  std::wstring longName(32768, L'\0');
  length = GetLongPathNameW(name.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
  if (length > 0 && length < longName.size()) {
    name.assign(longName.data(), length);
  }
  name = Lower(Plain(name));
  if (name.empty() || name.back() != L'\\') {
    name += L'\\';
  }
  return name;
}

template <typename TFunction>
void Hook(std::vector<std::unique_ptr<TImportHook>>& hooks, const char* name, TFunction standIn,
          TFunction& original) {
  hooks.push_back(std::make_unique<TImportHook>(name, reinterpret_cast<void*>(standIn)));
  original = reinterpret_cast<TFunction>(hooks.back()->Original());
}

}  // namespace

TSaveSteps::TSaveSteps(const std::vector<fs::path>& folders, TAfter after, TBefore before) {
  if (watch != nullptr) {
    throw std::logic_error("one TSaveSteps at a time");
  }
  auto* watching = new TWatch;
  for (const fs::path& folder : folders) {
    watching->folders.push_back(Canonical(folder));
  }
  watching->after = std::move(after);
  watching->before = std::move(before);
  TOriginals& real = watching->real;
  // The originals are in place before the first call reaches a stand-in.
  real.createFile = &CreateFileW;
  real.writeFile = &WriteFile;
  real.flushFileBuffers = &FlushFileBuffers;
  real.setFileInformation = &SetFileInformationByHandle;
  real.setEndOfFile = &SetEndOfFile;
  real.lockFileEx = &LockFileEx;
  real.closeHandle = &CloseHandle;
  real.createDirectory = &CreateDirectoryW;
  watch = watching;
  Hook(hooks_, "CreateFileW", &CreateFileStandIn, real.createFile);
  Hook(hooks_, "WriteFile", &WriteFileStandIn, real.writeFile);
  Hook(hooks_, "FlushFileBuffers", &FlushFileBuffersStandIn, real.flushFileBuffers);
  Hook(hooks_, "SetFileInformationByHandle", &SetFileInformationStandIn, real.setFileInformation);
  Hook(hooks_, "SetEndOfFile", &SetEndOfFileStandIn, real.setEndOfFile);
  Hook(hooks_, "LockFileEx", &LockFileExStandIn, real.lockFileEx);
  Hook(hooks_, "CloseHandle", &CloseHandleStandIn, real.closeHandle);
  Hook(hooks_, "CreateDirectoryW", &CreateDirectoryStandIn, real.createDirectory);
}

TSaveSteps::~TSaveSteps() {
  // The stand-ins go first, so that no call reaches one without what it watches.
  while (!hooks_.empty()) {
    hooks_.pop_back();
  }
  delete watch;
  watch = nullptr;
}

const std::vector<TSaveStep>& TSaveSteps::Steps() const {
  return watch->steps;
}

namespace {

bool NamedAs(const std::wstring& path, const wchar_t* extension) {
  const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  const std::wstring ending = extension;
  return name.rfind(L"~", 0) == 0 && name.find(L".quillbrand-") != std::wstring::npos &&
         name.size() > ending.size() && name.ends_with(ending);
}

}  // namespace

bool IsNewFile(const std::wstring& path) {
  return NamedAs(path, L".tmp");
}

bool IsSafetyCopy(const std::wstring& path) {
  return NamedAs(path, L".copy");
}

bool LeftBySave(const std::string& name) {
  const std::wstring wide = fs::path(std::u8string(name.begin(), name.end())).wstring();
  return IsNewFile(wide) || IsSafetyCopy(wide);
}

bool SamePath(const std::wstring& one, const std::wstring& other) {
  return Lower(Plain(one)) == Lower(Plain(other));
}
