#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>

#include "SaveSteps_win32.h"

// Faults that meet a save of one target, each as the system or another program would cause it.
enum class TSaveFault {
  kNewFileDiskFull,           // the disk fills while the new file is written
  kRenameFails,               // the rename of the new file over the target fails (ERROR_IO_DEVICE)
  kHolderBeforeRename,        // another program opens the target for reading and writing, without
                              // delete sharing, right before the rename, and holds it
  kFlushAfterRenameFails,     // the flush of the new file in the target's place fails (in
                              // place: the flush of the target)
  kCopyNotDeleted,            // the delete of the safety copy is refused (access denied)
  kTargetWrittenInPart,       // a write of the target stores one byte, the next fails (disk full)
  kTargetWrittenMeanwhile,    // another program writes the target anew while the new content (or
                              // the safety copy) is written
  kTargetRewrittenInItsTick,  // so, with content of the same size, and sets its times back: as
                              // within one tick of the file system's clock
  kReplacedAtRefusedRename,   // another program puts another file at the target's name right
                              // before the rename, which is refused (access denied)
  kDeletedAtRefusedRename     // another program deletes the target right before the rename, which
                              // is refused (access denied)
};

// While it lives, the program's save of target meets fault; what another program puts in the
// target's place holds "another program's file". The save's steps in the target's folder
// are recorded, and after sees each, as TSaveSteps has them.
class TSaveFaults {
 public:
  TSaveFaults(TSaveFault fault, const std::filesystem::path& target, TSaveSteps::TAfter after = {});
  ~TSaveFaults();
  TSaveFaults(const TSaveFaults&) = delete;
  TSaveFaults& operator=(const TSaveFaults&) = delete;

  const std::vector<TSaveStep>& Steps() const { return steps_->Steps(); }

 private:
  HANDLE holder_ = INVALID_HANDLE_VALUE;
  bool done_ = false;
  std::unique_ptr<TSaveSteps> steps_;
};
