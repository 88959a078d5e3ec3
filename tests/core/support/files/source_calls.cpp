#include "source_calls.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace tamsorel {
namespace {

// Words after which a name and its "(" are a call; after any other word they declare it.
const std::set<std::string_view, std::less<>> kBeforeACall = {
    "return", "co_return", "co_await", "co_yield", "throw", "case", "else", "do", "not", "and", "or", "new", "sizeof",
};


bool is_before_a_call(std::string_view word) { return kBeforeACall.count(word) > 0; }

}  // namespace

bool is_word(std::string_view t) { return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_'); }

std::vector<Token> tokens_of(std::string_view code, int line) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < code.size();) {
        const auto c = static_cast<unsigned char>(code[i]);
        if (std::isspace(c)) {
            if (c == '\n') ++line;
            ++i;
            continue;
        }
        std::size_t n = 1;
        if (std::isalnum(c) || c == '_') {
            while (i + n < code.size() && (std::isalnum(static_cast<unsigned char>(code[i + n])) || code[i + n] == '_')) ++n;
        } else {
            const std::string_view two = code.substr(i, 2);
            if (two == "::" || two == "->" || two == "&&" || two == "||") n = 2;
        }
        out.push_back({code.substr(i, n), line});
        i += n;
    }
    return out;
}


std::string_view NameAt::before(std::size_t back) const { return first_ >= back ? t_[first_ - back].text : std::string_view(); }

std::string_view NameAt::after() const { return after_ < t_.size() ? t_[after_].text : std::string_view(); }

int NameAt::argument_count() const {
    int depth = 0, commas = 0;
    for (std::size_t k = after_; k < t_.size(); ++k) {
        const std::string_view x = t_[k].text;
        if (x == "(" || x == "[" || x == "{") ++depth;
        else if (x == ")" || x == "]" || x == "}") {
            if (--depth == 0) return k == after_ + 1 ? 0 : commas + 1;
        } else if (x == "," && depth == 1) {
            ++commas;
        }
    }
    return -1;
}

bool NameAt::called() const {
    if (first_ == 0) return true;
    const std::string_view b = before();
    if (is_word(b)) return is_before_a_call(b);
    return b != ">" && b != "*" && b != "&" && b != "~" && b != "." && b != "->";
}

bool NameAt::in_arguments(std::string_view word) const {
    int depth = 0;
    for (std::size_t k = after_; k < t_.size(); ++k) {
        const std::string_view x = t_[k].text;
        if (x == "(" || x == "[" || x == "{") ++depth;
        else if ((x == ")" || x == "]" || x == "}") && --depth == 0) return false;
        else if (depth > 0 && x == word) return true;
    }
    return false;
}

namespace {

class Scanner {
public:
    Scanner(const std::vector<Token>& t, const NameRule& rule, std::vector<Call>& out) : t_(t), rule_(rule), out_(out) {}

    // Scans every token; `function`: the tokens are the body of that function (a macro's). False
    // when the braces do not pair up, so that the functions named may be wrong.
    bool run(const std::string& function = "") {
        if (!function.empty()) scopes_.push_back({Kind::Function, function});
        for (std::size_t i = 0; i < t_.size(); ++i) {
            const std::string_view x = t_[i].text;
            if (x == "{") open_brace(i);
            else if (x == "}" && !close_brace(i)) return false;
            else if (!in_function()) follow_head(i);
            if (is_word(x) ? text(i - 1) != "::" : x == "::" && is_word(text(i + 1)) && !qualifies(i - 1))
                look_at_name(i);
        }
        return scopes_.size() == (function.empty() ? 0u : 1u) && paren_ == 0;
    }

private:
    enum class Kind {
        Namespace,  // also extern "C" and the like
        Class,      // also an enum
        Function,   // also a variable's initializer
        Block,      // any brace inside a function
        Inner,      // a brace inside a declaration outside functions: the declaration goes on after it
    };
    struct Scope {
        Kind kind;
        std::string name;  // a Class's or Function's, with its enclosing classes
        std::size_t head = 0;
        int paren = 0;
    };

