#include "SaveMethod.h"

TSaveMethod ChooseSaveMethod(const TSaveTargetFacts& facts) {
  // A file that does not exist yet is made, and the replace reports a folder that refuses it.
  if (!facts.Exists) {
    return smReplace;
  }
  const bool replaceKeepsTheFile = !facts.OtherLinks && !facts.MountPoint && !facts.HeldOpen &&
                                   !facts.NewFileCannotBeIt && facts.FolderTakesNewFile &&
                                   facts.FolderLetsItBeReplaced;
  return replaceKeepsTheFile ? smReplace : smInPlace;
}
