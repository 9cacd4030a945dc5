#pragma once

#include <cstdint>
#include <functional>

#include "InOutError.h"

// The code of the EInOutError that action raises, or 0 when it raises none.
inline std::int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EInOutError& error) {
    return error.ErrorCode;
  }
  return 0;
}