    std::string_view text(std::size_t i) const { return i < t_.size() ? t_[i].text : std::string_view(); }
    bool ends_a_name(std::size_t i) const { return is_word(text(i)) || text(i) == ">"; }
    // Whether the token at `i` names what a "::" after it is in ("a::b", "T<U>::b"; "return ::b" is global).
    bool qualifies(std::size_t i) const { return ends_a_name(i) && !is_before_a_call(text(i)); }
    bool in_function() const {
        return !scopes_.empty() && (scopes_.back().kind == Kind::Function || scopes_.back().kind == Kind::Block);
    }
    std::string where() const {
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
            if (s->kind == Kind::Function || s->kind == Kind::Class) return s->name;
        }
        return "";
    }
    std::string enclosing_class() const {
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
            if (s->kind == Kind::Class) return s->name + "::";
            if (s->kind != Kind::Inner) return "";
        }
        return "";
    }

    // The declaration outside functions that the next "{" opens: its tokens since the last ";",
    // "{" or "}" (and the access specifier before it) at that level, and its parentheses.
    void follow_head(std::size_t i) {
        const std::string_view x = text(i);
        if (x == "(") ++paren_;
        else if (x == ")") --paren_;
        else if (x == ";" && paren_ == 0) end_head(i);
        else if (x == ":" && i == head_ + 1 && (text(head_) == "public" || text(head_) == "private" || text(head_) == "protected"))
            head_ = i + 1;
    }

    void open_brace(std::size_t i) {
        Scope s{Kind::Block, "", head_, paren_};
        if (!in_function()) {
            if (paren_ > 0 || in_member_initializers(i)) {
                s.kind = Kind::Inner;
            } else {
                name_declaration(head_, i, s);
                name_calls_in_head(s);
            }
        }
        scopes_.push_back(std::move(s));
        head_ = i + 1;
        paren_ = 0;
    }

    bool close_brace(std::size_t i) {
        if (scopes_.empty()) return false;
        const Scope s = std::move(scopes_.back());
        scopes_.pop_back();
        head_ = s.kind == Kind::Inner ? s.head : i + 1;
        paren_ = s.kind == Kind::Inner ? s.paren : 0;
        if (s.kind != Kind::Inner) in_head_.clear();
        return true;
    }

    // A declaration ends at `i` (its ";"): a variable's initializer names the variable.
    void end_head(std::size_t i) {
        const std::string_view first = text(head_);
        if (head_ < i && first != "using" && first != "namespace" && first != "typedef") {
            Scope s{Kind::Block, ""};
            name_declaration(head_, i, s);
            name_calls_in_head(s);
        }
        in_head_.clear();
        head_ = i + 1;
    }

    // The calls made in a declaration outside functions (a constructor's initializers, a default
    // argument, a variable's initializer) stand in what it declares.
    void name_calls_in_head(const Scope& s) {
        if (s.kind == Kind::Function) {
            for (std::size_t k : in_head_) out_[k].where = s.name;
        }
        in_head_.clear();
    }

    // The first "(" at the top of [b, e) that opens a parameter list (not decltype(...) and the
    // like); e when there is none.
    std::size_t parameters(std::size_t b, std::size_t e) const {
        int depth = 0;
        for (std::size_t k = b; k < e; ++k) {
            const std::string_view x = text(k);
            if (x == "(" && depth == 0 && k > b) {
                const std::string_view before = text(k - 1);
                if (before != "decltype" && before != "alignas" && before != "noexcept" && before != "__attribute__")
                    return k;
            }
            if (x == "(" || x == "[") ++depth;
            else if (x == ")" || x == "]") --depth;
        }
        return e;
    }

    std::size_t closing(std::size_t open, std::size_t e) const {
        int depth = 0;
        for (std::size_t k = open; k < e; ++k) {
            if (text(k) == "(") ++depth;
            else if (text(k) == ")" && --depth == 0) return k;
        }
        return e;
    }

    // A "{" after a member's name in a constructor's initializers ("X() : a_{1}, b_(2) {").
    bool in_member_initializers(std::size_t i) const {
        if (!ends_a_name(i - 1)) return false;
        const std::size_t open = parameters(head_, i);
        for (std::size_t k = closing(open, i); k < i; ++k) {
            if (text(k) == ":") return true;
        }
        return false;
    }

    // The name that ends at token `last` ("Class::name", "~Class", "name<T>").
    std::string name_ending_at(std::size_t last, std::size_t b) const {
        std::size_t k = last;
        if (text(k) == ">") {
            for (int depth = 0; k > b; --k) {
                if (text(k) == ">") ++depth;
                else if (text(k) == "<" && --depth == 0) break;
            }
            --k;
        }
        if (!is_word(text(k))) return "";
        std::string name(text(k));
        while (k >= b + 1 && text(k - 1) == "~") name = "~" + name, --k;
        while (k >= b + 2 && text(k - 1) == "::" && is_word(text(k - 2))) name = std::string(text(k - 2)) + "::" + name, k -= 2;
        return name;
    }

    // What the declaration in [b, e) is whose "{" is at e, and its name.
    void name_declaration(std::size_t b, std::size_t e, Scope& s) const {
        for (;;) {  // template <...> and [[attributes]] first
            if (text(b) == "template" && text(b + 1) == "<") {
                int depth = 0;
                for (++b; b < e; ++b) {
                    if (text(b) == "<") ++depth;
                    else if (text(b) == ">" && --depth == 0) break;
                }
                ++b;
            } else if (text(b) == "[" && text(b + 1) == "[") {
                while (b < e && !(text(b) == "]" && text(b - 1) == "]")) ++b;
                ++b;
            } else {
                break;
            }
        }
        const std::string_view first = text(b);
        if (b >= e || first == "namespace" || first == "inline" || (first == "extern" && b + 1 == e)) {
            s.kind = Kind::Namespace;
            return;
        }
        std::size_t open = parameters(b, e);
        std::size_t equals = e;
        for (std::size_t k = b; k < open; ++k) {
            if (text(k) == "operator") {
                // operator()(...), operator==(...), operator bool(): the name runs to its "(".
                std::string name = "operator";
                std::size_t p = k + 1;
                if (text(p) == "(" && text(p + 1) == ")") name += "()", p += 2;
                for (; p < e && text(p) != "("; ++p) name += text(p);
                const std::string owner = k >= b + 2 && text(k - 1) == "::" ? name_ending_at(k - 2, b) + "::" : "";
                s.kind = Kind::Function;
                s.name = enclosing_class() + owner + name;
                return;
            }
            if (text(k) == "=" && equals == e) equals = k;
        }
        if ((first == "class" || first == "struct" || first == "union" || first == "enum") && open == e) {
            std::size_t k = b + 1;
            while (k < e && (text(k) == "class" || text(k) == "struct" || text(k) == "alignas" || text(k) == "[")) {
                if (text(k) == "alignas") k = closing(k + 1, e);
                if (text(k) == "[") while (k < e && text(k) != "]") ++k;
                ++k;
            }
            s.kind = Kind::Class;
            s.name = enclosing_class() + (is_word(text(k)) ? std::string(text(k)) : "");
            return;
        }
        s.kind = Kind::Function;
        std::size_t last = e - 1;  // a variable initialized with braces
        if (equals < e) {          // a variable initialized from "= ...": its name before any "[]"
            last = equals - 1;
            while (last > b && text(last) == "]") {
                while (last > b && text(last) != "[") --last;
                --last;
            }
        } else if (open < e) {
            last = open - 1;  // a function
        }
        s.name = enclosing_class() + name_ending_at(last, b);
    }

    // The qualified name that starts at `i` ("::a::b", "a::b", "a"); what the rule reports is recorded.
    void look_at_name(std::size_t i) {
        const bool global = text(i) == "::";
        std::vector<std::string_view> parts;
        std::size_t k = global ? i + 1 : i;
        for (;; k += 2) {
            parts.push_back(text(k));
            if (!(qualifies(k) && text(k + 1) == "::" && is_word(text(k + 2)))) break;
        }
        const std::string_view before = i > 0 ? text(i - 1) : std::string_view();
        if (before == "." || before == "->") return;  // a member of something else
        std::string call = rule_(NameAt(t_, i, k + 1, global, std::move(parts)));
        if (!call.empty()) record(i, std::move(call));
    }

    void record(std::size_t i, std::string call) {
        if (!in_function()) in_head_.push_back(out_.size());
        out_.push_back({"", t_[i].line, where(), "", std::move(call)});
    }

    const std::vector<Token>& t_;
    const NameRule& rule_;
    std::vector<Call>& out_;
    std::vector<Scope> scopes_;
    std::size_t head_ = 0;            // where the declaration under way outside functions began
    int paren_ = 0;                   // its open parentheses
    std::vector<std::size_t> in_head_;  // the calls recorded in it so far, by their place in out_
};

}  // namespace

