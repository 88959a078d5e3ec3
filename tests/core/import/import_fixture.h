#pragma once
// The import tests' fixture: a new library and a folder of source files beside it.

#include "library_builder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace tamsorel::testing {

class ImportFixture : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path src = dir / "src";
    std::unique_ptr<Library> lib;
    void SetUp() override {
        std::filesystem::create_directories(src);
        lib = create_test_library(dir / "lib.tamsorel");
        ASSERT_TRUE(lib);
    }
    std::filesystem::path stored(const Item& item) { return lib->root / "files" / item.id / item.file_name; }
};

}  // namespace tamsorel::testing
