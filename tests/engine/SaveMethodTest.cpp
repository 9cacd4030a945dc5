#include <gtest/gtest.h>

#include "SaveMethod.h"

// The rule that picks the way of a save, on facts alone.
namespace {

TSaveTargetFacts Replaceable() {
  TSaveTargetFacts facts;
  facts.Exists = true;
  facts.FolderTakesNewFile = true;
  facts.FolderLetsItBeReplaced = true;
  return facts;
}

TEST(ChooseSaveMethod, ReplacesUnlessAFactRulesItOut) {
  struct TCase {
    const char* name;
    void (*change)(TSaveTargetFacts&);
    TSaveMethod method;
  };
  const TCase cases[] = {
      {"a file that a new one can stand for", [](TSaveTargetFacts&) {}, smReplace},
      {"a file with other links", [](TSaveTargetFacts& f) { f.OtherLinks = true; }, smInPlace},
      {"a file mounted where it stands", [](TSaveTargetFacts& f) { f.MountPoint = true; },
       smInPlace},
      {"a file that another program holds open, keeping it in its place",
       [](TSaveTargetFacts& f) { f.HeldOpen = true; }, smInPlace},
      {"a folder that takes no new file", [](TSaveTargetFacts& f) { f.FolderTakesNewFile = false; },
       smInPlace},
      {"a folder that refuses the rename",
       [](TSaveTargetFacts& f) { f.FolderLetsItBeReplaced = false; }, smInPlace},
      {"a file that no new file can be (another quota project, NTFS attributes, encrypted)",
       [](TSaveTargetFacts& f) { f.NewFileCannotBeIt = true; }, smInPlace},
      // The dry run foresees instead of trying there, but the save replaces as anywhere else.
      {"a folder that any new file changes (overlayfs)",
       [](TSaveTargetFacts& f) { f.TrialChangesFolder = true; }, smReplace},
      // A file to be made has nothing to keep; a folder that refuses it refuses the save.
      {"a file that does not exist yet", [](TSaveTargetFacts& f) { f = TSaveTargetFacts{}; },
       smReplace},
  };
  for (const TCase& c : cases) {
    TSaveTargetFacts facts = Replaceable();
    c.change(facts);
    EXPECT_EQ(ChooseSaveMethod(facts), c.method) << c.name;
  }
}

}  // namespace
