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
  bool HeldOpen = false;    // another program holds it open and keeps it from being renamed away
  bool FolderTakesNewFile = false;      // the folder lets this process make a file in it
  bool FolderLetsItBeReplaced = false;  // and lets the rename take the old file out of it
  bool NewFileKeepsOwnership = false;   // a new file can be given the file's owner, group, mode
  bool NewFileKeepsAttributes = false;  // and every extended attribute (an ACL among them)
};

// A new file replaces the target only when it can be the same file in every respect the target
// has; an existing target that a replace cannot keep so is written in place.
TSaveMethod ChooseSaveMethod(const TSaveTargetFacts& facts);
