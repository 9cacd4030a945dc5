#pragma once

#include <memory>

// Failures of ReplaceFileW, each leaving the files as Windows documents it for that code.
enum class TReplaceFault {
  kUnableToRemoveReplaced,    // 1175: both files keep their names
  kUnableToMoveReplacement,   // 1176: the replaced file is gone, to the backup name if one is given
  kUnableToMoveReplacement2,  // 1177: the replaced file survives only under another name
  kRefusedWithoutIgnoreFlags,  // 5 unless merge and ACL errors are ignored, as on some shares
  kReplacementVanished,        // 2: another program (a cleaner) took the new file away first
};

// What becomes of the moves onto the replaced file's name that follow the fault.
enum class TMovesOntoTarget {
  kSucceed,
  kFail,           // every one fails with access denied
  kFailForBackup,  // only the old file's move back fails
};

class TImportHook;

// While it lives, the program's calls to ReplaceFileW meet the fault, and the later calls of
// MoveFileExW onto the replaced file's name fare as moves says.
class TReplaceFaults {
 public:
  explicit TReplaceFaults(TReplaceFault fault, TMovesOntoTarget moves = TMovesOntoTarget::kSucceed);
  ~TReplaceFaults();
  TReplaceFaults(const TReplaceFaults&) = delete;
  TReplaceFaults& operator=(const TReplaceFaults&) = delete;

 private:
  std::unique_ptr<TImportHook> replace_;
  std::unique_ptr<TImportHook> move_;
};
