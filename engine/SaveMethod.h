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
};

// A new file replaces an existing target unless one of these facts already rules it out; whether
// a new file can be given all that the target has is learnt by trying it (TSaveTarget::Replace).
TSaveMethod ChooseSaveMethod(const TSaveTargetFacts& facts);
