#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "InOutError.h"
#include "RaisedCode.h"
#include "SaveErrors.h"
#include "SaveSequence.h"

// The save's steps on a file system of the test's own, which plays what the real ones here
// cannot show: a folder that refuses the copy although it says it takes files, a write that fails
// at a chosen byte, a name that another program takes meanwhile.
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Bytes(const std::string& text) {
  return TBytes(text.begin(), text.end());
}

struct TFakeDisk {
  std::map<std::string, TBytes> files;  // by full name
  std::map<std::string, bool> folders;  // those that are there, and whether they take a file
  std::int64_t changes = 0;             // a change time that each change moves on
  std::map<std::string, std::int64_t> changed;
  std::string stateFolder = "state";
  int stateFolderAsked = 0;
  int foldersMade = 0;
  TSaveTargetFacts facts;  // the target's, as the look finds them
  TCarryOutcome carry = coAllStuck;
  TNamingOutcome naming = noNamed;
  std::string namingFor;           // the one name whose naming has that outcome; empty: every name
  std::vector<std::string> named;  // the names that new files took, in order
  std::size_t targetWriteFailsAt = SIZE_MAX;  // the byte at which the target's write fails
  std::function<void()> whileWriting;  // another program's step while the new file is written

  TFileIdentity IdentityOf(const std::string& path) const {
    const auto file = files.find(path);
    if (file == files.end()) {
      return {};
    }
    TFileIdentity identity{};
    identity.Known = true;
    identity.Number[0] = static_cast<std::uint8_t>(path.size());
    identity.Size = static_cast<std::int64_t>(file->second.size());
    identity.ChangeTime = changed.contains(path) ? changed.at(path) : 0;
    return identity;
  }
  void Put(const std::string& path, const TBytes& bytes) {
    files[path] = bytes;
    changed[path] = ++changes;
  }
};

std::string FolderOfName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

class TFakeTarget final : public TTargetFile {
 public:
  TFakeTarget(TFakeDisk& disk, const std::string& path) : disk_(disk) {
    look_.Path = path;
    look_.Folder = FolderOfName(path);
    look_.Named = true;
    look_.Identity = disk.IdentityOf(path);
    look_.AtPath = look_.Identity;
    look_.Facts = disk.facts;
    look_.Facts.Exists = disk.files.contains(path);
    look_.FolderRefusal = look_.Facts.FolderTakesNewFile ? 0 : ioErrorAccessDenied;
  }
  const TTargetLook& Look() const override { return look_; }
  bool NewFileCouldTakeAll() const override { return disk_.carry == coAllStuck; }
  void OpenForWriting() override { opened_ = true; }
  bool Lock() override { return true; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    const TBytes& file = disk_.files.at(look_.Path);
    std::size_t got = 0;
    for (; got < bytes.size() && offset + got < file.size(); ++got) {
      bytes[got] = file[offset + got];
    }
    return got;
  }
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
               std::size_t& written) override {
    EXPECT_TRUE(opened_);
    TBytes& file = disk_.files.at(look_.Path);
    for (written = 0; written < bytes.size(); ++written) {
      if (written == disk_.targetWriteFailsAt) {
        throw EInOutError(ioErrorDeviceFailure);
      }
      file.at(offset + written) = bytes[written];
    }
  }
  bool CutTo(std::uint64_t) override { return false; }
  void Flush() override {}
  void LetGo() override {}

 private:
  TFakeDisk& disk_;
  TTargetLook look_;
  bool opened_ = false;
};

class TFakeNewFile final : public TNewFile {
 public:
  TFakeNewFile(TFakeDisk& disk, const std::string& hidden, bool trial)
      : disk_(disk), hidden_(hidden) {
    // A trial and a new content are unnamed, as where the system has unnamed files.
    if (!trial && hidden.find(".copy") != std::string::npos) {
      disk_.files[hidden_] = {};
      named_ = hidden_;
    }
  }
  ~TFakeNewFile() override {
    if (!kept_ && !named_.empty() && named_ == hidden_) {
      disk_.files.erase(hidden_);
    }
  }
  TCarryOutcome Carry(const TTargetFile&, TCarryStage) override { return disk_.carry; }
  void CarryAsBackupOf(const std::string&) override {}
  void WriteAt(std::uint64_t, std::span<const std::uint8_t> bytes) override {
    content_.assign(bytes.begin(), bytes.end());
    if (!named_.empty()) {
      disk_.files[named_] = content_;
    }
  }
  void Flush() override {
    if (disk_.whileWriting) {
      disk_.whileWriting();
    }
  }
  TNaming Name(const std::string& name, bool replace) override {
    if (disk_.naming != noNamed && (disk_.namingFor.empty() || disk_.namingFor == name)) {
      return {disk_.naming, ioErrorAccessDenied};
    }
    if (!replace && disk_.files.contains(name)) {
      return {noTaken, ioErrorFileExists};
    }
    disk_.Put(name, content_);
    disk_.named.push_back(name);
    named_ = name;
    return {};
  }
  void Settle() override {}
  std::int32_t Delete() override {
    disk_.files.erase(named_);
    kept_ = true;
    return 0;
  }
  void Keep() override { kept_ = true; }
  std::string Path() const override { return named_; }

