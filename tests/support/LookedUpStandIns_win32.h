#pragma once

#include <filesystem>

// Stand-ins for the functions that the program looks up itself (in advapi32 and ntdll, which it
// does not import), handed out by a stand-in for its lookup that is in place before main.

// While it lives, the program reads every file in folder but its own new files (their names hold
// ".quillbrand-") as owned by the group of administrators, as a file that an installer made;
// what the program gives a file is given as the system takes it.
class TOwnedByAdministrators {
 public:
  explicit TOwnedByAdministrators(const std::filesystem::path& folder);
  ~TOwnedByAdministrators();
  TOwnedByAdministrators(const TOwnedByAdministrators&) = delete;
  TOwnedByAdministrators& operator=(const TOwnedByAdministrators&) = delete;
};

// While it lives, the program finds that every file in folder but its own new files carries
// extended attributes of NTFS (as WSL gives a Linux file's owner and mode).
class TWithExtendedAttributes {
 public:
  explicit TWithExtendedAttributes(const std::filesystem::path& folder);
  ~TWithExtendedAttributes();
  TWithExtendedAttributes(const TWithExtendedAttributes&) = delete;
  TWithExtendedAttributes& operator=(const TWithExtendedAttributes&) = delete;
};

// While it lives, the program finds that every file in folder but its own new files carries a
// high mandatory integrity label (as a file that an elevated program made), which the system
// refuses to let it give a file.
class TWithHighLabel {
 public:
  explicit TWithHighLabel(const std::filesystem::path& folder);
  ~TWithHighLabel();
  TWithHighLabel(const TWithHighLabel&) = delete;
  TWithHighLabel& operator=(const TWithHighLabel&) = delete;
};
