// The window-state file: what is written, what is read back, and that a damaged file or a failed
// write never costs the records already there.

#include "window_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tamsorel::shell;

namespace {

class WindowStateTest : public ::testing::Test {
protected:
    // The config folder is not created here, so the first save must create it itself.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "window-state-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        file_ = dir_ / "config" / kWindowStateFile;
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& text) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << text;
    }

    fs::path dir_, file_;
};

TEST_F(WindowStateTest, WritesOneRecordPerLabelWithTheTenFieldsAndReadsThemBack) {
    // Aggregate fields run width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
    // fullscreen, as the checks below read them back.
    WindowState s{1000, 700, 10, 20, 5, 6, true, true, true, false};
    ASSERT_TRUE(save_window_states(file_, {{"main", s}}).ok());
    const std::string text = read(file_);
    const char* keys[] = {"\"width\"", "\"height\"", "\"x\"", "\"y\"", "\"prev_x\"", "\"prev_y\"",
                          "\"maximized\"", "\"visible\"", "\"decorated\"", "\"fullscreen\""};
    size_t at = 0;
    // Each search starts at the previous key's position, so the keys must appear in this order.
    for (const char* key : keys) {
        size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    // A successful write must leave no temporary file beside the saved one.
    EXPECT_FALSE(fs::exists(fs::path(file_.string() + ".tmp")));

    const WindowStates back = load_window_states(file_);
    ASSERT_EQ(back.count("main"), 1u);
    const WindowState& b = back.at("main");
    EXPECT_EQ(b.width, 1000);
    EXPECT_EQ(b.height, 700);
    EXPECT_EQ(b.x, 10);
    EXPECT_EQ(b.prev_y, 6);
    EXPECT_TRUE(b.maximized);
    EXPECT_FALSE(b.fullscreen);
}

TEST_F(WindowStateTest, DamagedOrUnusableContentReadsAsNoSavedState) {
    // Empty, truncated, non-object, zero-width and non-numeric-width content each read as an empty
    // map, and so does a missing file.
    for (const std::string& text : {std::string(""), std::string("{\"main\": {\"width\": 12"), std::string("[1,2]"),
                                   std::string("{\"main\": {\"width\": 0, \"height\": 600}}"),
                                   std::string("{\"main\": {\"width\": \"wide\", \"height\": 600}}")}) {
        write(text);
        EXPECT_TRUE(load_window_states(file_).empty()) << text;
    }
    fs::remove(file_);
    EXPECT_TRUE(load_window_states(file_).empty());
}

TEST_F(WindowStateTest, AFailedWriteLeavesTheOldFileWhole) {
    ASSERT_TRUE(save_window_states(file_, {{"main", WindowState{900, 600}}}).ok());
    const std::string before = read(file_);
    // The temporary file cannot be made (a folder holds its name), even for root.
    fs::create_directory(file_.string() + ".tmp");
    EXPECT_FALSE(save_window_states(file_, {{"main", WindowState{1100, 700}}}).ok());
    // The old content, with its width of 900, survives the failed save.
    EXPECT_EQ(read(file_), before);
    EXPECT_EQ(load_window_states(file_).at("main").width, 900);
}

}  // namespace
