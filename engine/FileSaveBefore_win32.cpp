#include "FileSave.h"

#include "SaveErrors.h"
#include "SaveTarget.h"

namespace {

// The target that a save or its check acts on, refused where its name no longer leads to the
// file as it was loaded.
void CheckLoadedFile(const TSaveTarget& target, const std::optional<TFileIdentity>& loaded) {
  if (loaded && target.Identity() != *loaded) {
    throw ESaveTargetChanged();
  }
}

}  // namespace

// The save and its check run the same steps, so a check foresees the way that a save takes.
TSaveMethod SaveFileContent(const std::string& path, std::span<const std::uint8_t> bytes,
                            const std::optional<TFileIdentity>& loaded) {
  TSaveTarget target(path);
  CheckLoadedFile(target, loaded);
  const TSaveMethod method = ChooseSaveMethod(target.Facts());
  target.Check(method);
  if (method == smReplace) {
    if (target.Replace(bytes) == roReplaced) {
      return smReplace;
    }
    target.Check(smInPlace);
  }
  target.WriteInPlace(bytes);
  return smInPlace;
}

TSaveMethod CheckFileSavable(const std::string& path, const std::optional<TFileIdentity>& loaded) {
  const TSaveTarget target(path);
  CheckLoadedFile(target, loaded);
  const TSaveMethod method = ChooseSaveMethod(target.Facts());
  target.Check(method);
  if (method == smReplace && target.TryReplace() == smInPlace) {
    target.Check(smInPlace);
    return smInPlace;
  }
  return method;
}
