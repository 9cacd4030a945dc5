#pragma once

#include <exception>
#include <string>

// Why a load failed, as far as the converter tells the causes apart for the user.
enum TLoadFailure {
  lfUnreadable,   // the file could not be read (missing, refused, failing)
  lfTooLarge,     // it holds more than a store takes
  lfFolder,       // the name leads to a folder
  lfNotWritable,  // it can be read, but it was to be opened for writing too and could not be
};

// The cause of error, raised by a load of path; openedForWriting where the load asked to write.
TLoadFailure CauseOfLoadFailure(const std::string& path, const std::exception& error,
                                bool openedForWriting);

// The converter's words for a cause: of the donor where donor, else of the target itself.
std::string LoadFailureText(TLoadFailure cause, bool donor);
