#pragma once

// Holds back the requests to stop the program (Ctrl+C, termination, the end of a session) while
// it lives, and lets a held-back one take effect when it ends, so a save always runs to its end.
class TInterruptDeferral {
 public:
  TInterruptDeferral();
  ~TInterruptDeferral();
  TInterruptDeferral(const TInterruptDeferral&) = delete;
  TInterruptDeferral& operator=(const TInterruptDeferral&) = delete;

  // Whether a request to stop came meanwhile and waits for the end of the deferral.
  bool HeldBack() const;
};

// Makes a write past the file size limit fail with an error instead of ending the program.
void PrepareProcessForSaving();
