#pragma once
// The fixture of the service tests: one new library, bare (no App, no dispatcher), as the
// services see it when a command, the import or the migration tool calls them. Items go in with
// the library builder; the service under test does the rest.

#include "error/result.h"
#include "library/library.h"

#include "content_builder.h"
#include "library_builder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tamsorel::testing {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "テスト.tamsorel";
        lib = create_test_library(root);
        ASSERT_TRUE(lib);
    }

    Library& library() { return *lib; }
    std::filesystem::path files_dir(const std::string& id) const { return root / "files" / id; }
    std::filesystem::path trash_dir(const std::string& id) const { return root / "trash" / id; }
    std::filesystem::path thumb(const std::string& id) const { return root / "thumbs" / (id + ".webp"); }

    TempDir dir;
    std::filesystem::path root;
    std::unique_ptr<Library> lib;
};

// The error of a call that must fail, after checking that it failed with `kind`; an empty error
// (and a failed test) when it succeeded.
template <class T>
AppError failure(const Result<T>& r, ErrorKind kind) {
    EXPECT_FALSE(r.ok());
    if (r.ok()) return AppError(kind, "");
    EXPECT_EQ(r.error().kind(), kind) << r.error().message();
    return r.error();
}

// The user message of a call refused as invalid input.
template <class T>
std::string refused(const Result<T>& r) {
    return failure(r, ErrorKind::InvalidInput).message();
}

// The value of a call that must succeed (a failed test shows its message).
template <class T>
T ok_value(Result<T> r) {
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(r).value() : T{};
}

inline void expect_ok(const Status& st) { EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message()); }

}  // namespace tamsorel::testing
