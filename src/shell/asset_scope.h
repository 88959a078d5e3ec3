#pragma once
// Which local files the page may load through the asset scheme. Pure logic, no Qt: the folders
// and files admitted so far, and the decision for one requested address path. The scope only
// grows during a run. Thread-safe.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel::shell {

class AssetScope {
public:
    enum class Decision { Allowed, Denied, NotFound };

    struct Resolution {
        Decision decision = Decision::Denied;
        std::filesystem::path file;  // the canonical file when Allowed
    };

    // Admits every file below `dir` at any depth (recursive) or only directly in it.
    // Fails (false) for an empty or relative path or one holding a NUL.
    bool allow_directory(const std::filesystem::path& dir, bool recursive);
    // Admits one file.
    bool allow_file(const std::filesystem::path& file);

    // Decides on the percent-encoded path of an asset address ("/home/u/a%20b.png"): decoded
    // exactly once, segment by segment; NUL, backslashes, encoded slashes, empty, "." and ".."
    // segments and malformed escapes are refused. The file is then resolved (links followed) and
    // must be a regular file inside the scope, reached from its admitted folder without a link
    // below that folder (a stored file replaced by a link is not served, wherever it points).
    // Links above the admitted folder, and a file admitted by itself, are followed.
    Resolution resolve(std::string_view encoded_path) const;

    // Whether an already canonical absolute path lies in the scope.
    bool admits(const std::filesystem::path& canonical) const;

    // Decodes one percent-encoded segment; nullopt for a malformed escape.
    static std::optional<std::string> percent_decode(std::string_view text);

private:
    struct Entry {
        std::filesystem::path path;  // canonical where it exists, else lexically normal
        enum Kind { Recursive, Direct, File } kind;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;

    bool add(const std::filesystem::path& path, Entry::Kind kind);
    // Whether a requested path that does not resolve may be told missing: the scope would admit
    // it, and the folders that exist on its way are reached without a link below the admitted
    // folder (nothing is told about what lies behind a link).
    bool missing_in_scope(const std::filesystem::path& requested) const;
    // The admitted folder that `canonical` lies in; nullopt when only a file entry admits it.
    std::optional<std::filesystem::path> admitting_folder(const std::filesystem::path& canonical) const;
};

}  // namespace tamsorel::shell
