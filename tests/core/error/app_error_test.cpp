/*
 * Checks that each AppError factory gives its code and a message with the kind's prefix, while
 * invalid_input, library and changed_outside carry the text unchanged. Serialization must emit
 * exactly code and then message. OS errors must read as the C-locale text followed by the errno
 * number. The helpers half, quarter and check_even exist only to drive TAM_ASSIGN and TAM_TRY,
 * which must return the first failing Result from the enclosing function.
 */
#include "error/app_error.h"
#include "error/result.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tamsorel {
namespace {

TEST(AppError, CodesAndMessages) {
    struct Case {
        AppError error;
        const char* code;
        const char* message;
    } cases[] = {
        {AppError::io("disk gone"), "io", "I/O エラー: disk gone"},
        {AppError::db("Query returned no rows"), "db", "データベースエラー: Query returned no rows"},
        {AppError::json("expected value at line 1 column 1"), "json",
         "設定の読み書きに失敗しました: expected value at line 1 column 1"},
        {AppError::invalid_input("名前を入力してください"), "invalid_input", "名前を入力してください"},
        {AppError::no_library_open(), "no_library_open", "ライブラリが開かれていません"},
        {AppError::library(""), "library", ""},
        {AppError::changed_outside("ファイルが他のプログラムで変更されています"), "changed_outside",
         "ファイルが他のプログラムで変更されています"},
        {AppError::invalid_input(""), "invalid_input", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(app_error_message(c.error), c.message);
        // "code" comes first, then "message", and nothing else.
        EXPECT_EQ(serialize_app_error(c.error).dump(),
                  std::string("{\"code\":\"") + c.code + "\",\"message\":" + nlohmann::json(c.message).dump() + "}");
    }
}

TEST(AppError, OsErrorsUseTheCLocaleTextAndTheCode) {
    // The errno overload and the std::error_code overload produce the same format.
    EXPECT_EQ(AppError::io_errno(ENOENT).message(), "I/O エラー: No such file or directory (os error 2)");
    EXPECT_EQ(AppError::io(std::make_error_code(std::errc::permission_denied)).message(),
              "I/O エラー: Permission denied (os error 13)");
}

Result<int> half(int v) {
    // v % 2 is non-zero for negative odd numbers too, since -3 % 2 is -1, so those fail as well.
    if (v % 2) return AppError::invalid_input("odd");
    return v / 2;
}

Result<int> quarter(int v) {
    // On an error, TAM_ASSIGN returns it from quarter at once. For quarter(6), half(6) gives 3,
    // then half(3) fails with "odd", and that error is what quarter returns.
    TAM_ASSIGN(int h, half(v));
    TAM_ASSIGN(int q, half(h));
    return q;
}

Status check_even(int v) {
    // TAM_TRY discards the value and only passes an error on to the caller.
    TAM_TRY(half(v));
    return {};
}

TEST(Result, PropagatesTheFirstError) {
    EXPECT_EQ(quarter(8).value(), 2);
    ASSERT_FALSE(quarter(6).ok());
    EXPECT_EQ(quarter(6).error().text(), "odd");
    EXPECT_TRUE(check_even(4).ok());
    EXPECT_FALSE(check_even(3).ok());
}

}  // namespace
}  // namespace tamsorel
