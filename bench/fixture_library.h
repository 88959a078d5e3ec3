/*
 * Builds large benchmark libraries by writing rows straight into a new library's database, and
 * reopens them later. build_fixture_library first inserts every tag in one transaction, then
 * inserts items in batches of items_per_transaction, one transaction per batch. Each item gets its
 * full-text body and its item-tag rows as it is inserted. All random choices come from one
 * std::mt19937 seeded from the options, so the same options give the same content except for the
 * ulid ids. open_fixture_library reads the ids back in rowid order, which is the insertion order.
 */
#pragma once
// A generator of large libraries for benchmarks: items with Japanese and ASCII names and text
// bodies, tags and item-tag rows, written straight into the database (no stored files).

#include "library/library.h"
#include "metadata/text_files.h"
#include "repository/item_repository.h"
#include "util/ulid.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tamsorel::bench {

// item_tags is the total of item-tag rows spread over all items, not a per-item count, and seed
// drives every random choice apart from the ulids.
struct FixtureOptions {
    std::size_t items = 100000;
    std::size_t tags = 2000;
    std::size_t item_tags = 300000;
    std::size_t items_per_transaction = 5000;
    uint32_t seed = 42;
};

struct FixtureLibrary {
    std::unique_ptr<Library> library;
    // open_fixture_library rebuilds this order from rowid.
    std::vector<std::string> item_ids;  // in insertion order
    std::vector<std::string> tag_ids;
    // Left at 0 by open_fixture_library, which never times anything.
    double insert_seconds = 0;          // items with their full-text rows and tags
};

// The options of a benchmark whose first argument, when given, is the item count (with three
// item-tag rows per item).
inline FixtureOptions fixture_options_from(int argc, char** argv) {
    FixtureOptions opt;
    if (argc > 1) {
        // std::stoul throws on an argument that is not a number; a count of 0 gives no items and
        // no item-tag rows.
        opt.items = std::stoul(argv[1]);
        opt.item_tags = opt.items * 3;
    }
    return opt;
}

// The value of `r`; an error is printed and ends the program.
template <class T>
T must(Result<T> r) {
    // Exits with status 1 instead of returning, so callers never see a failed result.
    if (!r.ok()) {
        std::fprintf(stderr, "error: %s\n", r.error().message().c_str());
        std::exit(1);
    }
    return std::move(r).value();
}

namespace fixture_detail {

inline const std::vector<std::string>& japanese_words() {
    static const std::vector<std::string> w = {
        "東京", "会議", "予算", "報告書", "写真", "旅行", "京都", "議事録", "設計", "仕様", "打ち合わせ",
        "請求書", "見積もり", "日記", "料理", "レシピ", "山登り", "桜", "紅葉", "新幹線", "図書館", "研究",
        "論文", "発表", "資料", "企画", "売上", "顧客", "契約", "メモ"};
    return w;
}

inline const std::vector<std::string>& ascii_words() {
    static const std::vector<std::string> w = {
        "report", "meeting", "budget", "invoice", "travel", "photo", "design", "draft", "review",
        "summary", "project", "roadmap", "release", "notes", "recipe", "garden", "server", "backup",
        "contract", "customer", "quarterly", "analysis", "planning", "archive", "holiday"};
    return w;
}

// Each word is Japanese or ASCII with even odds. A Japanese word is followed by "の" two times in
// three and by "、" otherwise. An ASCII word is preceded by a space unless it opens the sentence,
// so jp then en gives "東京の report". Zero words gives an empty string.
inline std::string sentence(std::mt19937& rng, std::size_t words) {
    const auto& jp = japanese_words();
    const auto& en = ascii_words();
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        if (rng() % 2) {
            out += jp[rng() % jp.size()];
            out += rng() % 3 ? "の" : "、";
        } else {
            if (!out.empty()) out += ' ';
            out += en[rng() % en.size()];
        }
    }
    return out;
}

}  // namespace fixture_detail