Scan scan_calls(const std::string& file, std::string_view text, const NameRule& rule, std::string_view mark_comment) {
    std::vector<Define> defines;
    const std::string code = code_only(text, &defines);
    Scan scan;
    scan.followed = Scanner(tokens_of(code), rule, scan.calls).run();
    for (const Define& d : defines) {
        const std::vector<Token> tokens = tokens_of(d.body, d.line);
        if (tokens.empty() || !is_word(tokens[0].text)) continue;
        // The parameters of a macro whose name "(" follows at once are no call.
        std::size_t body = 1;
        const std::size_t name_end = static_cast<std::size_t>(tokens[0].text.data() - d.body.data()) + tokens[0].text.size();
        if (name_end < d.body.size() && d.body[name_end] == '(') {
            while (body < tokens.size() && tokens[body].text != ")") ++body;
            ++body;
        }
        const std::vector<Token> rest(tokens.begin() + static_cast<std::ptrdiff_t>(std::min(body, tokens.size())), tokens.end());
        scan.followed &= Scanner(rest, rule, scan.calls).run("#define " + std::string(tokens[0].text));
    }
    // Each line's mark, read from the text as written.
    std::map<int, std::string> marks;
    if (!mark_comment.empty()) {
        std::istringstream lines{std::string(text)};
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            const std::size_t at = line.find(mark_comment);
            if (at == std::string::npos) continue;
            std::istringstream word(line.substr(at + mark_comment.size()));
            word >> marks[number];
        }
    }
    for (Call& c : scan.calls) {
        c.file = file;
        if (auto m = marks.find(c.line); m != marks.end()) c.mark = m->second;
    }
    std::stable_sort(scan.calls.begin(), scan.calls.end(), [](const Call& a, const Call& b) { return a.line < b.line; });
    return scan;
}

