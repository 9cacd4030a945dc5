#pragma once

#include <cstdio>
#include <string>

// Writes text to stream and flushes it; true when it was written. Unless waitForRoom, it is
// written only if the stream can take it at once (a full pipe cannot).
bool WriteOutput(std::FILE* stream, const std::string& text, bool waitForRoom);