// Creates a library folder at `root` (which must not exist) and fills it. Prints nothing.
inline FixtureLibrary build_fixture_library(const std::filesystem::path& root, const FixtureOptions& opt = {}) {
    using namespace fixture_detail;
    FixtureLibrary fx;
    auto opened = create_library(root);
    // A failure to create the library is thrown as std::runtime_error rather than ending the
    // program as must does.
    if (!opened.ok()) throw std::runtime_error(opened.error().message());
    fx.library = std::move(opened).value();
    Library& lib = *fx.library;

    std::mt19937 rng(opt.seed);
    const auto start = std::chrono::steady_clock::now();

    auto check = [](const Status& st) {
        if (!st.ok()) throw std::runtime_error(st.error().message());
    };
    // Tags are named "タグ<n> tag<n>" and all share sort_order 0 and one created_at.
    check(with_transaction(lib.db, [&](Connection& c) -> Status {
        for (std::size_t i = 0; i < opt.tags; ++i) {
            fx.tag_ids.push_back(new_ulid());
            TAM_TRY(c.execute("INSERT INTO tags (id, name, sort_order, created_at) VALUES (?1, ?2, 0, ?3)",
                              fx.tag_ids.back(), "タグ" + std::to_string(i) + " tag" + std::to_string(i),
                              int64_t{1700000000}));
        }
        return {};
    }));

    // Splits the total evenly, with the remainder going to the first items. For 100000 items and
    // 250000 rows, each item gets 2 and items 0 to 49999 get a third. The guards avoid dividing by
    // zero when items is 0.
    const std::size_t tags_per_item = opt.items ? opt.item_tags / opt.items : 0;
    const std::size_t extra_tags = opt.items ? opt.item_tags % opt.items : 0;
    static const char* kExts[] = {"md", "txt", "jpg", "png", "pdf", "csv", "docx"};
    // For 12000 items at 5000 per transaction, the batches are [0,5000), [5000,10000) and
    // [10000,12000). A failing batch throws after the earlier ones are already committed.
    for (std::size_t first = 0; first < opt.items; first += opt.items_per_transaction) {
        const std::size_t last = std::min(opt.items, first + opt.items_per_transaction);
        check(with_transaction(lib.db, [&](Connection& c) -> Status {
            for (std::size_t i = first; i < last; ++i) {
                Item it;
                it.id = new_ulid();
                // Every draw below is taken in a fixed order, so adding or moving one changes
                // every later item of the same seed.
                const char* ext = kExts[rng() % std::size(kExts)];
                it.ext = ext;
                // The trailing index keeps display names distinct even when the random sentences
                // repeat.
                it.display_name = sentence(rng, 3) + " " + std::to_string(i);
                it.file_name = it.display_name + "." + ext;
                const bool text = it.ext == "md" || it.ext == "txt" || it.ext == "csv";
                it.kind = it.ext == "md" ? ItemKind::Note
                          : (it.ext == "jpg" || it.ext == "png") ? ItemKind::Image
                          : ItemKind::Document;
                // Between 1000 and 5000999 bytes.
                it.size = static_cast<int64_t>(1000 + rng() % 5000000);
                std::string body;
                if (text) {
                    body = sentence(rng, 20 + rng() % 80);
                    it.excerpt = make_excerpt(body);
                }
                if (it.kind == ItemKind::Image) {
                    it.width = 4000;
                    it.height = 3000;
                    // One image in four gets coordinates in [35, 35.999] and [139, 139.999].
                    if (rng() % 4 == 0) {
                        it.latitude = 35.0 + (rng() % 1000) / 1000.0;
                        it.longitude = 139.0 + (rng() % 1000) / 1000.0;
                    }
                }
                // Imports are one second apart from 1700000000, modification is up to 99999 s
                // earlier, and creation is up to 99999 s before that.
                it.imported_at = 1700000000 + static_cast<int64_t>(i);
                it.modified_at = it.imported_at - static_cast<int64_t>(rng() % 100000);
                it.created_at = it.modified_at - static_cast<int64_t>(rng() % 100000);
                // One item in 50 is trashed ten seconds after its import, written by its own
                // UPDATE after the insert.
                if (rng() % 50 == 0) it.trashed_at = it.imported_at + 10;
                TAM_TRY(insert_item(c, it, std::to_string(rng()), body));
                if (it.trashed_at) {
                    TAM_TRY(c.execute("UPDATE items SET trashed_at = ?2 WHERE id = ?1", it.id, *it.trashed_at));
                }
                std::vector<std::string> tags;
                const std::size_t n = tags_per_item + (i < extra_tags ? 1 : 0);
                // Tags are drawn with replacement, so one item can draw the same tag twice.
                for (std::size_t k = 0; k < n; ++k) tags.push_back(fx.tag_ids[rng() % fx.tag_ids.size()]);
                TAM_TRY(add_item_tag(c, it.id, tags));
                fx.item_ids.push_back(std::move(it.id));
            }
            return {};
        }));
    }
    fx.insert_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return fx;
}

// Opens a library that build_fixture_library made earlier, with its ids in insertion order.
inline FixtureLibrary open_fixture_library(const std::filesystem::path& root) {
    FixtureLibrary fx;
    auto opened = open_library(root);
    if (!opened.ok()) throw std::runtime_error(opened.error().message());
    fx.library = std::move(opened).value();
    // Collects the first column of every row of `sql`, throwing on any error.
    auto ids = [&](const char* sql) {
        auto r = with_connection(fx.library->db, [&](Connection& c) -> Result<std::vector<std::string>> {
            TAM_ASSIGN(Statement st, c.prepare(sql));
            std::vector<std::string> out;
            for (;;) {
                TAM_ASSIGN(bool row, st.step());
                if (!row) return out;
                TAM_ASSIGN(std::string id, st.row().text(0));
                out.push_back(std::move(id));
            }
        });
        if (!r.ok()) throw std::runtime_error(r.error().message());
        return std::move(r).value();
    };
    fx.tag_ids = ids("SELECT id FROM tags ORDER BY rowid");
    // Ordering by rowid reproduces the order in which build_fixture_library inserted the items.
    fx.item_ids = ids("SELECT id FROM items ORDER BY rowid");
    return fx;
}

}  // namespace tamsorel::bench
