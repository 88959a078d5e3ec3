#pragma once
// One blocking HTTP(S) GET of a resource into memory, with a limit on the wait for the response
// head, another on the reading of the body, and a size limit on the body as decoded.

#include "error/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsorel::import {

inline constexpr const char* kUrlSchemeRefused = "http(s) の URL を指定してください";
inline constexpr const char* kDownloadTooLarge = "100MB を超えるファイルは URL 取り込みできません";

struct DownloadLimits {
    std::chrono::milliseconds head_timeout{60'000};  // from the request to the final response head
    std::chrono::milliseconds body_timeout{60'000};  // from the head to the end of the body
    uint64_t max_bytes = 104'857'600;                // announced length, and the body once decoded
    int max_redirects = 10;
    // Once this is set (the program ends), the transfer stops within about a second, whatever
    // it waits for; none: only the limits end it.
    const std::atomic<bool>* cancel = nullptr;
};

struct DownloadedFile {
    std::string file_name;  // from the URL text (and the media type); not yet cleaned
    std::string bytes;
};

// True when the text begins with exactly "https://" or "http://".
bool has_http_scheme(std::string_view url);

// Downloads `url`. Redirects are followed (http and https only, up to max_redirects hops);
// a body sent gzip- or deflate-compressed is decoded, and the bytes are the decoded body, taken
// only when the compressed stream ended exactly where the body did; the only header of our own
// is the Accept-Encoding offering those encodings (no user agent).
// Errors: Library "ダウンロードに失敗しました: {}" (the cause in Japanese, then the client's
// description in parentheses: download_failure.h),
// Library "ダウンロードに失敗しました (HTTP n)", InvalidInput kDownloadTooLarge,
// Library "ダウンロードに失敗しました: {kCauseCancelled}" once `limits.cancel` was set,
// Library "HTTP クライアントの初期化に失敗: {}".
Result<DownloadedFile> download_url(std::string_view url, const DownloadLimits& limits = {});

}  // namespace tamsorel::import
