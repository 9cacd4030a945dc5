#include "FileSave.h"

#include "SaveTarget.h"

// The save and its check run the same steps, so a check foresees the way that a save takes.
TSaveMethod SaveFileContent(const std::string& path, std::span<const std::uint8_t> bytes) {
  TSaveTarget target(path);
  const TSaveMethod method = ChooseSaveMethod(target.Facts());
  target.Check(method);
  if (method == smReplace) {
    if (target.Replace(bytes)) {
      return smReplace;
    }
    target.Check(smInPlace);
  }
  target.WriteInPlace(bytes);
  return smInPlace;
}

TSaveMethod CheckFileSavable(const std::string& path) {
  const TSaveTarget target(path);
  const TSaveMethod method = ChooseSaveMethod(target.Facts());
  target.Check(method);
  return method;
}
