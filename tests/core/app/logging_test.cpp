// The log file's size rules and the line format.

#include "app/logging.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

namespace tamsorel {
namespace {

using testing::read_file;
using testing::write_file;

// Each test logs into a fresh temporary folder; TearDown shuts the logger so the next init starts
// anew.
class LogFile : public ::testing::Test {
protected:
    void TearDown() override { log::shutdown(); }
    testing::TempDir dir;
    std::filesystem::path file = dir / "Tamsorel.log";
    // ASSERT inside a helper returns only from start, not from the test.
    void start() { ASSERT_TRUE(log::init({false, file})); }
};

TEST_F(LogFile, AFileAtTheLimitIsBegunAnewAtStartButOneBelowIsKept) {
    // A file exactly at the limit is begun anew at init.
    write_file(file, std::string(log::kLogFileLimit, 'x'));
    start();
    log::info(log::kTargetLibrary, "hello");
    std::string text = read_file(file);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_NE(text.find("hello"), std::string::npos);

    // Shut down before rewriting the file so the next init sees the new size.
    log::shutdown();
    write_file(file, std::string(log::kLogFileLimit - 1, 'x'));
    start();
    EXPECT_EQ(std::filesystem::file_size(file), log::kLogFileLimit - 1);  // kept at start
    // An empty record would still pass the limit with its line head, so a new file begins.
    log::info(log::kTargetLibrary, "appended");
    EXPECT_EQ(read_file(file).find('x'), std::string::npos);
}

TEST_F(LogFile, ALineThatWouldPassTheLimitStartsANewFileHoldingIt) {
    // Ten bytes under the limit: the line with its head does not fit, so the new file holds just
    // that line.
    write_file(file, std::string(log::kLogFileLimit - 10, 'x'));
    start();
    log::warn(log::kTargetItems, "this line does not fit");
    std::string text = read_file(file);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_NE(text.find("this line does not fit"), std::string::npos);
}

TEST_F(LogFile, AnEmptyFileTakesALineLongerThanTheLimit) {
    start();
    // An empty file never turns a line away, even one longer than the limit.
    std::string big(log::kLogFileLimit + 100, 'y');
    log::info(log::kTargetApp, "{}", big);
    EXPECT_NE(read_file(file).find(big), std::string::npos);
}

TEST_F(LogFile, LinesCarryUtcDateTimeTargetAndLevelAndDebugIsDropped) {
    // Tokyo is nine hours off UTC, so a matching hour shows the line time is UTC.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    start();
    std::time_t before = std::time(nullptr);
    log::warn(log::kTargetLibrary, "実体変更の反映に失敗: {}", "x");
    log::error(log::kTargetItemService, "e");
    log::info(log::kTargetItems, "i");
    // Debug and trace sit below the level written, so neither line reaches the file.
    log::get(log::kTargetItems)->debug("debug line");
    log::get(log::kTargetItems)->trace("trace line");
    unsetenv("TZ");
    tzset();

    std::string text = read_file(file);
    std::regex line(R"(\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[tamsorel_lib::commands::library\]\[WARN\] 実体変更の反映に失敗: x\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, line)) << text;
    std::tm utc{};
    gmtime_r(&before, &utc);
    EXPECT_EQ(std::stoi(m[4]), utc.tm_hour);  // UTC, not Tokyo time
    EXPECT_NE(text.find("[tamsorel_lib::services::item_service][ERROR] e\n"), std::string::npos);
    EXPECT_NE(text.find("[tamsorel_lib::commands::items][INFO] i\n"), std::string::npos);
    EXPECT_EQ(text.find("debug line"), std::string::npos);
    EXPECT_EQ(text.find("trace line"), std::string::npos);
}

}  // namespace
}  // namespace tamsorel
