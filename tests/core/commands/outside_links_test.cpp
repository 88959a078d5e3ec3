// A library shared with someone else (a synced or network folder) whose item folders, stored
// files or thumbnails were replaced by links to a private folder holding files of the same
// names, so the database's names match, or whose item folders have the private ones mounted on
// them: every command that touches a stored file errs or passes over, and the private folder
// stays byte for byte and entry for entry as it was. Nothing of it is indexed, copied out, drawn
// into a thumbnail or handed to another program.

#include "open_library_test.h"
#include "util/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/mount.h>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

enum class LinkAt { ItemFolder, StoredFile, Thumbnail, MountedFolder };

std::string row_name(const ::testing::TestParamInfo<LinkAt>& info) {
    switch (info.param) {
    case LinkAt::ItemFolder: return "ItemFolder";
    case LinkAt::StoredFile: return "StoredFile";
    case LinkAt::Thumbnail: return "Thumbnail";
    case LinkAt::MountedFolder: return "MountedFolder";
    }
    return "?";
}

// A one-page PDF with a filled box, enough for the renderer to draw.
std::string small_pdf() {
    const std::string content = "0 0 1 rg 0 0 300 200 re f";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string out = "%PDF-1.4\n";
    std::string xref = "xref\n0 5\n0000000000 65535 f \n";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
        xref += line;
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t at = out.size();
    return out + xref + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// Every entry below a folder, links not followed: "L <target>", "D" or the file's bytes.
std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_symlink()) {
            out[rel] = "L " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "D";
        } else {
            out[rel] = "F " + read_file(it->path());
        }
    }
    return out;
}

class OutsideLinksTest : public OpenLibraryTest, public ::testing::WithParamInterface<LinkAt> {
protected:
    void SetUp() override {
        OpenLibraryTest::SetUp();
        // Stored now, as an import would: the refresh after the reopen compares these times with
        // the linked files' own.
        const int64_t now = now_unix_seconds();
        diary = add_item(library(), {.file_name = "diary.md", .kind = ItemKind::Note, .content = "mine",
                                     .imported_at = now, .modified_at = now, .created_at = now});
        doc = add_item(library(), {.file_name = "doc.txt", .content = "my own words",
                                   .imported_at = now, .modified_at = now, .created_at = now});
        pic = add_item(library(), {.file_name = "pic.jpg", .content = jpeg(16, 12, "Mine"),
                                   .imported_at = now, .modified_at = now, .created_at = now});
        pdf = add_item(library(), {.file_name = "paper.pdf", .content = small_pdf(),
                                   .imported_at = now, .modified_at = now, .created_at = now});

        // The private folder: one folder per item id with a file of the item's name in it, and a
        // thumbnail of the same name as the library's.
        write_file(outside / diary.id / "diary.md", "private diary");
        write_file(outside / doc.id / "doc.txt", "private words");
        write_file(outside / pic.id / "pic.jpg", jpeg(30, 60, "Secret"));
        write_file(outside / pdf.id / "paper.pdf", small_pdf());
        for (const Item* it : {&pic, &pdf}) write_file(outside / (it->id + ".webp"), "private thumbnail");
        before = listing(outside.path());

        for (const Item* it : all()) {
            switch (GetParam()) {
            case LinkAt::ItemFolder:
                fs::remove_all(files_dir(it->id));
                fs::create_directory_symlink(outside / it->id, files_dir(it->id));
                break;
            case LinkAt::StoredFile:
                fs::remove(files_dir(it->id) / it->file_name);
                fs::create_symlink(outside / it->id / it->file_name, files_dir(it->id) / it->file_name);
                break;
            case LinkAt::Thumbnail:
                if (it == &pic || it == &pdf) fs::create_symlink(outside / (it->id + ".webp"), thumb(it->id));
                break;
            case LinkAt::MountedFolder:
                fs::remove_all(files_dir(it->id));
                fs::create_directory(files_dir(it->id));
                if (::mount((outside / it->id).c_str(), files_dir(it->id).c_str(), nullptr, MS_BIND, nullptr) != 0) {
                    GTEST_SKIP() << "a bind mount needs the right to mount (root, CAP_SYS_ADMIN): "
                                 << std::strerror(errno);
                }
                mounted.push_back(files_dir(it->id));
                break;
            }
        }
    }

    // Whatever the test did, the private folders are unmounted before the temporary folders go.
    void TearDown() override {
        for (const fs::path& at : mounted) EXPECT_EQ(::umount2(at.c_str(), MNT_DETACH), 0) << at;
        mounted.clear();
        OpenLibraryTest::TearDown();
    }

    // A JPEG whose EXIF names the camera maker `make`.
    std::string jpeg(int width, int height, const std::string& make) {
        const fs::path file = h.dir / "made.jpg";
        const std::string cmd = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                                " xc:blue '" + file.string() + "' && exiftool -q -overwrite_original -Make=" + make +
                                " -Model=Cam '" + file.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::string bytes = read_file(file);
        fs::remove(file);
        return bytes;
    }

