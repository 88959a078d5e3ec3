#include "process_threads.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tamsorel::testing {

std::vector<ProcessThread> process_threads() {
    std::vector<ProcessThread> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "tid (comm) state ...": the name may hold spaces and brackets, so it is read from
        // comm, and the fields after the last ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;  // the thread ended meanwhile
        std::istringstream fields(stat.substr(close + 2));  // from the state, the third field
        std::string field;
        for (int i = 0; i < 17 && fields >> field; ++i) {}
        ProcessThread thread;
        thread.nice = std::stoi(field);  // the nineteenth field
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, thread.name);
        out.push_back(std::move(thread));
    }
    return out;
}

std::vector<std::string> thread_names_starting(const std::string& prefix) {
    std::vector<std::string> names;
    for (const ProcessThread& t : process_threads()) {
        if (t.name.rfind(prefix, 0) == 0) names.push_back(t.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tamsorel::testing
