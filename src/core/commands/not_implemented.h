#pragma once
// The reply of a command whose body has not been written yet.

#include "error/app_error.h"

#include <string>

namespace tamsorel::commands {

inline AppError not_implemented(const char* name) { return AppError::library(std::string("未実装: ") + name); }

}  // namespace tamsorel::commands
