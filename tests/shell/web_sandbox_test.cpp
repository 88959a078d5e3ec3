// The web sandbox at start: turned off only for root, and only when the user has made no choice.

#include "web_sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

using namespace tamsorel::shell;

namespace {

// Only root with the variable unset or empty turns the sandbox off. Any non-empty value, even "0",
// counts as the user's choice and is left alone.
TEST(WebSandbox, TurnedOffOnlyForRootWithoutAChoiceOfTheUser) {
    struct Case {
        bool root;
        const char* value;  // nullptr: unset
        bool disabled;
    };
    for (const Case c : {Case{true, nullptr, true}, Case{true, "", true}, Case{true, "1", false},
                         Case{true, "0", false}, Case{false, nullptr, false}, Case{false, "", false},
                         Case{false, "1", false}}) {
        EXPECT_EQ(web_sandbox_must_be_disabled(c.root, c.value), c.disabled)
            << "root " << c.root << ", value " << (c.value ? c.value : "(unset)");
    }
}

// Keeps the variable as the test found it.
class WebSandboxVariable : public ::testing::Test {
protected:
    // Saves the variable before each test so that TearDown can restore it, or unset it if it was
    // absent, leaving the process environment as later tests expect.
    void SetUp() override {
        if (const char* v = std::getenv(kDisableSandboxVariable)) saved_ = v;
    }
    void TearDown() override {
        if (saved_) ::setenv(kDisableSandboxVariable, saved_->c_str(), 1);
        else ::unsetenv(kDisableSandboxVariable);
    }
    static std::optional<std::string> value() {
        const char* v = std::getenv(kDisableSandboxVariable);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }

private:
    std::optional<std::string> saved_;
};

// The branch follows the real effective user. As root the variable is set to "1" and the notice
// names it; otherwise nothing is set and the notice is empty.
TEST_F(WebSandboxVariable, UnsetVariableIsSetAndReportedOnlyWhenRunAsRoot) {
    ::unsetenv(kDisableSandboxVariable);
    const std::string notice = disable_web_sandbox_when_root();
    if (::geteuid() == 0) {
        EXPECT_EQ(value(), "1");
        EXPECT_NE(notice.find("サンドボックスを無効"), std::string::npos) << notice;
        EXPECT_NE(notice.find(kDisableSandboxVariable), std::string::npos) << notice;
    } else {
        EXPECT_EQ(value(), std::nullopt);
        EXPECT_EQ(notice, "");
    }
}

TEST_F(WebSandboxVariable, ValueTheUserChoseIsKeptWithoutANotice) {
    ::setenv(kDisableSandboxVariable, "0", 1);
    EXPECT_EQ(disable_web_sandbox_when_root(), "");
    EXPECT_EQ(value(), "0");
}

}  // namespace
