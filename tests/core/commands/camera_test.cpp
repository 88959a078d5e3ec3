// The camera name of a photo, read from its stored file.

#include "open_library_test.h"

#include <cstdlib>

namespace tamsorel::testing {
namespace {

using CameraTest = OpenLibraryTest;

// A small JPEG with the given Make and Model (empty: tag not written), made with Debian's tools.
std::string jpeg_with_camera(const TempDir& dir, const std::string& make, const std::string& model) {
    // convert draws an 8x8 blue image at the path, so every case starts from a real JPEG whether
    // or not any tag is added.
    auto path = dir / "photo.jpg";
    std::string cmd = "convert -size 8x8 xc:blue '" + path.string() + "'";
    // With both values empty no exiftool step is appended, so the file carries no Make or Model
    // tag at all; the last case relies on this to get a null camera.
    if (!make.empty() || !model.empty()) {
        cmd += " && exiftool -q -overwrite_original";
        if (!make.empty()) cmd += " '-Make=" + make + "'";
        if (!model.empty()) cmd += " '-Model=" + model + "'";
        cmd += " '" + path.string() + "'";
    }
    // The command text goes into the failure message, but the file is still read and returned so
    // the case goes on to run.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(path);
}

TEST_F(CameraTest, MakeAndModelCombineUnlessTheModelNamesTheMake) {
    struct Case {
        std::string make, model;
        Json camera;
    };
    // The Model is shown alone when it starts with the Make ("Canon EOS R5"), and otherwise the
    // two are joined with a space: "NIKON D750" does not start with "NIKON CORPORATION", so both
    // appear. With one value only that value is shown, and with neither the camera is null.
    const std::vector<Case> cases = {
        {"Canon", "Canon EOS R5", "Canon EOS R5"},
        {"Apple", "iPhone 12", "Apple iPhone 12"},
        {"NIKON CORPORATION", "NIKON D750", "NIKON CORPORATION NIKON D750"},
        {"FUJIFILM", "", "FUJIFILM"},
        {"", "X100V", "X100V"},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, so every photo.jpg is written fresh and none inherits
        // tags from an earlier case.
        TempDir dir;
        Item photo =
            add_item(library(), {.file_name = "photo.jpg", .content = jpeg_with_camera(dir, c.make, c.model)});
        Json reply = ok("item_exif", {{"id", photo.id}});
        // Comparing the dumped text checks that the reply is exactly one key, camera, with nothing
        // else beside it.
        EXPECT_EQ(reply.dump(), Json({{"camera", c.camera}}).dump()) << c.make << " / " << c.model;
    }
}

TEST_F(CameraTest, FilesWithoutExifAndMissingFilesGiveNull) {
    Item txt = add_item(library(), {.file_name = "notes.txt", .content = "plain text"});
    Item pdf = add_item(library(), {.file_name = "doc.pdf", .content = "%PDF-1.4 not really"});
    Item gone = add_item(library(), {.file_name = "gone.jpg", .content = "x"});
    // The row stays while its stored file is removed, so item_exif must cope with a missing file.
    std::filesystem::remove(files_dir(gone.id) / "gone.jpg");
    for (const Item& it : {txt, pdf, gone}) {
        EXPECT_EQ(ok("item_exif", {{"id", it.id}}).dump(), R"({"camera":null})") << it.file_name;
    }
    // An id with no row is an error rather than a null camera.
    EXPECT_EQ(err("item_exif", {{"id", "nope"}})["message"], "アイテムが見つかりません: nope");
}

TEST_F(CameraTest, TrashedPhotoIsReadFromTheTrash) {
    TempDir dir;
    Item photo =
        add_item(library(), {.file_name = "photo.jpg", .content = jpeg_with_camera(dir, "Canon", "Canon EOS R5")});
    // Trashing moves the stored file, and item_exif still finds it there.
    ok("items_trash", {{"ids", {photo.id}}});
    EXPECT_EQ(ok("item_exif", {{"id", photo.id}})["camera"], "Canon EOS R5");
}

}  // namespace
}  // namespace tamsorel::testing