 private:
  TFakeDisk& disk_;
  std::string hidden_;
  std::string named_;
  TBytes content_;
  bool kept_ = false;
};

class TFakeSystem final : public TSaveSystem {
 public:
  explicit TFakeSystem(TFakeDisk& disk) : disk_(disk) {}

  std::unique_ptr<TTargetFile> OpenTarget(const std::string& path) override {
    return std::make_unique<TFakeTarget>(disk_, path);
  }
  TFileIdentity IdentityAt(const std::string& path) override { return disk_.IdentityOf(path); }
  std::string FolderOf(const std::string& path) override { return FolderOfName(path); }
  std::unique_ptr<TNewFile> MakeNewFile(const std::string& folder, const std::string& forName,
                                        TNewFileKind kind, bool trial, bool) override {
    if (disk_.folders.contains(folder) && !disk_.folders.at(folder)) {
      return nullptr;
    }
    const std::string name = forName.substr(forName.rfind('/') + 1);
    return std::make_unique<TFakeNewFile>(
        disk_, folder + "/~" + name + (kind == nkSafetyCopy ? ".copy" : ".tmp"), trial);
  }
  std::string StateFolder() override {
    ++disk_.stateFolderAsked;
    return disk_.stateFolder;
  }
  bool FolderThere(const std::string& folder) override { return disk_.folders.contains(folder); }
  std::int32_t FolderRefusal(const std::string&) override { return 0; }
  void MakeFolders(const std::string& folder, std::vector<std::string>& made) override {
    ++disk_.foldersMade;
    if (disk_.folders.try_emplace(folder, true).second) {
      made.push_back(folder);
    }
  }
  void RemoveFolder(const std::string& folder) override { disk_.folders.erase(folder); }
  void FlushFolder(const std::string&) override {}

 private:
  TFakeDisk& disk_;
};

class SaveOnAFakeDisk : public ::testing::Test {
 protected:
  SaveOnAFakeDisk() {
    disk_.folders["game"] = true;
    disk_.Put(target_, old_);
    disk_.facts.FolderTakesNewFile = true;
    disk_.facts.FolderLetsItBeReplaced = true;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : disk_.files) {
      names.push_back(name);
    }
    return names;
  }

  TFakeDisk disk_;
  TFakeSystem system_{disk_};
  const std::string target_ = "game/t.cat";
  const TBytes old_ = Bytes("old content");
  const TBytes new_ = Bytes("NEW CONTENT");
};

// Where the new file cannot be given all that the target has, or its rename is refused, the
// target is written in place, and nothing is left beside it.
TEST_F(SaveOnAFakeDisk, ReplaceThatGivesWayWritesInPlaceAndLeavesNothing) {
  const struct {
    const char* name;
    TCarryOutcome carry;
    TNamingOutcome naming;
    TSaveMethod foreseen;  // a rename refused is known only when it is tried
    TSaveMethod method;
  } cases[] = {
      {"all stuck", coAllStuck, noNamed, smReplace, smReplace},
      {"cannot carry", coCannotCarry, noNamed, smInPlace, smInPlace},
      {"rename refused", coAllStuck, noRefused, smReplace, smInPlace},
  };
  for (const auto& c : cases) {
    disk_.Put(target_, old_);
    disk_.carry = c.carry;
    disk_.naming = c.naming;
    EXPECT_EQ(CheckSavableWith(system_, target_, std::nullopt), c.foreseen) << c.name;
    EXPECT_EQ(SaveContentWith(system_, target_, new_, std::nullopt), c.method) << c.name;
    EXPECT_EQ(disk_.files.at(target_), new_) << c.name;
    EXPECT_EQ(Names(), std::vector<std::string>{target_}) << c.name;
  }
}

