/*
 * Blanks everything but code from C++ text, and loads the core's sources for tests that scan them.
 * code_only walks the text once as a state machine, turning each character of a comment, literal
 * or preprocessor line into a space but keeping line ends, so offsets and line numbers match the
 * input. A directive is cleaned by a recursive call, and its #define body is kept with its line.
 * read_core_sources loads each .cpp and .h file under a folder, keyed by its relative path.
 */
#include "core_sources.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace tamsorel {

std::string code_only(std::string_view text, std::vector<Define>* defines) {
    std::string out(text);
    enum { Code, Line, Block, Str, Chr, Raw } state = Code;
    std::string raw_end;  // )delimiter" of a raw string literal
    bool line_start = true;
    int line = 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const char next = i + 1 < out.size() ? out[i + 1] : '\0';
        if (c == '\n') ++line;
        // line_start stays true over leading blanks, so an indented '#' starts a directive while
        // one later on a line does not.
        if (state == Code && line_start && c == '#') {
            std::size_t end = i;  // the directive runs to a line end not escaped by "\"
            while (end < out.size() && (out[end] != '\n' || out[end - 1] == '\\')) ++end;
            std::string directive = code_only(std::string_view(out).substr(i + 1, end - i - 1));
            std::replace(directive.begin(), directive.end(), '\\', ' ');
            const std::size_t word = directive.find_first_not_of(" \t");
            if (defines && word != std::string::npos && directive.compare(word, 6, "define") == 0)
                defines->push_back({line, directive.substr(word + 6)});
            for (; i < end; ++i) {
                if (out[i] == '\n') ++line;
                else out[i] = ' ';
            }
            // i stops on the directive's line end, and the loop's ++i comes back to it, so the top
            // of the loop counts it once.
            --i;  // the line end itself is read (and counted) next
            continue;
        }
        if (c == '\n') line_start = true;
        else if (c != ' ' && c != '\t') line_start = false;
        switch (state) {
        case Code:
            if (c == '/' && next == '/') state = Line;
            else if (c == '/' && next == '*') state = Block;
            else if (c == 'R' && next == '"' && out.find('(', i + 2) != std::string::npos &&
                     (i == 0 || !(std::isalnum(static_cast<unsigned char>(out[i - 1])) || out[i - 1] == '_'))) {
                // For R"ab(x)ab" the end looked for is )ab".
                raw_end = ")" + out.substr(i + 2, out.find('(', i + 2) - i - 2) + "\"";
                state = Raw;
            } else if (c == '"') state = Str;
            else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(out[i - 1])))) state = Chr;
            else continue;
            break;
        case Line:
            if (c == '\n') { state = Code; continue; }
            break;
        case Block:
            if (c == '*' && next == '/') { out[i] = out[i + 1] = ' '; ++i; state = Code; continue; }
            break;
        case Raw:
            if (out.compare(i, raw_end.size(), raw_end) == 0) {
                std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), raw_end.size(), ' ');
                i += raw_end.size() - 1;
                state = Code;
                continue;
            }
            break;
        case Str:
        case Chr:
            // A backslash and the character it escapes are blanked together, so an escaped quote
            // does not end the literal; an escaped line end is kept.
            if (c == '\\') { out[i] = ' '; if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' '; continue; }
            if (c == (state == Str ? '"' : '\'')) state = Code;
            break;
        }
        if (out[i] != '\n') out[i] = ' ';
    }
    return out;
}

std::map<std::string, std::string> read_core_sources(const std::filesystem::path& core) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(core)) {
        const std::filesystem::path& p = entry.path();
        if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
        std::ifstream in(p, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // Keys use '/' separators on every platform.
        out[std::filesystem::relative(p, core).generic_string()] = text.str();
    }
    return out;
}

}  // namespace tamsorel
