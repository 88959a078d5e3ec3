// Writes a large library for the interface benchmark (bench/ui_bench.mjs): items with names,
// excerpts and tags, 2 000 tags, three item-tag rows per item, no stored files.
//
//   ninja -C <build> bench_ui_library && <build>/bin/bench_ui_library <folder> [items] [--half-untagged]
//
// The folder must not exist; the library is written into it and closed. With --half-untagged
// every other item (in insertion order) has its tags taken off again, so that the untagged
// section holds half the library.

#include "fixture_library.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tamsorel;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [items] [--half-untagged]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    if (std::filesystem::exists(root)) {
        std::fprintf(stderr, "%s exists already\n", root.c_str());
        return 2;
    }
    bench::FixtureOptions opt;
    if (argc > 2) opt.items = std::stoul(argv[2]);
    opt.item_tags = opt.items * 3;
    const bool half_untagged = argc > 3 && std::string(argv[3]) == "--half-untagged";
    try {
        auto fx = bench::build_fixture_library(root, opt);
        if (half_untagged) {
            // Through the library's connection, so the kept tables follow as they do for a command.
            const Status st = with_transaction(fx.library->db, [&](Connection& c) -> Status {
                for (std::size_t i = 0; i < fx.item_ids.size(); i += 2)
                    TAM_TRY(c.execute("DELETE FROM item_tags WHERE item_id = ?1", fx.item_ids[i]));
                return {};
            });
            if (!st.ok()) throw std::runtime_error(st.error().message());
            std::printf("every other item's tags taken off\n");
        }
        std::printf("%s: %zu items, %zu tags, %zu item-tag rows in %.1f s\n", root.c_str(), opt.items, opt.tags,
                    opt.item_tags, fx.insert_seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