// A write in place that fails before a byte reached the file leaves it unchanged and removes
// the copy; one that fails later keeps the copy, which holds the whole new content.
TEST_F(SaveOnAFakeDisk, WriteInPlaceThatFailsKeepsTheCopyOnlyWhereTheFileChanged) {
  disk_.facts.OtherLinks = true;
  disk_.targetWriteFailsAt = 0;
  EXPECT_EQ(CodeOf([&] { SaveContentWith(system_, target_, new_, std::nullopt); }),
            ioErrorDeviceFailure);
  EXPECT_EQ(disk_.files.at(target_), old_);
  EXPECT_EQ(Names(), std::vector<std::string>{target_});

  disk_.targetWriteFailsAt = 4;
  try {
    SaveContentWith(system_, target_, new_, std::nullopt);
    ADD_FAILURE() << "the failed write was not reported";
  } catch (const ESaveIncomplete& error) {
    EXPECT_TRUE(error.PartWritten);
    EXPECT_EQ(error.NewContentPath, "game/~t.cat.copy");
    EXPECT_EQ(disk_.files.at(error.NewContentPath), new_);
  }
}

// The copy goes to the first place that takes it: beside the file, else the state folder, which
// is looked for only then and made by the save, never by its dry run.
TEST_F(SaveOnAFakeDisk, SafetyCopyTakesTheFirstPlaceThatTakesIt) {
  disk_.facts.OtherLinks = true;
  EXPECT_EQ(SaveContentWith(system_, target_, new_, std::nullopt), smInPlace);
  EXPECT_EQ(disk_.stateFolderAsked, 0);

  disk_.Put(target_, old_);
  disk_.foldersMade = 0;
  disk_.folders["game"] = false;  // it says it takes files, but refuses the copy
  EXPECT_EQ(CheckSavableWith(system_, target_, std::nullopt), smInPlace);
  EXPECT_EQ(disk_.foldersMade, 0);
  EXPECT_FALSE(disk_.folders.contains("state"));
  EXPECT_EQ(SaveContentWith(system_, target_, new_, std::nullopt), smInPlace);
  EXPECT_EQ(disk_.stateFolderAsked, 2);
  EXPECT_TRUE(disk_.folders.contains("state"));
  EXPECT_EQ(disk_.files.at(target_), new_);
  EXPECT_EQ(Names(), std::vector<std::string>{target_});

  disk_.stateFolder = "";
  EXPECT_EQ(CodeOf([&] { CheckSavableWith(system_, target_, std::nullopt); }), ioErrorAccessDenied);
  EXPECT_EQ(CodeOf([&] { SaveContentWith(system_, target_, old_, std::nullopt); }),
            ioErrorAccessDenied);
  EXPECT_EQ(disk_.files.at(target_), new_);
}

// Another program's file put at the name while the new content is written is not replaced; nor is
// one that appeared at the name of a target that did not exist.
TEST_F(SaveOnAFakeDisk, NameTakenMeanwhileIsLeftAlone) {
  const TBytes theirs = Bytes("their write");
  disk_.whileWriting = [&] { disk_.Put(target_, theirs); };
  EXPECT_THROW(SaveContentWith(system_, target_, new_, std::nullopt), ESaveTargetChanged);
  EXPECT_EQ(disk_.files.at(target_), theirs);

  const std::string fresh = "game/fresh.cat";
  disk_.whileWriting = [&] { disk_.Put(fresh, theirs); };
  EXPECT_EQ(CodeOf([&] { SaveContentWith(system_, fresh, new_, std::nullopt); }),
            ioErrorFileExists);
  EXPECT_EQ(disk_.files.at(fresh), theirs);
}

// Another program's change of the same size within one tick of the clock leaves the identity as
// it was: the bytes tell it, right before the rename and before the first write in place, and the
// dry run says the same. Nothing is written, and no backup is made.
TEST_F(SaveOnAFakeDisk, SameSizeRewriteThatKeepsTheIdentityIsNotOverwritten) {
  const TBytes theirs = Bytes("their write");
  ASSERT_EQ(theirs.size(), old_.size());
  const struct {
    const char* name;
    bool otherLinks;
    TNamingOutcome naming;
    bool whileSaving;  // rewritten while the save writes its new file, else before the save
  } cases[] = {
      {"replace, before", false, noNamed, false},
      {"replace, while saving", false, noNamed, true},
      {"in place, before", true, noNamed, false},
      {"in place, while saving", true, noNamed, true},
      {"rename refused, while saving", false, noRefused, true},
  };
  for (const auto& c : cases) {
    disk_.Put(target_, old_);
    const TFileIdentity loaded = disk_.IdentityOf(target_);
    TBytes converted = old_;
    converted[0] = 'O';
    // The store holds the converted bytes; the loaded ones it replaced are kept beside.
    const TDigestedPart replaced[] = {{0, 1, DigestOf(std::span(old_).first(1))}};
    const TLoadedContent content{converted, replaced};
    disk_.facts.OtherLinks = c.otherLinks;
    disk_.naming = c.naming;
    disk_.namingFor = target_;
    disk_.whileWriting = nullptr;
    EXPECT_EQ(CheckSavableWith(system_, target_, loaded, &content),
              c.otherLinks ? smInPlace : smReplace)
        << c.name;
    const auto rewrite = [&] { disk_.files[target_] = theirs; };
    if (c.whileSaving) {
      disk_.whileWriting = rewrite;
    } else {
      rewrite();
      EXPECT_EQ(disk_.IdentityOf(target_), loaded) << c.name;
      EXPECT_THROW(CheckSavableWith(system_, target_, loaded, &content), ESaveTargetChanged)
          << c.name;
    }
    TSaveBackup backup{{target_ + ".~1~", true}, {}, std::nullopt};
    EXPECT_THROW(SaveContentWith(system_, target_, converted, loaded, &content, &backup),
                 ESaveTargetChanged)
        << c.name;
    EXPECT_EQ(disk_.files.at(target_), theirs) << c.name;
    EXPECT_EQ(backup.Made, "") << c.name;
    EXPECT_EQ(Names(), std::vector<std::string>{target_}) << c.name;
  }
}

