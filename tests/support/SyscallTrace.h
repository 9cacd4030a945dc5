#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TempFolder.h"

// One system call of a traced program, as strace wrote it.
struct TTracedCall {
  pid_t Pid;
  std::string Name;  // the call's name, or "+++" for the end of a process
  std::string Text;  // the whole line after the process id
};

// Whether the file system of folder takes unnamed files (O_TMPFILE).
bool UnnamedFilesIn(const std::filesystem::path& folder);

// Why strace cannot run programs here; empty when it can.
std::string StraceUnavailable();

// A program run under strace, which records its calls to files and descriptors and applies the
// given options (injections, mostly). The program's standard output is kept.
class TTracedRun {
 public:
  TTracedRun(const std::vector<std::string>& command, const std::vector<std::string>& options,
             const std::vector<std::string>& environment = {});
  ~TTracedRun();
  TTracedRun(const TTracedRun&) = delete;
  TTracedRun& operator=(const TTracedRun&) = delete;

  // Waits for the end and gives the status as waitpid gives it: a program killed by a signal
  // ends strace by the same signal.
  int Wait();
  // The traced program's process id, once it runs; 0 before.
  pid_t TracedPid() const;
  // After Wait: every call, in order, and the program's standard output.
  std::vector<TTracedCall> Calls() const;
  std::string Out() const;

 private:
  TTempFolder files_;
  pid_t strace_ = 0;
  bool waited_ = false;
  int status_ = 0;
};

// The strace options that make the unnamed open among calls fail as on a file system without
// unnamed files; empty when calls hold no unnamed open.
std::vector<std::string> RefuseUnnamedOpen(const std::vector<TTracedCall>& calls);

// Waits up to 30 seconds for the traced program to hold open a file in folder whose name is none
// of known (an unnamed file counts) and gives that descriptor's path under /proc; empty when none
// came.
std::string WaitForNewFileOpenIn(const TTracedRun& run, const std::filesystem::path& folder,
                                 const std::vector<std::string>& known);

// Waits up to 30 seconds for the traced program to stand still in a call that strace delays
// (delay_enter or delay_exit): a stop that lasts a quarter of a second. False when none came.
bool WaitForADelayedCall(const TTracedRun& run);

// The number of call index among the calls of the same name by the same process, counting from
// 1: the number strace's "when=" takes.
int Ordinal(const std::vector<TTracedCall>& calls, std::size_t index);

// A save that replaces target in folder, run by command (a program that saves when it runs).
struct TSaveUnderTest {
  std::vector<std::string> Command;
  std::vector<std::string> Environment;
  std::string Folder;
  std::string Target;
  TBytes Old;
  TBytes Converted;
  // Puts the target back as it was before the save, with its owner and mode.
  std::function<void()> Reset;
};

// Kills the save at each of its system calls in turn, from the creation of the new content to
// the flush of the folder, and expects the target old or converted and no other new file, but
// for the kills that fall where a named temporary file exists: the rename after the link, or
// anywhere from the creation of a named file on when withoutUnnamedFiles makes the file system
// refuse unnamed files.
void ExpectNothingLeftByAnyKill(const TSaveUnderTest& save, bool withoutUnnamedFiles);

// Kills a save that writes its target in place at each of its system calls in turn, from the
// creation of the safety copy to its removal, and expects the target old or converted, or else
// part-written beside a safety copy that holds the whole converted content; a copy may be left
// only until its removal, and nothing else beside the target.
void ExpectAnyKillOfAnInPlaceSaveLeavesTheContentWhole(const TSaveUnderTest& save);
