#pragma once

#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "FileIdentity.h"

// What the POSIX file services share: the table of error codes, descriptors that close
// themselves, and the steps of writing and naming files.

// The Windows-style code for an errno value; path tells a missing file from a missing folder.
std::int32_t CodeOfErrno(int error, const std::string& path);
[[noreturn]] void RaiseErrno(const std::string& path);

// The identity of the file that info describes.
TFileIdentity IdentityOf(const struct stat& info);

// A file descriptor that closes itself; -1 is closed.
class TDescriptor {
 public:
  TDescriptor() = default;
  explicit TDescriptor(int fd) : fd_(fd) {}
  ~TDescriptor();
  TDescriptor(TDescriptor&& other) noexcept : fd_(other.Release()) {}
  TDescriptor& operator=(TDescriptor&& other) noexcept;
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes it and raises the error the close reports (a file system's last write error).
  void Close(const std::string& path);

 private:
  int fd_ = -1;
};

std::string ParentFolder(const std::string& path);
// The last part of path.
std::string NameOf(const std::string& path);

// Whether open files can be reached through /proc/self/fd, which lets an open file be opened
// again or given a name.
bool ProcessFdsVisible();

// Where the program may keep what it keeps between runs, in the order in which they are asked:
// $XDG_STATE_HOME/quillbrand, then .local/state/quillbrand in $HOME and in the account's home.
std::vector<std::string> StateFolderCandidates();
std::string ProcessFdPath(int fd);

// Opens the file that fd holds (an O_PATH descriptor) once more, with flags.
TDescriptor Reopen(int fd, int flags);
// Opens it for reading, without touching its access time where the system allows it.
TDescriptor ReopenForReading(int fd);

// The inode flags (as chattr sets them) that make a file behave differently: a copy of the file
// keeps them.
unsigned InodeFlags(int fd);
inline constexpr unsigned keptInodeFlags =
    FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
    FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL;
// The project (of disk quotas) of the file at fd; 0 where the file system has none.
std::uint32_t ProjectId(int fd);

// Writes every byte from the file position on, in as few calls as the kernel allows.
// written, where given, grows by the bytes that reached the file, also when a write fails.
void WriteAll(int fd, const std::uint8_t* data, std::size_t count, const std::string& path,
              std::size_t* written = nullptr);
// Writes every byte at offset, from the descriptor's position, which is kept in position (0 for a
// descriptor just opened) and moved first only where it is elsewhere; written, where given,
// counts the bytes that reached the file, also when a write fails.
void WriteAllAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                const std::string& path, std::uint64_t& position, std::size_t* written = nullptr);
// fsync, raising its error.
void Flush(int fd, const std::string& path);
// Flushes a folder so that a name made or removed in it lasts; a folder that cannot be opened is
// passed over, a flush that fails raises.
void FlushFolder(const std::string& folder, const std::string& path);

// Whether a path in folder has room for a hidden name (of the shortest kind).
bool HiddenNameFits(const std::string& folder);

// Makes a new name "." + the file's name + ".quillbrand-" + 8 hex digits in folder (which ends in
// "/" or is empty) through place, which gives false with errno EEXIST when the name is taken.
// The name is cut at a character to fit file systems with short names. Gives the path made.
std::string CreateHiddenName(const std::string& folder, const std::string& fileName,
                             const std::string& errorPath,
                             const std::function<bool(const std::string&)>& place);

// Raises what opening the file at fd (an O_PATH descriptor, found at path) for reading and
// writing would raise, without opening it so.
void CheckWritable(int fd, const std::string& path);
// Whether the file at fd lies on overlayfs, where an open for writing copies a file of a lower
// layer up into the upper one.
bool OnOverlay(int fd);

// The extended attributes of the file at fd that a copy keeps, with their values: all that it
// lists but those that the system keeps itself (libattr's list).
using TAttributes = std::map<std::string, std::string>;
TAttributes AttributesOf(int fd, const std::string& path);