// The backup is put at its name after every check that can refuse, right before the target
// changes; a save refused or failed with the target as it was leaves the older backups as they
// were, and no new number behind.
TEST_F(SaveOnAFakeDisk, BackupComesAfterEveryCheckAndGoesWhereTheSaveFails) {
  const std::string simple = target_ + "~";
  const std::string older = target_ + ".~1~";
  const TBytes olderBackup = Bytes("older backup");
  // The store holds the new bytes, and the old ones by their digest: the backup is read from the
  // target, which must still hold them.
  const TDigestedPart whole[] = {{0, old_.size(), DigestOf(old_)}};
  const TLoadedContent content{new_, whole};
  const struct {
    const char* name;
    bool numbered;
    bool otherLinks;
    TNamingOutcome naming;     // of the target's own name
    std::size_t writeFailsAt;  // the target's write in place
    bool rewritten;            // another program's write while the new file is written
    std::int32_t code;         // what the save raises; 0: saved
  } cases[] = {
      {"simple, replace", false, false, noNamed, SIZE_MAX, false, 0},
      {"simple, in place", false, true, noNamed, SIZE_MAX, false, 0},
      {"numbered, replace", true, false, noNamed, SIZE_MAX, false, 0},
      {"numbered, rename refused, in place", true, false, noRefused, SIZE_MAX, false, 0},
      {"simple, rewritten", false, false, noNamed, SIZE_MAX, true, ioErrorFileChanged},
      {"numbered, rewritten in place", true, true, noNamed, SIZE_MAX, true, ioErrorFileChanged},
      {"numbered, write fails at once", true, true, noNamed, 0, false, ioErrorDeviceFailure},
  };
  for (const auto& c : cases) {
    disk_.files.clear();
    disk_.named.clear();
    disk_.Put(target_, old_);
    disk_.Put(c.numbered ? older : simple, olderBackup);
    const TFileIdentity loaded = disk_.IdentityOf(target_);
    disk_.facts.OtherLinks = c.otherLinks;
    disk_.naming = c.naming;
    disk_.namingFor = target_;
    disk_.targetWriteFailsAt = c.writeFailsAt;
    disk_.whileWriting =
        c.rewritten ? std::function<void()>([&] { disk_.files[target_] = Bytes("their write"); })
                    : nullptr;
    TSaveBackup backup{{c.numbered ? older : simple, c.numbered}, {}, std::nullopt};
    EXPECT_EQ(CodeOf([&] { SaveContentWith(system_, target_, new_, loaded, &content, &backup); }),
              c.code)
        << c.name;
    EXPECT_EQ(disk_.files.at(c.numbered ? older : simple),
              c.code == 0 && !c.numbered ? old_ : olderBackup)
        << c.name;
    if (c.code != 0) {
      EXPECT_EQ(backup.Made, "") << c.name;
      EXPECT_EQ(disk_.files.size(), 2u) << c.name;
      EXPECT_NE(disk_.files.at(target_), new_) << c.name;
      continue;
    }
    const std::string made = c.numbered ? target_ + ".~2~" : simple;
    EXPECT_EQ(backup.Made, made) << c.name;
    EXPECT_EQ(disk_.files.at(made), old_) << c.name;
    EXPECT_EQ(disk_.files.at(target_), new_) << c.name;
    // A replace's new file takes the target's name after the backup took its own.
    if (!c.otherLinks && c.naming == noNamed) {
      EXPECT_EQ(disk_.named, (std::vector<std::string>{made, target_})) << c.name;
    } else {
      EXPECT_EQ(disk_.named, std::vector<std::string>{made}) << c.name;
    }
  }
}

}  // namespace
