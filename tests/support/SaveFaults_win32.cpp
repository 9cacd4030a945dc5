#include "SaveFaults_win32.h"

#include <string>

namespace fs = std::filesystem;

namespace {

const std::string otherContent = "another program's file";

void Write(HANDLE file) {
  DWORD written = 0;
  WriteFile(file, otherContent.data(), static_cast<DWORD>(otherContent.size()), &written, nullptr);
  SetEndOfFile(file);
  CloseHandle(file);
}

// Puts a file holding "another program's file" at target, as another program would.
void PutAnotherFile(const std::wstring& target) {
  const std::wstring other = target + L".other";
  Write(CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr));
  MoveFileExW(other.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Writes "another program's file" as the whole content of the file at target.
void WriteAnotherContent(const std::wstring& target) {
  Write(CreateFileW(target.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    0, nullptr));
}

// Writes another content of the same size over the file at target and sets its times back, so
// that its size and last write are as they were.
void RewriteInItsTick(const std::wstring& target) {
  const HANDLE file = CreateFileW(
      target.c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME created{}, accessed{}, written{};
  LARGE_INTEGER size{};
  GetFileTime(file, &created, &accessed, &written);
  GetFileSizeEx(file, &size);
  const std::string same(static_cast<std::size_t>(size.QuadPart), '#');
  DWORD count = 0;
  WriteFile(file, same.data(), static_cast<DWORD>(same.size()), &count, nullptr);
  SetFileTime(file, &created, &accessed, &written);
  CloseHandle(file);
}

}  // namespace

TSaveFaults::TSaveFaults(TSaveFault fault, const fs::path& target, TSaveSteps::TAfter after) {
  const std::wstring targetPath = target.wstring();
  const auto before = [this, fault, targetPath](TSaveStep& step) -> DWORD {
    const bool ofTarget = SamePath(step.path, targetPath);
    switch (fault) {
      case TSaveFault::kNewFileDiskFull:
        return step.call == "WriteFile" && IsNewFile(step.path) ? ERROR_DISK_FULL : 0;
      case TSaveFault::kRenameFails:
        return step.call == "SetFileInformationByHandle/rename" ? ERROR_IO_DEVICE : 0;
      case TSaveFault::kHolderBeforeRename:
        if (step.call == "SetFileInformationByHandle/rename" && !done_) {
          done_ = true;
          holder_ =
              CreateFileW(targetPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        return 0;
      case TSaveFault::kFlushAfterRenameFails:
        // The new file, flushed once under its own name, is flushed again in the target's place.
        return step.call == "FlushFileBuffers" && ofTarget ? ERROR_IO_DEVICE : 0;
      case TSaveFault::kCopyNotDeleted:
        return step.call == "SetFileInformationByHandle/disposition" && IsSafetyCopy(step.path)
                   ? ERROR_ACCESS_DENIED
                   : 0;
      case TSaveFault::kTargetWrittenInPart:
        if (step.call == "WriteFile" && ofTarget) {
          if (done_) {
            return ERROR_DISK_FULL;
          }
          done_ = true;
          step.size = 1;
        }
        return 0;
      case TSaveFault::kTargetWrittenMeanwhile:
        if (step.call == "WriteFile" && (IsNewFile(step.path) || IsSafetyCopy(step.path)) &&
            !done_) {
          done_ = true;
          WriteAnotherContent(targetPath);
        }
        return 0;
      case TSaveFault::kTargetRewrittenInItsTick:
        if (step.call == "WriteFile" && (IsNewFile(step.path) || IsSafetyCopy(step.path)) &&
            !done_) {
          done_ = true;
          RewriteInItsTick(targetPath);
        }
        return 0;
      case TSaveFault::kReplacedAtRefusedRename:
      case TSaveFault::kDeletedAtRefusedRename:
        if (step.call == "SetFileInformationByHandle/rename") {
          if (!done_) {
            done_ = true;
            if (fault == TSaveFault::kReplacedAtRefusedRename) {
              PutAnotherFile(targetPath);
            } else {
              DeleteFileW(targetPath.c_str());
            }
          }
          return ERROR_ACCESS_DENIED;
        }
        return 0;
    }
    return 0;
  };
  steps_ = std::make_unique<TSaveSteps>(std::vector<fs::path>{target.parent_path()},
                                        std::move(after), before);
}

TSaveFaults::~TSaveFaults() {
  steps_.reset();
  if (holder_ != INVALID_HANDLE_VALUE) {
    CloseHandle(holder_);
  }
}
