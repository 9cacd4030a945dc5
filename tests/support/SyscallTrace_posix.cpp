/*
 * Runs a save program under strace, parses the log into calls, and replays the program with strace
 * injections that kill it at each of its system calls in turn, then checks what the folder holds.
 * TTracedRun forks strace and keeps the call log and the program's standard output in its temp
 * folder; Calls and Out read them after Wait. Ordinal turns a position in the log into the
 * per-process, per-name count that strace's when= takes, so each replay kills at the same call as
 * the dry run. Each Expect function first makes an unhindered run to learn the calls, then kills
 * one call at a time, resetting the target before every run.
 */
#include "SyscallTrace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Gives an empty string when the file cannot be opened, as for the /proc entry of a process that
// has gone.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool IsRename(const std::string& name) {
  return name == "rename" || name == "renameat" || name == "renameat2";
}

// Whether call is one of the program's own, rather than the end of a process or a mapping of
// memory: an allocator (a sanitizer's above all) maps memory at moments that differ from run to
// run.
bool OwnCall(const TTracedCall& call) {
  return call.Name != "+++" && call.Name != "mmap";
}

// The names of the program's own calls that process pid made, in order.
std::vector<std::string> NamesOf(const std::vector<TTracedCall>& calls, pid_t pid) {
  std::vector<std::string> names;
  for (const TTracedCall& call : calls) {
    if (call.Pid == pid && OwnCall(call)) {
      names.push_back(call.Name);
    }
  }
  return names;
}

// Expects that the killed run ended at calls[k]: its last calls are those of calls from the
// save's start at calls[first] to calls[k]. (What comes before the save differs between runs
// where a file's size does, as a sanitizer's reading of the process's memory map.)
void ExpectKilledAt(const TTracedRun& killed, const std::vector<TTracedCall>& calls,
                    std::size_t first, std::size_t k) {
  const pid_t pid = calls.front().Pid;
  std::vector<std::string> expected;
  for (std::size_t i = first; i <= k; ++i) {
    if (calls[i].Pid == pid && OwnCall(calls[i])) {
      expected.push_back(calls[i].Name);
    }
  }
  const std::vector<TTracedCall> killedCalls = killed.Calls();
  ASSERT_FALSE(killedCalls.empty());
  const std::vector<std::string> names = NamesOf(killedCalls, killedCalls.front().Pid);
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                     names.end()),
            expected);
}

}  // namespace

bool UnnamedFilesIn(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}

std::string StraceUnavailable() {
  // Computed once per process and then kept. The trial run of /bin/true fails where tracing is
  // refused, even when strace is installed.
  static const std::string why = [] {
    if (access("/usr/bin/strace", X_OK) != 0) {
      return std::string("strace is not installed (tools/install-dependencies installs it)");
    }
    if (std::system("/usr/bin/strace -qq -o /dev/null /bin/true >/dev/null 2>&1") != 0) {
      return std::string("strace cannot trace programs here (ptrace is not allowed)");
    }
    return std::string();
  }();
  return why;
}

