#include "FileSave.h"

#include <algorithm>
#include <vector>

#include "BreedFile.h"
#include "SaveErrors.h"
#include "SaveSequence.h"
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
                            const std::optional<TFileIdentity>& loaded,
                            const TLoadedContent* content, TSaveBackup* backup) {
  TSaveTarget target(path);
  CheckLoadedFile(target, loaded);
  if (backup != nullptr && content != nullptr) {
    // The old content as the file holds it, which must be the content as loaded.
    std::vector<std::uint8_t> old;
    TBreedFile file(path, faReadOnly);
    ReadAsLoaded(
        [&](std::uint64_t, std::span<std::uint8_t> chunk) {
          const std::int32_t got = file.Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
          return static_cast<std::size_t>(got > 0 ? got : 0);
        },
        *content, &old);
    file.Close();
    try {
      backup->Made = MakeBackup(path, backup->Place, old);
    } catch (const EBackupNotFlushed& error) {
      backup->Made = error.Name;
      backup->NotFlushed = error;
    } catch (const EInOutError& error) {
      throw EBackupNotMade(error);
    }
  }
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

TSaveMethod CheckFileSavable(const std::string& path, const std::optional<TFileIdentity>& loaded,
                             const TLoadedContent*) {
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
