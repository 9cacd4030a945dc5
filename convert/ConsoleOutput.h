#pragma once

#include <cstdio>
#include <string_view>

class TInterruptDeferral;

// Writes text to stream, standard output or standard error; a failure raises EInOutError. With a
// deferral, a request to stop that it holds back, or that comes meanwhile, ends any wait for room
// (a full pipe that nobody reads), so that the request takes effect at once: gives false where
// the text was cut short so.
bool WriteOutput(std::FILE* stream, std::string_view text,
                 const TInterruptDeferral* deferral = nullptr);
