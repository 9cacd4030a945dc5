#pragma once

// Puts a stand-in in place of a function that this program imports from a DLL, in its import
// table, for as long as the hook lives; calls from the program's own code then reach the stand-in.
class TImportHook {
 public:
  TImportHook(const char* function, void* standIn);
  ~TImportHook();
  TImportHook(const TImportHook&) = delete;
  TImportHook& operator=(const TImportHook&) = delete;

  // The function the stand-in replaced, for calling the real one.
  void* Original() const { return original_; }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};
