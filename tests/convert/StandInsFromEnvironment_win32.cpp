#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SaveFaults_win32.h"
#include "SaveSteps_win32.h"
#include "WideText.h"

// Linked into a copy of the converter for its tests: before main runs, puts in place what the
// environment asks for.
// - QUILLBRAND_SAVE_FAULT ("rename", "holder", "flush", "copy", "part", "written", "rewritten",
//   "other") and
//   QUILLBRAND_SAVE_TARGET: the fault of TSaveFaults that meets the save of that target.
// - QUILLBRAND_HOLD_AFTER (a count n), QUILLBRAND_HOLD_FOLDERS (folders, separated by "|") and
//   QUILLBRAND_HOLD_SIGNAL (a file's path): after the n-th step of the program's in those folders,
//   the converter writes the step into the signal file and waits there until it is killed.
namespace {

std::wstring Setting(const wchar_t* name) {
  std::vector<wchar_t> value(32768);
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  return length > 0 && length < value.size() ? std::wstring(value.data(), length) : L"";
}

std::unique_ptr<TSaveFaults> FaultFromEnvironment() {
  const std::wstring fault = Setting(L"QUILLBRAND_SAVE_FAULT");
  if (fault.empty()) {
    return nullptr;
  }
  const std::wstring target = Setting(L"QUILLBRAND_SAVE_TARGET");
  const struct {
    const wchar_t* name;
    TSaveFault fault;
  } faults[] = {
      {L"rename", TSaveFault::kRenameFails},
      {L"holder", TSaveFault::kHolderBeforeRename},
      {L"flush", TSaveFault::kFlushAfterRenameFails},
      {L"copy", TSaveFault::kCopyNotDeleted},
      {L"part", TSaveFault::kTargetWrittenInPart},
      {L"written", TSaveFault::kTargetWrittenMeanwhile},
      {L"rewritten", TSaveFault::kTargetRewrittenInItsTick},
      {L"other", TSaveFault::kReplacedAtRefusedRename},
  };
  for (const auto& known : faults) {
    if (fault == known.name) {
      return std::make_unique<TSaveFaults>(known.fault, std::filesystem::path(target));
    }
  }
  std::abort();
}

std::unique_ptr<TSaveSteps> HoldFromEnvironment() {
  const std::wstring after = Setting(L"QUILLBRAND_HOLD_AFTER");
  if (after.empty()) {
    return nullptr;
  }
  std::vector<std::filesystem::path> folders;
  const std::wstring list = Setting(L"QUILLBRAND_HOLD_FOLDERS");
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(L'|', start), list.size());
    if (end > start) {
      folders.emplace_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  const std::wstring signal = Setting(L"QUILLBRAND_HOLD_SIGNAL");
  const unsigned long count = std::wcstoul(after.c_str(), nullptr, 10);
  auto seen = std::make_shared<unsigned long>(0);
  return std::make_unique<TSaveSteps>(folders, [=](const TSaveStep& step) {
    if (++*seen != count) {
      return;
    }
    const std::string text = step.call + " " + Utf8FromWide(step.path) + "\n";
    const HANDLE file = CreateFileW(signal.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    for (;;) {
      Sleep(INFINITE);
    }
  });
}

const std::unique_ptr<TSaveFaults> fault = FaultFromEnvironment();
const std::unique_ptr<TSaveSteps> hold = HoldFromEnvironment();

}  // namespace
