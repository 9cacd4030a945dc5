#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "TempFolder.h"

// The file systems that players meet, made here as small images (or, for overlayfs, folders).
enum TVolumeKind {
  vkXfs,
  vkExt4,
  vkNtfs,     // through ntfs-3g, as a dual-boot machine mounts the Windows drive
  vkExfat,    // through exfat-fuse
  vkVfat,     // through fusefat
  vkOverlay,  // its lower layer filled before it is mounted
};

// A file system of one kind, mounted at Path() while the object lives, in a mount namespace of
// the test process's own, so that no mount outlives the test even when it fails. Needs root and
// the kind's tools (tools/install-dependencies); Unavailable() says why it could not be made.
class TVolume {
 public:
  // For vkOverlay, fillLower fills the lower layer before the mount, and options are added to
  // the mount's.
  explicit TVolume(TVolumeKind kind,
                   const std::function<void(const std::filesystem::path&)>& fillLower = nullptr,
                   const std::string& options = "");
  ~TVolume();
  TVolume(const TVolume&) = delete;
  TVolume& operator=(const TVolume&) = delete;

  const std::string& Unavailable() const { return unavailable_; }
  const std::filesystem::path& Path() const { return mounted_; }
  // The overlay's upper layer.
  std::filesystem::path Upper() const { return folder_.Path() / "upper"; }
  // Unmounts the file system, runs change on its image, and mounts it again.
  void Remount(const std::function<void(const std::string& image)>& change);

 private:
  bool Mount();

  TVolumeKind kind_;
  std::string options_;
  TTempFolder folder_;
  std::string image_;
  std::filesystem::path mounted_;
  std::string unavailable_;
};

// Runs a command; true when it exits with 0. Its output goes into why where it fails.
bool RunCommand(const std::vector<std::string>& command, std::string& why);
