/*
 * Test-side wrappers that reach the harness's open library. Each helper holds
 * h.state.library_mutex (read_item goes through with_library instead) while it hands the Library
 * to the library_builder helper of the same name, so every call needs a library already open in
 * the harness.
 */
#include "library_fixture.h"

#include "library/paths.h"
#include "library/text_helpers.h"
#include "repository/item_repository.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>

namespace tamsorel::testing {
namespace fs = std::filesystem;

StoredItem add_item(CommandHarness& h, const std::string& file_name, const std::string& content, ItemKind kind,
                    bool trashed) {
    std::lock_guard lock(h.state.library_mutex);
    Library& library = *h.state.library;
    ItemSpec spec;
    spec.file_name = file_name;
    spec.content = content;
    spec.kind = kind;
    // Both stamps come from the clock at the moment of the call.
    spec.imported_at = now_unix_seconds();
    if (trashed) spec.trashed_at = now_unix_seconds();
    const Item item = testing::add_item(library, spec);
    // The trashed flag is passed on so the returned path points under trash/ rather than files/.
    return {item.id, *item_file_path(library.root, item.id, trashed, file_name)};
}

std::optional<Item> read_item(CommandHarness& h, const std::string& id) {
    auto r = with_library(h.state, [&](Library& library) {
        return with_connection(library.db, [&](Connection& conn) { return get_item(conn, id); });
    });
    // A failed lookup fails the test here and is returned as nullopt, the same as a missing row.
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
}

std::vector<std::string> fts_find(CommandHarness& h, const std::string& phrase) {
    std::lock_guard lock(h.state.library_mutex);
    return testing::fts_find(*h.state.library, phrase);
}

void exec_sql(CommandHarness& h, const std::string& sql) {
    std::lock_guard lock(h.state.library_mutex);
    run_sql(*h.state.library, sql);
}

int64_t count_rows(CommandHarness& h, const std::string& sql) {
    std::lock_guard lock(h.state.library_mutex);
    return count_rows(*h.state.library, sql);
}

}  // namespace tamsorel::testing