bool allows(const Allowed& a, const Call& c) {
    if (c.file != a.file || c.call != a.call) return false;
    const std::string_view where = a.where;
    return where.starts_with("#") ? !c.mark.empty() && where.substr(1) == c.mark : where == c.where;
}

Verdict judge_calls(const std::map<std::string, std::string>& sources, const std::function<NameRule()>& make_rule,
                    std::span<const Allowed> allowed, std::string_view mark_comment) {
    std::vector<bool> used(allowed.size(), false);
    Verdict v;
    for (const auto& [file, text] : sources) {
        const Scan scan = scan_calls(file, text, make_rule(), mark_comment);
        if (!scan.followed) v.offenders.push_back(file + ": its braces do not pair up, so its functions are not known");
        for (const Call& c : scan.calls) {
            bool ok = false;
            for (std::size_t i = 0; i < allowed.size(); ++i) {
                if (allows(allowed[i], c)) ok = used[i] = true;
            }
            if (ok) continue;
            const std::string where = c.where.empty() ? "(no function)" : c.where;
            v.offenders.push_back(c.file + ":" + std::to_string(c.line) + " in " + where +
                                  (c.mark.empty() ? "" : " #" + c.mark) + ": " + c.call);
        }
    }
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (!used[i]) v.unused.push_back(std::string(allowed[i].file) + ", " + allowed[i].where + ", " + allowed[i].call);
    }
    return v;
}

}  // namespace tamsorel
