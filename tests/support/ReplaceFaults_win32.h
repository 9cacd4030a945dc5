#pragma once

#include <memory>

// Failures of ReplaceFileW, each leaving the files as Windows documents it for that code.
enum class TReplaceFault {
  kUnableToRemoveReplaced,    // 1175: both files keep their names
  kUnableToMoveReplacement,   // 1176: the replaced file is gone, to the backup name if one is given
  kUnableToMoveReplacement2,  // 1177: the replaced file survives only under another name
  kRefusedWithoutIgnoreFlags,  // 5 unless merge and ACL errors are ignored, as on some shares
};

class TImportHook;

// While it lives, the program's calls to ReplaceFileW meet the fault; with movesOntoTargetFail,
// every later MoveFileExW onto the replaced file's name fails with access denied too.
class TReplaceFaults {
 public:
  explicit TReplaceFaults(TReplaceFault fault, bool movesOntoTargetFail = false);
  ~TReplaceFaults();
  TReplaceFaults(const TReplaceFaults&) = delete;
  TReplaceFaults& operator=(const TReplaceFaults&) = delete;

 private:
  std::unique_ptr<TImportHook> replace_;
  std::unique_ptr<TImportHook> move_;
};
