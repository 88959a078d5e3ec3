// The core's side of the window's two large replies, tags_list and a page of 200 items, on a large
// library: each through the dispatcher as the window's bridge asks for it (packed), beside its
// steps alone: the SQL, building the JSON value, and writing it packed and plain.
//
//   ninja -C <build> bench_reply_bench && <build>/bin/bench_reply_bench <library> [runs]
//
// The library is one that bench_ui_library wrote (`<build>/bench-ui/lib-100000.tamsorel`).

#include "app/packed_json.h"
#include "bench_app.h"
#include "bench_clock.h"
#include "commands/reply_json.h"
#include "fixture_library.h"
#include "library/library.h"
#include "repository/tag_repository.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace tamsorel;
using bench::must;

namespace {

// The median time of `runs` calls of `step`, after two to warm up.
template <class Step>
double timed(int runs, Step&& step) {
    return bench::median_ms_of(runs, std::forward<Step>(step), 2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25;
    std::printf("command: %s %s %d\n", argv[0], argv[1], runs);

    bench::BenchApp core;
    core.state.library = must(open_library(argv[1]));
    Library& lib = *core.state.library;

    auto call = [&](const char* name, const Json& args, bool packed) {
        Payload payload{args.dump(), false};
        payload.packed_reply = packed;
        const Reply reply = core.send(name, std::move(payload));
        if (!reply.ok) {
            std::fprintf(stderr, "%s failed: %s\n", name, reply.json.c_str());
            std::exit(1);
        }
        return reply.json;
    };

    std::printf("medians of %d runs\n", runs);
    const Json page_args = {{"filter", Json::object()}, {"sort", "importedDesc"}, {"limit", 200}, {"offset", 0}};
    for (const auto& [name, args] : {std::pair<const char*, Json>{"tags_list", Json::object()},
                                     std::pair<const char*, Json>{"items_page", page_args}}) {
        const std::string packed = call(name, args, true);
        const std::string plain = call(name, args, false);
        const double through = timed(runs, [&] { call(name, args, true); });
        const double through_plain = timed(runs, [&] { call(name, args, false); });
        std::printf("%-10s packed  %6.2f ms (%zu KB)   plain %6.2f ms (%zu KB)\n", name, through, packed.size() / 1024,
                    through_plain, plain.size() / 1024);
    }

    // tags_list's steps alone.
    std::vector<TagWithCount> tags;
    const double sql = timed(runs, [&] {
        tags = must(with_connection(lib.db, [](Connection& c) { return list_tags_with_counts(c); }));
    });
    Json value;
    const double build = timed(runs, [&] { value = tags_with_counts_json(tags); });
    const double pack = timed(runs, [&] { (void)dump_packed(value); });
    const double dump = timed(runs, [&] { (void)value.dump(); });
    std::printf("tags_list steps: SQL %.2f ms (%zu rows)  JSON value %.2f ms  packed text %.2f ms  plain text %.2f ms\n",
                sql, tags.size(), build, pack, dump);
    return 0;
}
