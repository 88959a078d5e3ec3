#pragma once
// Work done in a child process that is killed (SIGKILL) at a hook point: what the program leaves
// when it is stopped right there, for the next process to meet.

#include "util/fault_injection.h"

#include <functional>

namespace tamsorel::testing {

// Runs `work` in a forked child that kills itself the `nth` time `point` is reached. True when
// the child died so; false (with a failed test) when it ended otherwise.
bool killed_at(HookPoint point, int nth, const std::function<void()>& work);

}  // namespace tamsorel::testing