TTracedRun::TTracedRun(const std::vector<std::string>& command,
                       const std::vector<std::string>& options,
                       const std::vector<std::string>& environment) {
  // A sanitizer's leak check cannot run under a tracer.
  std::vector<std::string> argv{"/usr/bin/strace",
                                "-f",
                                "-qq",
                                "-s",
                                "300",
                                "-o",
                                (files_.Path() / "calls").string(),
                                "-E",
                                "ASAN_OPTIONS=detect_leaks=0",
                                "-e",
                                "trace=%file,%desc"};
  // -f follows child processes and puts each one's pid at the start of its log lines, which Calls
  // parses. -s 300 keeps paths whole in the call text, so searches for the temporary prefix find
  // them.
  for (const std::string& variable : environment) {
    argv.insert(argv.end(), {"-E", variable});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  // The separator comes after the caller's options, so the command's own arguments are never read
  // as strace options.
  argv.emplace_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  const std::string out = (files_.Path() / "out").string();

  strace_ = fork();
  // In the child, standard output goes to the out file and standard error to /dev/null; exit code
  // 127 reports an exec that failed.
  if (strace_ == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    dup2(null, 2);
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
      pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
}

// Reaping strace here means the log is complete and strace has ended before the member temp folder
// is removed after this body.
TTracedRun::~TTracedRun() {
  Wait();
}

// The status is kept after the first waitpid, so the assertions that call Wait twice get the same
// value both times.
int TTracedRun::Wait() {
  if (!waited_) {
    waitpid(strace_, &status_, 0);
    waited_ = true;
  }
  return status_;
}

// With -f, strace's first child is the traced program. Gives 0 when the children file is empty or
// unreadable.
pid_t TTracedRun::TracedPid() const {
  std::istringstream children(ReadText("/proc/" + std::to_string(strace_) + "/task/" +
                                       std::to_string(strace_) + "/children"));
  pid_t pid = 0;
  children >> pid;
  return pid;
}

std::vector<TTracedCall> TTracedRun::Calls() const {
  std::vector<TTracedCall> calls;
  std::istringstream log(ReadText(files_.Path() / "calls"));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    TTracedCall call{0, "", ""};
    fields >> call.Pid;
    std::getline(fields >> std::ws, call.Text);
    if (call.Text.rfind("<...", 0) == 0 || call.Text.rfind("---", 0) == 0) {
      continue;  // the end of a call already counted, or a signal
    }
    // The name is the text before '(', for example "openat" from "openat(AT_FDCWD, ..."; lines
    // that report the exit or kill of a process get the name "+++".
    call.Name = call.Text.rfind("+++", 0) == 0 ? "+++" : call.Text.substr(0, call.Text.find('('));
    calls.push_back(call);
  }
  return calls;
}

std::string TTracedRun::Out() const {
  return ReadText(files_.Path() / "out");
}

// Only the first O_TMPFILE open is refused. For example, if it is its process's third openat, the
// option is inject=openat:error=EOPNOTSUPP:when=3.
std::vector<std::string> RefuseUnnamedOpen(const std::vector<TTracedCall>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Name == "openat" && calls[i].Text.find("O_TMPFILE") != std::string::npos) {
      return {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(Ordinal(calls, i))};
    }
  }
  return {};
}

std::string WaitForNewFileOpenIn(const TTracedRun& run, const fs::path& folder,
                                 const std::vector<std::string>& known) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::error_code ignored;
    // A missing process, including pid 0 before the program starts, gives an empty listing through
    // the error code, and the loop tries again.
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(run.TracedPid()) + "/fd", ignored)) {
      const fs::path file = fs::read_symlink(entry.path(), ignored);
      struct stat open {};
      // The stat through the /proc link checks that the descriptor is still open when its path is
      // returned.
      if (file.parent_path() == folder &&
          std::find(known.begin(), known.end(), file.filename()) == known.end() &&
          stat(entry.path().c_str(), &open) == 0) {
        return entry.path().string();
      }
    }
  }
  return {};
}

bool WaitForADelayedCall(const TTracedRun& run) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int stoppedFor = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t pid = run.TracedPid();
    // The state follows the command's name in parentheses: "t" is a stop of the tracer's.
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    // The command name inside the parentheses may itself hold spaces or ')', so the last ')' is
    // taken and the state is the character two places after it.
    const auto close = stat.rfind(')');
    const bool stopped =
        pid != 0 && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 't';
    // 25 samples in a row, 10 ms apart, make the quarter second; any sample where the program is
    // running starts the count over.
    stoppedFor = stopped ? stoppedFor + 1 : 0;
    if (stoppedFor == 25) {
      return true;
    }
  }
  return false;
}

// Counts the calls up to and including index that have the same pid and name. For openat, write,
// openat by one process, index 2 gives 2.
int Ordinal(const std::vector<TTracedCall>& calls, std::size_t index) {
  int ordinal = 0;
  for (std::size_t i = 0; i <= index; ++i) {
    ordinal += calls[i].Pid == calls[index].Pid && calls[i].Name == calls[index].Name ? 1 : 0;
  }
  return ordinal;
}

