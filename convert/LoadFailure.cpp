/*
 * Sorts a failed load of a breed file into a TLoadFailure and words that cause for the user.
 * CauseOfLoadFailure reads the exception's I/O code, and for code 5 it also looks at the path. A
 * folder, or a file that still opens read-only where writing was asked, each get a cause of their
 * own; anything else is unreadable. LoadFailureText then phrases the cause about the donor or the
 * target.
 */
#include "LoadFailure.h"

#include "BreedFile.h"
#include "BreedState.h"
#include "InOutError.h"
#include "PathKind.h"

namespace {

// 2000000 as "2,000,000".
std::string WithThousands(std::int64_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Puts a comma before each digit whose count of digits up to the end, itself included, is a
    // multiple of three. In "2000000" that happens at i=1 (6 left) and i=4 (3 left), giving
    // "2,000,000".
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

TLoadFailure CauseOfLoadFailure(const std::string& path, const std::exception& error,
                                bool openedForWriting) {
  // Any exception other than EInOutError counts as unreadable without a closer look.
  const auto* inOut = dynamic_cast<const EInOutError*>(&error);
  if (inOut == nullptr) {
    return lfUnreadable;
  }
  if (inOut->ErrorCode == ioErrorFileTooLarge) {
    return lfTooLarge;
  }
  if (inOut->ErrorCode != 5) {
    return lfUnreadable;
  }
  if (NamesAFolder(path)) {
    return lfFolder;
  }
  // Access denied to a file that opens for reading: what was refused is the writing.
  if (openedForWriting) {
    // Opening read-only and closing at once only tests whether reading works; if that open throws
    // too, the file is called unreadable.
    try {
      TBreedFile readable(path, faReadOnly);
      readable.Close();
      return lfNotWritable;
    } catch (const std::exception&) {
    }
  }
  return lfUnreadable;
}

std::string LoadFailureText(TLoadFailure cause, bool donor) {
  const std::string subject = donor ? "the donor" : "it";
  switch (cause) {
    case lfTooLarge:
      return subject + " is larger than " + WithThousands(StoreCapacity) + " bytes";
    case lfFolder:
      return subject + " is a folder";
    case lfNotWritable:
      return subject + " could not be written and is unchanged";
    case lfUnreadable:
      break;
  }
  return subject + " could not be read";
}
