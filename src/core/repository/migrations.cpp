/*
 * Creates the library database's schema and records its version in the meta table. migrate makes
 * sure meta exists, reads the stored schema_version text through parse_schema_version, and refuses
 * versions above CURRENT_SCHEMA_VERSION or below 0. It then runs one step per version up to the
 * current one, and each step commits in one transaction with the write of its new version.
 * run_step holds the steps; the only one, from version 0, runs the SCHEMA_V1 script.
 */
#include "repository/migrations.h"

#include "repository/database.h"
#include "util/concat.h"

#include <charconv>

namespace tamsorel {

// Run whole as one script by run_step. kept_indexes.cpp drops and recreates idx_items_imported and
// idx_items_created with more columns under the same names, because their stored text here differs
// from the text it makes.
const std::string_view SCHEMA_V1 = R"sql(
-- One row per stored file (an imported file or a note).
CREATE TABLE items (
    id           TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    file_name    TEXT NOT NULL,
    ext          TEXT NOT NULL DEFAULT '',
    kind         TEXT NOT NULL,
    size         INTEGER NOT NULL,
    content_hash TEXT NOT NULL,
    memo         TEXT NOT NULL DEFAULT '',
    excerpt      TEXT,
    width        INTEGER,
    height       INTEGER,
    latitude     REAL,
    longitude    REAL,
    trashed_at   INTEGER,
    imported_at  INTEGER NOT NULL,
    modified_at  INTEGER NOT NULL,
    created_at   INTEGER NOT NULL
);
-- The lists show items outside the trash, so these indexes cover only those.
CREATE INDEX idx_items_kind ON items(kind) WHERE trashed_at IS NULL;
CREATE INDEX idx_items_imported ON items(imported_at) WHERE trashed_at IS NULL;
CREATE INDEX idx_items_created ON items(created_at) WHERE trashed_at IS NULL;
-- The duplicate test looks at every item, trashed ones too.
CREATE INDEX idx_items_hash ON items(content_hash);

-- One level of groups; the colour is the group's and its tags inherit it.
CREATE TABLE tag_groups (
    id         TEXT PRIMARY KEY,
    name       TEXT NOT NULL UNIQUE,
    color      TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE tags (
    id           TEXT PRIMARY KEY,
    name         TEXT NOT NULL UNIQUE COLLATE NOCASE,
    group_id     TEXT REFERENCES tag_groups(id) ON DELETE SET NULL,
    sort_order   INTEGER NOT NULL DEFAULT 0,
    created_at   INTEGER NOT NULL,
    -- Orders completion candidates by most recent use.
    last_used_at INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE item_tags (
    item_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    tag_id  TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (item_id, tag_id)
);
CREATE INDEX idx_item_tags_tag ON item_tags(tag_id);

-- Directed links: from_id links to to_id.
CREATE TABLE item_links (
    from_id    TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    to_id      TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (from_id, to_id)
);
CREATE INDEX idx_item_links_to ON item_links(to_id);

-- Saved searches; query is the JSON text of an item filter.
CREATE TABLE smart_filters (
    id         TEXT PRIMARY KEY,
    name       TEXT NOT NULL UNIQUE COLLATE NOCASE,
    query      TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);

-- Contentless: the stored file is the master copy of the text; rows are deleted by rowid.
CREATE VIRTUAL TABLE items_fts USING fts5(
    display_name, file_name, memo, body,
    content='', contentless_delete=1, tokenize='trigram'
);

-- Ties each full-text rowid to its item.
CREATE TABLE items_fts_map (
    rowid   INTEGER PRIMARY KEY,
    item_id TEXT NOT NULL UNIQUE REFERENCES items(id) ON DELETE CASCADE
);
)sql";

// Examples: "+7" gives 7 and "-12" gives -12. "", "-", " 1" and "1.0" give 0.
// "99999999999999999999" also gives 0, because from_chars reports it out of range.
int64_t parse_schema_version(std::string_view text) {
    if (text.empty()) return 0;
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off and only "-" is put back, since std::from_chars does not accept a
    // leading "+".
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
    }
    // Parse with the sign so that the most negative value fits.
    const std::string signed_text = concat(negative ? "-" : "", digits);
    int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
    if (ec != std::errc() || ptr != signed_text.data() + signed_text.size()) return 0;
    return v;
}

namespace {

constexpr std::string_view kStoreVersionSql =
    "INSERT INTO meta(key, value) VALUES ('schema_version', ?1)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Maps a starting version to its step: 0 runs SCHEMA_V1, and any other version returns a Library
// error.
Status run_step(Connection& conn, int64_t from_version) {
    if (from_version == 0) return conn.execute_script(SCHEMA_V1);
    return AppError::library("unknown schema version " + std::to_string(from_version));
}

}  // namespace

Status migrate(Connection& conn) {
    TAM_TRY(conn.execute(kCreateMetaSql));
    TAM_ASSIGN(std::optional<std::string> stored,
               conn.query_optional<std::string>("SELECT value FROM meta WHERE key = 'schema_version'",
                                                [](const Row& r) { return r.text(0); }));
    // No schema_version row means a new library: version 0, so the loop below creates the whole
    // schema.
    int64_t version = stored ? parse_schema_version(*stored) : 0;
    // Checked before any step runs, so a library from a newer program is left as it is, apart from
    // the meta table created above with IF NOT EXISTS.
    if (version > CURRENT_SCHEMA_VERSION) {
        return AppError::library("このライブラリはより新しいバージョンの Tamsorel で作成されています (schema v" +
                                 std::to_string(version) + " > 対応 v" + std::to_string(CURRENT_SCHEMA_VERSION) + ")");
    }
    if (version < 0) return AppError::library("unknown schema version " + std::to_string(version));
    // For a new library, version 0 enters once: run_step(0) creates the tables, "1" is stored, the
    // commit lands and version becomes 1. A library already at 1 skips the loop, and nothing more
    // is written.
    while (version < CURRENT_SCHEMA_VERSION) {
        // Each step and its version row commit together: a crash or a full disk half-way must
        // not leave tables without a version, which no later open could repair.
        TAM_TRY(conn.execute("BEGIN DEFERRED"));
        Status st = run_step(conn, version);
        if (st.ok()) {
            const std::string next = std::to_string(version + 1);
            auto r = conn.execute(kStoreVersionSql, next);
            if (!r.ok()) st = std::move(r).error();
        }
        if (st.ok()) st = db_detail::commit_or_rollback(conn);
        // On any failure the transaction is rolled back and the error returned, so the stored
        // version stays that of the last committed step.
        if (!st.ok()) {
            db_detail::rollback_quietly(conn);
            return st;
        }
        ++version;
    }
    return {};
}

}  // namespace tamsorel
