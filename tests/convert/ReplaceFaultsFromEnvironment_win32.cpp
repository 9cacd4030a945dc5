#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ReplaceFaults_win32.h"

// Linked into a copy of the converter for its tests: before main runs, puts in place the fault of
// ReplaceFileW named in QUILLBRAND_REPLACE_FAULT ("1175", "1176" or "1177"; a "+" after it makes
// the moves onto the target fail too; "2" takes the new file away).
namespace {

std::unique_ptr<TReplaceFaults> FaultsFromEnvironment() {
  const char* setting = std::getenv("QUILLBRAND_REPLACE_FAULT");
  if (setting == nullptr) {
    return nullptr;
  }
  const std::string text = setting;
  const TMovesOntoTarget movesFail =
      text.find('+') != std::string::npos ? TMovesOntoTarget::kFail : TMovesOntoTarget::kSucceed;
  switch (std::atoi(setting)) {
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return std::make_unique<TReplaceFaults>(TReplaceFault::kUnableToRemoveReplaced, movesFail);
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      return std::make_unique<TReplaceFaults>(TReplaceFault::kUnableToMoveReplacement, movesFail);
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      return std::make_unique<TReplaceFaults>(TReplaceFault::kUnableToMoveReplacement2, movesFail);
    case ERROR_FILE_NOT_FOUND:
      return std::make_unique<TReplaceFaults>(TReplaceFault::kReplacementVanished);
    default:
      std::abort();
  }
}

const std::unique_ptr<TReplaceFaults> faults = FaultsFromEnvironment();

}  // namespace
