#pragma once
// For the repository's own statements only: the select list of every statement whose rows
// become Items (read with read_item_row). The table name is on each column, so it also serves
// in joins. A macro, so that it joins string literals into one statement text.

#define TAM_ITEM_COLUMNS                                                                \
    "items.id, items.display_name, items.file_name, items.ext, items.kind, items.size, " \
    "items.excerpt, items.width, items.height, items.latitude, items.longitude, "       \
    "items.trashed_at, items.imported_at, items.modified_at, items.created_at"
