#pragma once
// The threads of this process as /proc shows them: their names and nice values.

#include <string>
#include <vector>

namespace tamsorel::testing {

struct ProcessThread {
    std::string name;  // /proc/self/task/<tid>/comm
    int nice = 0;
};

std::vector<ProcessThread> process_threads();

// The names of this process's threads that start with `prefix`, sorted.
std::vector<std::string> thread_names_starting(const std::string& prefix);

}  // namespace tamsorel::testing
