#include "SaveTarget_win32.h"

#include "FileSecurity_win32.h"
#include "InOutError.h"

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether path names a stream of a file ("t.cat:s"): a colon after its drive.
bool NamesStream(const std::wstring& path) {
  std::size_t start = StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\") ? 4 : 0;
  if (path.size() >= start + 2 && path[start + 1] == L':') {
    start += 2;
  }
  return path.find(L':', start) != std::wstring::npos;
}

std::wstring FinalPath(HANDLE file, DWORD volume) {
  std::wstring name(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                 FILE_NAME_NORMALIZED | volume);
  if (length == 0 || length >= name.size()) {
    return L"";
  }
  name.resize(length);
  return name;
}

// The file's own name, from the handle that holds it, where that name leads back to the same
// file as far as its identity tells; a drive letter where the volume has one, else the volume's
// name. A name that cannot be had so, or that leads elsewhere (wine drops a trailing dot that a
// \\?\ name keeps), gives way to the path as given, which names the file too, but for a link, which
// is refused rather than replaced by a file.
std::wstring OwnName(HANDLE file, const std::wstring& given,
                     const std::optional<TFileId>& identity) {
  for (const DWORD volume : {DWORD{VOLUME_NAME_DOS}, DWORD{VOLUME_NAME_GUID}}) {
    const std::wstring name = identity ? FinalPath(file, volume) : L"";
    if (name.empty()) {
      continue;
    }
    if (const std::optional<TFileId> found = FileIdAt(name); found && *found == *identity) {
      return name;
    }
  }
  const DWORD attributes = GetFileAttributesW(given.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return given;
  }
  throw EInOutError(ERROR_CANT_RESOLVE_FILENAME);
}

}  // namespace

TSaveTarget::TSaveTarget(const std::string& path) : impl_(std::make_unique<TImpl>()) {
  TImpl& target = *impl_;
  const std::wstring given = SystemPath(path);
  // A stream's name would make the new content a stream of another file beside the target.
  if (NamesStream(given)) {
    throw EInOutError(ERROR_INVALID_NAME);
  }
  target.path = given;
  // Opened as a load opens it, with every sharing another program may need, and kept: a write in
  // place goes through this very handle.
  try {
    target.file =
        THandle(OpenRegularFile(given, GENERIC_READ | GENERIC_WRITE, shareAll, target.original));
  } catch (const EInOutError& error) {
    if (error.ErrorCode != ERROR_FILE_NOT_FOUND) {
      throw;
    }
  }
  target.exists = target.file.Valid();
  TSaveTargetFacts& facts = target.facts;
  facts.Exists = target.exists;
  // Whether a new file takes the owner, the access list, the attributes and the streams is
  // found out by giving them to it; an encrypted file, one that is a reparse point of its own (a
  // placeholder of a cloud folder) or one with extended attributes cannot be made anew so.
  constexpr DWORD notMadeAnew = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_REPARSE_POINT;
  target.madeAnew = (target.original.dwFileAttributes & notMadeAnew) == 0 &&
                    !(target.exists && HasExtendedAttributes(target.file.Get()));
  facts.FolderLetsItBeReplaced = true;

  if (target.exists) {
    // A replace would go ahead over a read-only file, which is not ours to write.
    if ((target.original.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      throw EInOutError(ERROR_ACCESS_DENIED);
    }
    target.identity = FileIdOf(target.file.Get());
    target.loadIdentity = IdentityOf(target.file.Get(), target.original);
    target.path = OwnName(target.file.Get(), given, target.identity);
    facts.OtherLinks = target.original.nNumberOfLinks > 1;
    // A replace takes the file out of its place, which needs the right to delete it, and which a
    // program that holds it open without sharing its deletion (the game may) prevents.
    const THandle deletable(
        CreateFileW(target.path.c_str(), DELETE, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!deletable.Valid()) {
      target.folderError = GetLastError();
      if (target.folderError == ERROR_SHARING_VIOLATION) {
        facts.HeldOpen = true;
      } else if (target.folderError == ERROR_ACCESS_DENIED) {
        facts.FolderLetsItBeReplaced = false;
      } else {
        throw EInOutError(static_cast<std::int32_t>(target.folderError));
      }
    }
  }

  const std::wstring folder = ParentFolder(target.path);
  facts.FolderTakesNewFile = FolderTakesNewFile(folder);
  if (!facts.FolderTakesNewFile) {
    target.folderError = ERROR_ACCESS_DENIED;
  }
  // The safety copy of the in-place way goes beside the file where the folder takes it, else
  // to the user's state folder; whether that one takes it is found out when it is needed.
  if (target.exists) {
    if (facts.FolderTakesNewFile) {
      target.copyFolders.push_back(folder);
    }
    std::wstring state;
    try {
      state = StateFolder();
    } catch (const EInOutError&) {
      // A state folder whose name is no path is no place for a copy.
    }
    if (!state.empty() && state != folder) {
      target.copyFolders.push_back(state);
    }
  }
}

TSaveTarget::~TSaveTarget() = default;

const TSaveTargetFacts& TSaveTarget::Facts() const {
  return impl_->facts;
}

const TFileIdentity& TSaveTarget::Identity() const {
  return impl_->loadIdentity;
}

void TSaveTarget::Check(TSaveMethod method) const {
  const TImpl& target = *impl_;
  if (method == smReplace) {
    if (!target.facts.FolderTakesNewFile ||
        (target.exists && (!target.facts.FolderLetsItBeReplaced || target.facts.HeldOpen))) {
      throw EInOutError(static_cast<std::int32_t>(target.folderError));
    }
    return;
  }
  CheckWriteInPlace(target);
}
