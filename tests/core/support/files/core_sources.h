#pragma once
// The core's sources as text, for the tests that read the code itself (the guards over which
// calls may stand where).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

struct Define {
    int line;
    std::string body;  // the name and what follows it
};

// The text with comments, string and character literals and preprocessor lines blanked out
// (line ends kept). Each #define goes into `defines`, to be scanned as a function of its name.
std::string code_only(std::string_view text, std::vector<Define>* defines = nullptr);

// Every .cpp and .h file below `core` (the src/core folder), by its path below it.
std::map<std::string, std::string> read_core_sources(const std::filesystem::path& core);

}  // namespace tamsorel
