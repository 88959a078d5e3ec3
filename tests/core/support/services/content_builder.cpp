/*
 * Puts tags and notes into a test library through the tag and note services, turning any service
 * error into a failed expectation.
 */
#include "content_builder.h"

#include "services/note_service.h"
#include "services/tag_service.h"

#include <gtest/gtest.h>

namespace tamsorel::testing {

Tag add_tag(Library& library, std::string_view name) {
    auto tag = get_or_create_tag(library, name);
    EXPECT_TRUE(tag.ok()) << (tag.ok() ? "" : tag.error().message());
    // On failure the caller gets a default Tag.
    return tag.ok() ? *tag : Tag{};
}

void tag_items(Library& library, const std::vector<std::string>& item_ids, const std::vector<std::string>& tag_ids) {
    Status st = add_tags_to_items(library, item_ids, tag_ids);
    EXPECT_TRUE(st.ok()) << st.error().message();
}

Item add_note(Library& library, std::string_view title, std::string_view content) {
    auto note = create_note(library, title, {});
    EXPECT_TRUE(note.ok()) << (note.ok() ? "" : note.error().message());
    if (!note.ok()) return Item{};
    // Empty content leaves the note as create_note made it, with no write.
    if (!content.empty()) {
        Status st = write_note(library, note->id, content);
        EXPECT_TRUE(st.ok()) << st.error().message();
    }
    return *note;
}

}  // namespace tamsorel::testing