    std::vector<const Item*> all() const { return {&diary, &doc, &pic, &pdf}; }
    Json all_ids() const { return Json{diary.id, doc.id, pic.id, pdf.id}; }
    bool linked_files() const { return GetParam() != LinkAt::Thumbnail; }
    // The item folders themselves are elsewhere.
    bool folders_elsewhere() const { return GetParam() == LinkAt::ItemFolder || GetParam() == LinkAt::MountedFolder; }

    TempDir outside;
    Item diary, doc, pic, pdf;
    std::map<std::string, std::string> before;
    std::vector<fs::path> mounted;
};

TEST_P(OutsideLinksTest, NothingOutsideIsReadChangedOrServed) {
    // The list shows no thumbnail: none exists in the library, and a linked one is none.
    const Json page = ok("items_query", {{"filter", Json::object()}});
    for (const auto& row : page["items"]) EXPECT_TRUE(row["thumbPath"].is_null()) << row.dump();

    // Exported first, while every stored name is still as the database says.
    TempDir dest;
    const Json exported = ok("items_export", {{"ids", all_ids()}, {"destDir", dest.path().string()}});
    EXPECT_EQ(exported, linked_files() ? 0 : 4);
    for (const auto& [name, entry] : listing(dest.path())) {
        EXPECT_EQ(entry.find("private"), std::string::npos) << name;
        EXPECT_EQ(entry.find("Secret"), std::string::npos) << name;
    }

    const Json camera = ok("item_exif", {{"id", pic.id}});
    EXPECT_EQ(camera.dump().find("Secret"), std::string::npos) << camera.dump();

    // Notes: nothing read or written through the link. A link at the stored file's own name is
    // replaced by the saved note (in the library), never written through.
    if (linked_files()) {
        EXPECT_EQ(err("note_read", {{"id", diary.id}})["code"], "io");
    } else {
        EXPECT_EQ(ok("note_read", {{"id", diary.id}}), "mine");
    }
    const Reply saved = h.call("note_write", Json{{"id", diary.id}, {"content", "overwritten"}}.dump());
    EXPECT_EQ(saved.ok, !folders_elsewhere()) << saved.json;

    // A rename inside a linked folder is refused; a linked file is renamed as the link itself.
    const Reply renamed = h.call("item_rename", Json{{"id", doc.id}, {"name", "renamed"}}.dump());
    EXPECT_EQ(renamed.ok, !folders_elsewhere()) << renamed.json;

    // Other programs are never handed a path that leads outside.
    const std::vector<std::pair<std::string, Json>> handed = {
        {"item_open_external", {{"id", doc.id}}},
        {"item_open_with", {{"id", doc.id}, {"appPath", "/bin/true"}}},
        {"item_reveal", {{"id", pic.id}}},
    };
    for (const auto& [name, args] : handed) {
        const Reply r = h.call(name, args.dump());
        EXPECT_EQ(r.ok, !linked_files()) << name << " " << r.json;
    }
    if (linked_files()) {
        EXPECT_TRUE(h.host.opened().empty());
        EXPECT_TRUE(h.host.revealed().empty());
    }

    // Opened again (the refresh after opening hashes and reads changed files), then checked:
    // linked items count as missing, nothing of theirs is indexed or drawn, and a linked
    // thumbnail is replaced by one of the library's own file.
    close_library();
    ok("library_open", {{"path", root.string()}});
    h.wait_idle();
    const Json report = ok("library_check");
    h.wait_idle();
    std::vector<std::string> missing;
    for (const auto& m : report["missing"]) missing.push_back(m["id"]);
    if (linked_files()) {
        for (const Item* it : {&doc, &pic, &pdf}) {
            EXPECT_NE(std::find(missing.begin(), missing.end(), it->id), missing.end()) << it->file_name;
            EXPECT_FALSE(entry_exists(thumb(it->id))) << it->file_name;
        }
    } else {
        EXPECT_TRUE(missing.empty()) << report.dump();
        for (const Item* it : {&pic, &pdf}) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(thumb(it->id)))) << it->file_name;
        }
    }
    for (const char* word : {"private", "Secret"}) EXPECT_TRUE(fts_find(library(), word).empty()) << word;

    if (GetParam() == LinkAt::MountedFolder) {
        // A mount point cannot be moved: the trash fails and leaves everything where it was.
        EXPECT_EQ(err("items_trash", {{"ids", all_ids()}})["code"], "io");
        EXPECT_EQ(listing(outside.path()), before);
        return;
    }

    // Trash, restore, trash again and delete for good: links are moved and removed as links.
    ok("items_trash", {{"ids", all_ids()}});
    ok("items_restore", {{"ids", all_ids()}});
    ok("items_trash", {{"ids", all_ids()}});
    ok("items_delete_permanently", {{"ids", all_ids()}});
    for (const Item* it : all()) {
        EXPECT_FALSE(entry_exists(files_dir(it->id)));
        EXPECT_FALSE(entry_exists(trash_dir(it->id)));
        EXPECT_FALSE(entry_exists(thumb(it->id)));
    }

    EXPECT_EQ(listing(outside.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, OutsideLinksTest,
                         ::testing::Values(LinkAt::ItemFolder, LinkAt::StoredFile, LinkAt::Thumbnail,
                                           LinkAt::MountedFolder),
                         row_name);

}  // namespace
}  // namespace tamsorel::testing
