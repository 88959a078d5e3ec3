#pragma once
// Starting a program the user chose on one stored file.

#include "error/result.h"

#include <filesystem>
#include <string>

namespace tamsorel {

// Starts `program` as a new process with exactly one argument, the absolute form of `file`:
// no shell, no splitting of either text, a name without "/" looked up in PATH. The child gets
// the environment and the standard streams, but no other descriptor of ours, an empty signal
// mask and default signal actions. Nobody waits for it; it is reaped in the background when it
// ends. A failed start (program missing, not executable, ...) is AppError::Io with the OS text.
Status start_program(const std::string& program, const std::filesystem::path& file);

}  // namespace tamsorel
