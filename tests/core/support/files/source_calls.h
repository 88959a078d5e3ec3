#pragma once
// The calls in the core's sources, each with the function it stands in, for the guards over
// which calls may stand where. A guard says which names it looks for (a NameRule); the scanner
// reads a source once without its comments and literals, follows its braces to know the
// function, class or variable each call stands in, and reads each macro's body as a function of
// the macro's name. An allow-list entry then names the file, the function and the call.

#include "core_sources.h"

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

struct Token {
    std::string_view text;
    int line;
};

bool is_word(std::string_view t);
std::vector<Token> tokens_of(std::string_view code, int line = 1);

// A qualified name as it stands in the code ("::a::b", "a::b", "a"), not a member of something
// else (after "." or "->"), for a guard to tell what it is.
class NameAt {
public:
    NameAt(const std::vector<Token>& tokens, std::size_t first, std::size_t after, bool global,
           std::vector<std::string_view> parts)
        : parts(std::move(parts)), global(global), t_(tokens), first_(first), after_(after) {}

    std::vector<std::string_view> parts;  // "std::filesystem::remove": std, filesystem, remove
    bool global;                          // written with a leading "::"

    std::string_view last() const { return parts.back(); }
    // The tokens before the name: 1 the one right before it, 2 the one before that, ...
    std::string_view before(std::size_t back = 1) const;
    // The token right after the name.
    std::string_view after() const;
    // With a "(" after it: how many arguments it is given (-1 when the list does not close).
    int argument_count() const;
    // Whether a name with "(" after it is called rather than declared.
    bool called() const;
    // Whether `word` stands among its arguments.
    bool in_arguments(std::string_view word) const;

private:
    const std::vector<Token>& t_;
    std::size_t first_, after_;
};

// What a guard makes of a name: the call it reports, or "" for one it does not look for. One rule
// reads one source text from its start, so it may keep what it has seen (a namespace alias).
using NameRule = std::function<std::string(const NameAt&)>;

struct Call {
    std::string file;
    int line;
    std::string where;  // the function it stands in, "" outside any
    std::string mark;   // the mark of its line, "" when it has none
    std::string call;
};

struct Scan {
    std::vector<Call> calls;  // in the order of their lines
    bool followed = true;     // false when the braces did not pair up
};

// The calls `rule` reports in one source text. `where` is the function a call stands in: "name"
// for a free function, "Class::name" for a member (defined in its class or outside it),
// "Outer::Inner::name" for a nested class's; a call in a lambda stands in the function around
// it, a call in the initializer of a variable outside any function in the variable's name, a
// call in a macro's body in "#define NAME". A line holding `mark_comment` followed by a word has
// that word as its mark.
Scan scan_calls(const std::string& file, std::string_view text, const NameRule& rule, std::string_view mark_comment);

// An allow-list entry: where in the core a call may stand, and why.
struct Allowed {
    const char* file;   // below src/core
    const char* where;  // the function, or "#mark" for a marked line
    const char* call;   // as the guard names it
    const char* why;
};

bool allows(const Allowed& a, const Call& c);

// The calls no entry allows (and the files whose braces could not be followed), and the entries
// no call uses any more.
struct Verdict {
    std::vector<std::string> offenders;  // "file:line in where: call"
    std::vector<std::string> unused;     // "file, where, call"
};

// Each source scanned with a rule of its own from `make_rule`.
Verdict judge_calls(const std::map<std::string, std::string>& sources, const std::function<NameRule()>& make_rule,
                    std::span<const Allowed> allowed, std::string_view mark_comment);

}  // namespace tamsorel
