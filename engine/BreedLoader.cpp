#include "BreedLoader.h"

#include <algorithm>

#include "InOutError.h"

namespace {

EInOutError FileTooLarge() {
  return EInOutError(ioErrorFileTooLarge, "Datei zu groß: höchstens " +
                                              std::to_string(StoreCapacity) + " Bytes erlaubt");
}

}  // namespace

void LoadBreedFile(const std::string& path, TBreedStore& store,
                   const std::function<void()>& onOpened, TFileAccess access) {
  TBreedFile file(path, access);
  if (file.Size() > StoreCapacity) {
    throw FileTooLarge();
  }
  if (onOpened) {
    onOpened();
  }

  store.Partial = true;
  store.LoadedPath = path;
  store.Identity = file.Identity();
  store.Length = 0;
  store.LoadedLength = 0;
  store.Replaced.clear();
  TBytePosition next = 1;
  for (;;) {
    const std::int32_t got = file.Read(store.TransferBuffer.data(), ReadChunkSize);
    // The file may have grown since its size was checked; the store has no room beyond.
    if (got > StoreCapacity - (next - 1)) {
      throw FileTooLarge();
    }
    std::copy_n(store.TransferBuffer.begin(), got, &store.At(next));
    store.Length += got;
    store.LoadedLength = store.Length;
    next += ReadChunkSize;
    if (got < ReadChunkSize || file.AtEnd()) {
      break;
    }
  }
  // A close can still report that the file was not read correctly (a network file system does).
  file.Close();
  store.Partial = false;
}