void ExpectNothingLeftByAnyKill(const TSaveUnderTest& save, bool withoutUnnamedFiles) {
  const std::string targetName = fs::path(save.Target).filename().string();
  // For a target named a.txt, this gives ".a.txt.quillbrand-".
  const std::string temporaryStart = "." + targetName + ".quillbrand-";

  save.Reset();
  const std::vector<std::string> namesBefore = NamesIn(save.Folder);
  std::vector<std::string> refuseUnnamed;
  std::size_t first = 0;
  std::vector<TTracedCall> calls;
  {
    // The dry run sits in its own scope, so its strace is reaped and its files removed once its
    // calls are copied.
    TTracedRun dry(save.Command, {}, save.Environment);
    ASSERT_TRUE(WIFEXITED(dry.Wait()) && WEXITSTATUS(dry.Wait()) == 0);
    calls = dry.Calls();
  }
  const auto isUnnamedOpen = [](const TTracedCall& call) {
    return call.Name == "openat" && call.Text.find("O_TMPFILE") != std::string::npos;
  };
  // The save begins where the new content is created, with or without a name.
  const auto isNewContentOpen = [&](const TTracedCall& call) {
    return isUnnamedOpen(call) ||
           (call.Name == "openat" && call.Text.find(temporaryStart) != std::string::npos);
  };
  // With unnamed files refused, the save takes another path, so its calls are learned again from a
  // dry run under that refusal, and the kills replay that run.
  if (withoutUnnamedFiles) {
    refuseUnnamed = RefuseUnnamedOpen(calls);
    ASSERT_FALSE(refuseUnnamed.empty()) << "the save made no unnamed file";
    save.Reset();
    TTracedRun dry(save.Command, refuseUnnamed, save.Environment);
    ASSERT_TRUE(WIFEXITED(dry.Wait()) && WEXITSTATUS(dry.Wait()) == 0);
    calls = dry.Calls();
    ASSERT_EQ(NamesIn(save.Folder), namesBefore);
  }
  ASSERT_EQ(ReadBytes(save.Target), save.Converted);
  first = static_cast<std::size_t>(std::find_if(calls.begin(), calls.end(), isNewContentOpen) -
                                   calls.begin());
  ASSERT_LT(first, calls.size()) << "the save created no new file";

  // The save ends with the flush of its folder and the closes that follow it.
  const pid_t pid = calls.front().Pid;
  std::size_t rename = first;
  while (rename < calls.size() && !(calls[rename].Pid == pid && IsRename(calls[rename].Name))) {
    ++rename;
  }
  ASSERT_LT(rename, calls.size()) << "the save renamed nothing";
  // last moves to the first fsync at or after the rename, then past the closes right after it;
  // with no fsync it stops at the log's last call.
  std::size_t last = rename;
  while (last + 1 < calls.size() && calls[last].Name != "fsync") {
    ++last;
  }
  while (last + 1 < calls.size() && calls[last + 1].Name == "close") {
    ++last;
  }

  // From here until the rename the new content has a name: the link of the unnamed file, or the
  // creation of a named one where unnamed files are refused.
  const auto givesAName = [&](const TTracedCall& call) {
    return call.Pid == pid &&
           (withoutUnnamedFiles
                ? call.Name == "openat" && call.Text.find(temporaryStart) != std::string::npos
                : call.Name == "linkat");
  };
  // named stays at rename when no call gives a name, so then no kill expects a named file.
  std::size_t named = first;
  while (named < rename && !givesAName(calls[named])) {
    ++named;
  }
  std::vector<std::string> killedAt;

  for (std::size_t k = first; k <= last; ++k) {
    const TTracedCall& call = calls[k];
    if (call.Pid != pid || !OwnCall(call)) {
      continue;
    }
    // strace takes one injection per system call, so while the unnamed open is refused no other
    // open can be killed; the kills with unnamed files cover the folder's open.
    if (withoutUnnamedFiles && call.Name == "openat") {
      continue;
    }
    SCOPED_TRACE("killed at " + call.Text);
    killedAt.push_back(call.Name);
    save.Reset();
    // The kill injection is added to the refusal, so each replay takes the same path as the dry
    // run that gave the ordinal.
    std::vector<std::string> options = refuseUnnamed;
    options.insert(
        options.end(),
        {"-e", "inject=" + call.Name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, k))});
    TTracedRun killed(save.Command, options, save.Environment);
    const int status = killed.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ExpectKilledAt(killed, calls, first, k);

    // A kill at the rename itself stops the program before the rename takes effect, so only later
    // kills expect the converted target.
    const bool renamed = k > rename;
    EXPECT_EQ(ReadBytes(save.Target), renamed ? save.Converted : save.Old);
    // For example, naming at 5 and the rename at 9 make the kills at 6 to 9 expect exactly one
    // temporary file.
    const bool namedFileExists = k > named && k <= rename;
    std::vector<std::string> extra;
    for (const std::string& name : NamesIn(save.Folder)) {
      if (std::find(namesBefore.begin(), namesBefore.end(), name) == namesBefore.end()) {
        extra.push_back(name);
        // Extra names are removed each round so that the next kill starts from the same folder;
        // Reset restores only the target.
        fs::remove(fs::path(save.Folder) / name);
      }
    }
    if (namedFileExists) {
      ASSERT_EQ(extra.size(), 1u);
      EXPECT_EQ(extra.front().rfind(temporaryStart, 0), 0u) << extra.front();
    } else {
      EXPECT_EQ(extra, std::vector<std::string>{});
    }
  }
  // Each of these calls must have been killed at least once, so a run that never reached one
  // fails. openat and linkat are expected only when opens are not skipped.
  std::vector<std::string> expected{"write", "fsync", "fchmod", "rename"};
  if (!withoutUnnamedFiles) {
    expected.insert(expected.end(), {"openat", "linkat"});
  }
  for (const std::string& name : expected) {
    EXPECT_NE(std::find(killedAt.begin(), killedAt.end(), name), killedAt.end())
        << "no kill at " << name;
  }
}

