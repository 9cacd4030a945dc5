#pragma once

#include <cstdint>
#include <string>

#include "InOutError.h"

// A save in place that failed after it had begun to change the file: it stopped part-way or
// could not be flushed, and its new content is whole in a safety copy.
class ESaveIncomplete : public EInOutError {
 public:
  // The file was written in part; its new content is whole at newContentPath.
  static ESaveIncomplete WrittenInPart(std::int32_t code, const std::string& newContentPath);
  // The file was written whole but not flushed to the disk; its new content is also at
  // newContentPath.
  static ESaveIncomplete WrittenNotFlushed(std::int32_t code, const std::string& newContentPath);

  std::string NewContentPath;
  bool PartWritten = false;
  bool WrittenWhole = false;  // every byte is written, but its flush failed: it may not last

 private:
  ESaveIncomplete(std::int32_t code, const std::string& message);
};

// A save after which the file holds its new content, with something about it still to say.
class ESavedWithWarning : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// A save that put the new content in the file's place but could not flush it to the disk: the
// file reads as saved, but a crash or power cut could still lose the change.
class ESaveNotFlushed : public ESavedWithWarning {
 public:
  explicit ESaveNotFlushed(std::int32_t code);
};

// A save in place that put the new content in the file but could not remove its safety copy,
// which holds the same content and may be deleted.
class ESaveCopyLeft : public ESavedWithWarning {
 public:
  ESaveCopyLeft(std::int32_t code, const std::string& copyPath);

  std::string CopyPath;
};

// A save refused before anything was written: the name no longer leads to the file that was
// loaded, or that file has changed since (another program replaced, wrote or deleted it).
class ESaveTargetChanged : public EInOutError {
 public:
  ESaveTargetChanged();
};
