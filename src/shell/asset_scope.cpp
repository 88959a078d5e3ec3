#include "asset_scope.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace tamsorel::shell {
namespace fs = std::filesystem;

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// realpath(3): the path with every link resolved; nullopt when it cannot be resolved.
std::optional<fs::path> real_path(const fs::path& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
    return fs::path(buf);
}

// `inner` lies below `outer` (component-wise, both absolute and normal).
bool is_below(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator of `outer`
        if (i == inner.end() || *i != *o) return false;
    }
    return i != inner.end();
}

// Whether `requested` leads to `real`, which lies below the canonical `folder`, without a link
// below that folder: the requested path must end in the same names as `real` does below the
// folder, what comes before them must be the folder, and none of those names may be a link.
bool reached_without_links(const fs::path& requested, const fs::path& real, const fs::path& folder) {
    std::vector<fs::path> below;
    for (const auto& part : real.lexically_relative(folder)) below.push_back(part);
    std::vector<fs::path> parts;
    for (const auto& part : requested) parts.push_back(part);
    if (below.empty() || parts.size() <= below.size()) return false;
    const std::size_t first = parts.size() - below.size();
    fs::path at;
    for (std::size_t i = 0; i < first; ++i) at /= parts[i];
    char buf[PATH_MAX];
    if (::realpath(at.c_str(), buf) == nullptr || fs::path(buf) != folder) return false;
    for (std::size_t i = 0; i < below.size(); ++i) {
        if (parts[first + i] != below[i]) return false;
        at /= parts[first + i];
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> AssetScope::percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]);
        int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

bool AssetScope::add(const fs::path& path, Entry::Kind kind) {
    if (path.empty() || !path.is_absolute() || has_nul(path.native())) return false;
    fs::path canonical;
    if (auto real = real_path(path)) {
        canonical = *real;
    } else {
        std::error_code ec;
        canonical = fs::weakly_canonical(path, ec);
        if (ec) canonical = path.lexically_normal();
    }
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.kind == kind && e.path == canonical) return true;
    }
    entries_.push_back({canonical, kind});
    return true;
}

bool AssetScope::allow_directory(const fs::path& dir, bool recursive) {
    return add(dir, recursive ? Entry::Recursive : Entry::Direct);
}

bool AssetScope::allow_file(const fs::path& file) { return add(file, Entry::File); }

bool AssetScope::admits(const fs::path& canonical) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        switch (e.kind) {
        case Entry::Recursive:
            if (is_below(canonical, e.path)) return true;
            break;
        case Entry::Direct:
            if (canonical.parent_path() == e.path) return true;
            break;
        case Entry::File:
            if (canonical == e.path) return true;
            break;
        }
    }
    return false;
}

std::optional<fs::path> AssetScope::admitting_folder(const fs::path& canonical) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.kind == Entry::Recursive && is_below(canonical, e.path)) return e.path;
        if (e.kind == Entry::Direct && canonical.parent_path() == e.path) return e.path;
    }
    return std::nullopt;
}

bool AssetScope::missing_in_scope(const fs::path& requested) const {
    // The deepest folder on the way that exists, and the names below it that do not.
    fs::path existing = requested.parent_path();
    fs::path rest = requested.filename();
    std::optional<fs::path> real;
    while (!(real = real_path(existing))) {
        if (errno != ENOENT || existing == existing.parent_path()) return false;
        rest = existing.filename() / rest;
        existing = existing.parent_path();
    }
    // A name there that exists but does not resolve is a dangling link: what it points to is
    // not ours to tell about.
    struct stat st {};
    if (::lstat((existing / *rest.begin()).c_str(), &st) == 0) return false;
    const fs::path canonical = *real / rest;
    if (!admits(canonical)) return false;
    const auto folder = admitting_folder(canonical);
    if (!folder) return false;
    // Only a folder reached from the admitted one without a link: else "not found" would tell
    // what lies behind the link.
    if (!is_below(*real, *folder)) return true;
    return reached_without_links(existing, *real, *folder);
}

AssetScope::Resolution AssetScope::resolve(std::string_view encoded_path) const {
    Resolution denied{Decision::Denied, {}};
    if (encoded_path.size() < 2 || encoded_path.front() != '/') return denied;
    if (encoded_path.find('\\') != std::string_view::npos || has_nul(encoded_path)) return denied;

    std::string decoded;
    size_t start = 1;
    while (start <= encoded_path.size()) {
        size_t end = encoded_path.find('/', start);
        if (end == std::string_view::npos) end = encoded_path.size();
        auto segment = percent_decode(encoded_path.substr(start, end - start));
        if (!segment || segment->empty() || *segment == "." || *segment == "..") return denied;
        if (segment->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return denied;
        decoded += '/';
        decoded += *segment;
        start = end + 1;
    }

    auto real = real_path(decoded);
    const int resolve_errno = errno;
    if (!real) {
        // Say "not found" only for a missing file the scope would admit; elsewhere nothing is
        // told about what exists.
        return resolve_errno == ENOENT && missing_in_scope(fs::path(decoded)) ? Resolution{Decision::NotFound, {}}
                                                                              : denied;
    }
    if (!admits(*real)) return denied;
    if (auto folder = admitting_folder(*real); folder && !reached_without_links(fs::path(decoded), *real, *folder)) {
        return denied;
    }
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) return {Decision::NotFound, {}};
    if (!S_ISREG(st.st_mode)) return denied;
    return {Decision::Allowed, *real};
}

}  // namespace tamsorel::shell
