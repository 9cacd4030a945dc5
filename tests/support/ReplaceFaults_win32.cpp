#include "ReplaceFaults_win32.h"

#include <windows.h>

#include <string>

#include "ImportHook_win32.h"

namespace {

using TReplaceFileW = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID);
using TMoveFileExW = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

TReplaceFault fault;
TMovesOntoTarget moves = TMovesOntoTarget::kSucceed;
std::wstring replacedName;
std::wstring backupName;
TReplaceFileW realReplace = nullptr;
TMoveFileExW realMove = nullptr;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL WINAPI ReplaceStandIn(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                           LPVOID exclude, LPVOID reserved) {
  replacedName = replaced;
  const std::wstring aside = backup ? std::wstring(backup) : replacedName + L".aside";
  backupName = aside;
  switch (fault) {
    case TReplaceFault::kUnableToRemoveReplaced:
      return Fail(ERROR_UNABLE_TO_REMOVE_REPLACED);
    case TReplaceFault::kUnableToMoveReplacement:
      if (backup) {
        realMove(replaced, backup, MOVEFILE_REPLACE_EXISTING);
      } else {
        DeleteFileW(replaced);
      }
      return Fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    case TReplaceFault::kUnableToMoveReplacement2:
      realMove(replaced, aside.c_str(), MOVEFILE_REPLACE_EXISTING);
      return Fail(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    case TReplaceFault::kReplacementVanished:
      DeleteFileW(replacement);
      return Fail(ERROR_FILE_NOT_FOUND);
    case TReplaceFault::kRefusedWithoutIgnoreFlags:
      break;
  }
  constexpr DWORD ignored = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
  if ((flags & ignored) != ignored) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  return realReplace(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL WINAPI MoveStandIn(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const bool ontoTarget = to != nullptr && replacedName == to;
  const bool ofBackup = backupName == from;
  if (ontoTarget && (moves == TMovesOntoTarget::kFail ||
                     (moves == TMovesOntoTarget::kFailForBackup && ofBackup))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  return realMove(from, to, flags);
}

}  // namespace

TReplaceFaults::TReplaceFaults(TReplaceFault replaceFault, TMovesOntoTarget movesOntoTarget) {
  fault = replaceFault;
  moves = movesOntoTarget;
  replacedName.clear();
  backupName.clear();
  replace_ = std::make_unique<TImportHook>("ReplaceFileW", reinterpret_cast<void*>(ReplaceStandIn));
  move_ = std::make_unique<TImportHook>("MoveFileExW", reinterpret_cast<void*>(MoveStandIn));
  realReplace = reinterpret_cast<TReplaceFileW>(replace_->Original());
  realMove = reinterpret_cast<TMoveFileExW>(move_->Original());
}

TReplaceFaults::~TReplaceFaults() = default;
