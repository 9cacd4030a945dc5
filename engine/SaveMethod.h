#pragma once

// The two ways in which a save puts new content into a file.
enum TSaveMethod {
  smReplace,  // a new file, written beside the old one, is renamed over it
  smInPlace,  // the file itself is overwritten, with a safety copy of the new content meanwhile
};

// What a save finds out about its target before it writes anything.
struct TSaveTargetFacts {
  bool Exists = false;
  bool OtherLinks = false;  // the file has more than one name (hard links)
  bool MountPoint = false;  // the file is mounted where it stands
  // Another program holds it open: it keeps it from being renamed away, or the name reaches the
  // file through that program's descriptor (/proc/self/fd), which a new file would not be.
  bool HeldOpen = false;
  bool FolderTakesNewFile = false;      // the folder lets this process make a file in it
  bool FolderLetsItBeReplaced = false;  // and lets the rename take the old file out of it
  // No new file can be this file, whatever the saver may do. POSIX: its folder passes another
  // quota project on, or it has attributes that no listing shows (NTFS's); Windows: it is
  // encrypted, a reparse point of its own (a cloud placeholder), or carries NTFS extended
  // attributes.
  bool NewFileCannotBeIt = false;
  // Any new file in the folder, even a trial that is never named, changes what the folder holds
  // (overlayfs copies the folder up into its upper layer): the dry run foresees the replace
  // (TTargetFile::NewFileCouldTakeAll) instead of trying it. Never on Windows.
  bool TrialChangesFolder = false;
};

// A new file replaces an existing target unless one of these facts already rules it out; whether
// a new file can be given all that the target has is learnt by trying it (TSaveTarget::Replace).
TSaveMethod ChooseSaveMethod(const TSaveTargetFacts& facts);