void ExpectAnyKillOfAnInPlaceSaveLeavesTheContentWhole(const TSaveUnderTest& save) {
  const std::string copyStart = "." + fs::path(save.Target).filename().string() + ".quillbrand-";
  save.Reset();
  const std::vector<std::string> namesBefore = NamesIn(save.Folder);
  std::vector<TTracedCall> calls;
  {
    TTracedRun dry(save.Command, {}, save.Environment);
    ASSERT_TRUE(WIFEXITED(dry.Wait()) && WEXITSTATUS(dry.Wait()) == 0);
    calls = dry.Calls();
  }
  ASSERT_EQ(ReadBytes(save.Target), save.Converted);
  ASSERT_EQ(NamesIn(save.Folder), namesBefore);
  const pid_t pid = calls.front().Pid;
  const auto names = [&](const TTracedCall& call, std::initializer_list<const char*> which) {
    return call.Pid == pid && std::find(which.begin(), which.end(), call.Name) != which.end() &&
           call.Text.find(copyStart) != std::string::npos;
  };
  std::size_t first = 0;
  // The save's span starts with the open that creates the copy and ends after the copy's removal.
  while (first < calls.size() && !names(calls[first], {"openat"})) {
    ++first;
  }
  ASSERT_LT(first, calls.size()) << "the save made no safety copy";
  std::size_t removal = first;
  while (removal < calls.size() && !names(calls[removal], {"unlink", "unlinkat"})) {
    ++removal;
  }
  ASSERT_LT(removal, calls.size()) << "the save did not remove its safety copy";
  // The save ends with the flush of the copy's folder and the closes that follow it.
  std::size_t last = removal;
  while (last + 1 < calls.size() && calls[last].Name != "fsync") {
    ++last;
  }
  while (last + 1 < calls.size() && calls[last + 1].Name == "close") {
    ++last;
  }
  std::vector<std::string> killedAt;
  for (std::size_t k = first; k <= last; ++k) {
    const TTracedCall& call = calls[k];
    if (call.Pid != pid || !OwnCall(call)) {
      continue;
    }
    SCOPED_TRACE("killed at " + call.Text);
    killedAt.push_back(call.Name);
    save.Reset();
    TTracedRun killed(
        save.Command,
        {"-e", "inject=" + call.Name + ":signal=KILL:when=" + std::to_string(Ordinal(calls, k))},
        save.Environment);
    const int status = killed.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ExpectKilledAt(killed, calls, first, k);

    std::vector<std::string> extra;
    for (const std::string& name : NamesIn(save.Folder)) {
      if (std::find(namesBefore.begin(), namesBefore.end(), name) == namesBefore.end()) {
        extra.push_back(name);
      }
    }
    const TBytes now = ReadBytes(save.Target);
    // A target that is neither old nor converted was killed mid-write, so the one extra file must
    // be the copy, holding the whole converted content.
    if (now != save.Old && now != save.Converted) {
      ASSERT_EQ(extra.size(), 1u) << "a part-written target without its safety copy";
      EXPECT_EQ(ReadBytes((fs::path(save.Folder) / extra.front()).string()), save.Converted);
    }
    // Up to and including the unlink, the copy may still be there; after it, nothing extra may be.
    EXPECT_LE(extra.size(), k <= removal ? 1u : 0u);
    for (const std::string& name : extra) {
      EXPECT_EQ(name.rfind(copyStart, 0), 0u) << name;
      fs::remove(fs::path(save.Folder) / name);
    }
  }
  for (const char* name : {"openat", "write", "fsync", "unlink"}) {
    EXPECT_NE(std::find(killedAt.begin(), killedAt.end(), name), killedAt.end())
        << "no kill at " << name;
  }
}
