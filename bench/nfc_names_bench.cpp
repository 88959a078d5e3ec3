// The one-time step that brings names of a library written before to NFC, on a large library
// whose text items have their stored files: once on a library whose names are all composed
// already (what most libraries pay, once), once with every name decomposed and 1 000 pairs of
// twin tags to merge. The reference is the one-time text fill over the same library, which
// reads every text file once as well.
//
//   ninja -C <build> bench_nfc_names_bench && <build>/bin/bench_nfc_names_bench [items] [work-folder]

#include "bench_clock.h"
#include "fixture_library.h"

#include "services/library_content/backfill.h"
#include "services/library_content/nfc_names.h"
#include "library/stored_files.h"
#include "repository/meta_repository.h"

#include <unicode/normalizer2.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace tamsorel;
namespace fs = std::filesystem;

namespace {

void check(const Status& st) {
    if (!st.ok()) throw std::runtime_error(st.error().message());
}

std::string nfd(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    n->normalizeUTF8(0, icu::StringPiece(text.data(), int32_t(text.size())), sink, nullptr, status);
    return U_SUCCESS(status) ? out : text;
}

void forget_mark(Library& lib, std::string_view key) {
    check(with_transaction(lib.db, [&](Connection& c) -> Status {
        TAM_TRY(c.execute("DELETE FROM meta WHERE key = ?1", key));
        return {};
    }));
}

template <class F>
double timed(F f) {
    const auto start = bench::Clock::now();
    f();
    return bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::size_t items = argc > 1 ? std::stoul(argv[1]) : 100000;
        const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tamsorel-nfc-bench";
        fs::remove_all(work);
        fs::create_directories(work);
        tamsorel::bench::FixtureOptions opt;
        opt.items = items;
        auto fx = tamsorel::bench::build_fixture_library(work / "lib.tamsorel", opt);
        Library& lib = *fx.library;

        // Stored files for the text items (text with voiced kana, so decomposing changes it).
        std::size_t text_files = 0;
        auto rows = with_connection(lib.db, [](Connection& c) { return list_items(c); });
        check(rows.ok() ? Status{} : Status(rows.error()));
        for (const auto& item : *rows) {
            if (item.ext != "md" && item.ext != "txt" && item.ext != "csv") continue;
            const fs::path path = stored_item_file(lib.root, item.id, item.trashed_at.has_value(), item.file_name)->full();
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "デザインの資料とパンフレット、議事録 " << item.display_name << "\n";
            ++text_files;
        }

        const double text_fill = timed([&] {
            forget_mark(lib, kTextContentBackfilledMark);
            check(backfill_text_content(lib));
        });
        const double composed = timed([&] {
            forget_mark(lib, kNamesNfcBackfilledMark);
            check(backfill_nfc_names(lib));
        });

        // Every name and text decomposed, 1 000 twin tags on an item each.
        check(with_transaction(lib.db, [&](Connection& c) -> Status {
            for (const auto& item : *rows) {
                TAM_TRY(c.execute("UPDATE items SET display_name = ?2 WHERE id = ?1", item.id, nfd(item.display_name)));
            }
            for (int i = 0; i < 1000; ++i) {
                const std::string name = "ポスター" + std::to_string(i);
                for (const std::string& form : {nfd(name), name}) {
                    const std::string id = new_ulid();
                    TAM_TRY(c.execute("INSERT INTO tags (id, name, created_at) VALUES (?1, ?2, ?3)", id, form, int64_t{i}));
                    TAM_TRY(c.execute("INSERT INTO item_tags (item_id, tag_id) VALUES (?1, ?2)",
                                      fx.item_ids[std::size_t(i) % fx.item_ids.size()], id));
                }
            }
            return {};
        }));
        for (const auto& item : *rows) {
            if (item.ext != "md" && item.ext != "txt" && item.ext != "csv") continue;
            const fs::path path = stored_item_file(lib.root, item.id, item.trashed_at.has_value(), item.file_name)->full();
            std::ofstream(path) << nfd("デザインの資料とパンフレット、議事録 " + item.display_name) << "\n";
        }
        const double decomposed = timed([&] {
            forget_mark(lib, kNamesNfcBackfilledMark);
            check(backfill_nfc_names(lib));
        });

        std::printf("command: %s %zu %s\n", argv[0], items, work.string().c_str());
        std::printf("library: %zu items, %zu text files, %zu tags\n", items, text_files, fx.tag_ids.size());
        std::printf("reference, the text fill (every text file read, every text row rewritten): %.3f s\n", text_fill);
        std::printf("names to NFC, all names composed already:                   %.3f s\n", composed);
        std::printf("names to NFC, every name and text decomposed, 1000 twin tags: %.3f s\n", decomposed);
        fx.library.reset();
        fs::remove_all(work);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_nfc_names_bench: %s\n", e.what());
        return 1;
    }
}
