#pragma once
// What a failed download tells the user: its cause in Japanese, then the client's own words for
// the details ("ダウンロードに失敗しました: サーバーに接続を拒否されました (Failed to connect …)").

#include "error/app_error.h"

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace tamsorel::import {

// Causes that come from the body rather than from libcurl.
inline constexpr const char* kCauseTimedOut = "時間内に応答がありませんでした";
inline constexpr const char* kCauseCompressedCutShort = "圧縮されたデータが途中で切れています";
inline constexpr const char* kCauseBadCompression = "圧縮されたデータが壊れています";
inline constexpr const char* kCauseCompressedTrailing = "圧縮されたデータの後に余分なデータがあります";
inline constexpr const char* kCauseUnsupportedEncoding = "対応していない圧縮形式です";
inline constexpr const char* kCauseCancelled = "プログラムの終了のため中止しました";

// The cause of a transfer that libcurl ended with `code`; `os_errno` is the system error it saw
// while connecting (CURLINFO_OS_ERRNO), which tells a refused connection from an unreachable one.
std::string_view transfer_failure_cause(CURLcode code, long os_errno);

// Library "ダウンロードに失敗しました: {cause} ({details})"; without details, just the cause.
AppError download_failure(std::string_view cause, std::string_view details = {});

}  // namespace tamsorel::import
