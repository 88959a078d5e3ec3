#include "import/url_download.h"

#include "import/content_decoding.h"
#include "import/download_failure.h"
#include "import/url_file_name.h"
#include "util/ascii.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

namespace tamsorel::import {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBadUrl = "URL の形式が正しくありません";

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks learn of one transfer, and why they stopped it.
struct Transfer {
    enum class Stop { None, Redirect, HttpStatus, TooLarge, TimedOut, Cancelled, UnknownEncoding, Decoding };

    CURL* curl = nullptr;
    const DownloadLimits* limits = nullptr;
    Clock::time_point head_deadline;
    Clock::time_point body_deadline;

    // The response whose head is being read (reset at every status line).
    bool saw_content_type = false;
    std::optional<std::string> content_type;
    bool saw_location = false;
    std::string location;
    std::string content_encoding;  // every Content-Encoding value, joined with ", "

    bool head_done = false;  // the final response's head has been read
    long status = 0;
    std::string body;                          // as decoded
    std::unique_ptr<ContentDecoder> decoder;   // when the final response is compressed
    ContentDecoder::Outcome decoded = ContentDecoder::Outcome::Ok;
    Stop stop = Stop::None;

    void start_response() {
        saw_content_type = false;
        content_type.reset();
        saw_location = false;
        location.clear();
        content_encoding.clear();
    }
};

// Decides on each response when its head is complete: follow a redirect, refuse a status or an
// announced length, or go on to the body.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);

    if (line.substr(0, 5) == "HTTP/") {
        t.start_response();
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return n;  // an interim response; the real one follows
        t.status = status;
        if (is_redirect_status(status) && t.saw_location) {
            t.stop = Transfer::Stop::Redirect;
            return 0;
        }
        t.head_done = true;
        t.body_deadline = Clock::now() + t.limits->body_timeout;
        if (status < 200 || status > 299) {
            t.stop = Transfer::Stop::HttpStatus;
            return 0;
        }
        // The announced length is the length as sent, compressed or not.
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0 && static_cast<uint64_t>(length) > t.limits->max_bytes) {
            t.stop = Transfer::Stop::TooLarge;
            return 0;
        }
        const EncodingChoice encoding = parse_content_encoding(t.content_encoding);
        if (!encoding.unsupported.empty()) {
            t.content_encoding = encoding.unsupported;
            t.stop = Transfer::Stop::UnknownEncoding;
            return 0;
        }
        if (encoding.encoding) t.decoder = std::make_unique<ContentDecoder>(*encoding.encoding);
        else if (length >= 0) t.body.reserve(static_cast<size_t>(length));
        return n;
    }
    if (ascii_istarts_with(line, "content-type:")) {
        if (!t.saw_content_type) {
            t.saw_content_type = true;
            std::string_view value = trim_header_blanks(line.substr(13));
            bool visible = true;
            for (char c : value) {
                auto u = static_cast<unsigned char>(c);
                if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) visible = false;
            }
            if (visible) t.content_type = std::string(value);
        }
    } else if (ascii_istarts_with(line, "content-encoding:")) {
        if (!t.content_encoding.empty()) t.content_encoding += ", ";
        t.content_encoding += trim_header_blanks(line.substr(17));
    } else if (ascii_istarts_with(line, "location:") && !t.saw_location) {
        t.saw_location = true;
        t.location = std::string(trim_header_blanks(line.substr(9)));
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t.head_done) return n;
    if (t.decoder) {
        t.decoded = t.decoder->feed(std::string_view(data, n), t.body, t.limits->max_bytes);
        if (t.decoded == ContentDecoder::Outcome::Ok) return n;
        t.stop = t.decoded == ContentDecoder::Outcome::TooLarge ? Transfer::Stop::TooLarge : Transfer::Stop::Decoding;
        return 0;
    }
    if (t.body.size() + n > t.limits->max_bytes) {
        t.stop = Transfer::Stop::TooLarge;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

// libcurl calls this at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.limits->cancel != nullptr && t.limits->cancel->load()) {
        t.stop = Transfer::Stop::Cancelled;
        return 1;
    }
    if (Clock::now() > (t.head_done ? t.body_deadline : t.head_deadline)) {
        t.stop = Transfer::Stop::TimedOut;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Why a compressed body was refused.
AppError decoding_failure(const ContentDecoder& decoder, ContentDecoder::Outcome outcome) {
    switch (outcome) {
    case ContentDecoder::Outcome::CutShort: return download_failure(kCauseCompressedCutShort);
    case ContentDecoder::Outcome::TrailingData: return download_failure(kCauseCompressedTrailing);
    case ContentDecoder::Outcome::TooLarge: return AppError::invalid_input(kDownloadTooLarge);
    case ContentDecoder::Outcome::Corrupt:
    case ContentDecoder::Outcome::Ok: break;
    }
    return download_failure(kCauseBadCompression, decoder.detail());
}

long millis_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1L : static_cast<long>(left);
}

// The URL as it goes on the wire: spaces and bytes above 0x7F after the host are
// percent-encoded (upper-case hex, as browsers send them); escapes already there stay as they are.
std::string encode_for_request(std::string_view url) {
    size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : url.find_first_of("/?#", start + 3);
    if (start == std::string_view::npos) return std::string(url);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(url.substr(0, start));
    for (char ch : url.substr(start)) {
        auto b = static_cast<unsigned char>(ch);
        if (b == ' ' || b >= 0x80) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// The absolute address a Location value points to, read against the address that sent it.
Result<std::string> resolve_redirect(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    if (!u) return download_failure(transfer_failure_cause(CURLE_OUT_OF_MEMORY, 0));
    if (CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); uc != CURLUE_OK) {
        return download_failure(kBadUrl, curl_url_strerror(uc));
    }
    if (CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, encode_for_request(location).c_str(), 0);
        uc != CURLUE_OK) {
        return download_failure(kBadUrl, curl_url_strerror(uc));
    }
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) {
        return download_failure(kBadUrl, "URL using bad/illegal format or missing URL");
    }
    std::string resolved(out);
    curl_free(out);
    return resolved;
}

}  // namespace

bool has_http_scheme(std::string_view url) {
    return url.substr(0, 8) == "https://" || url.substr(0, 7) == "http://";
}

Result<DownloadedFile> download_url(std::string_view url, const DownloadLimits& limits) {
    // libcurl reads C strings: a NUL would fetch a shorter URL than the one given.
    for (char c : url) {
        if (static_cast<unsigned char>(c) < 0x20) return download_failure("URL に制御文字が含まれています");
    }
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return AppError::library("HTTP クライアントの初期化に失敗: curl_easy_init failed");

    // Spaces and raw UTF-8 in the text are sent percent-encoded, as a browser would.
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (!parsed) return AppError::library("HTTP クライアントの初期化に失敗: curl_url failed");
    std::string first = encode_for_request(url);
    if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, first.c_str(), 0); uc != CURLUE_OK) {
        return download_failure(kBadUrl, curl_url_strerror(uc));
    }
    char* encoded = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &encoded, 0) != CURLUE_OK || !encoded) {
        return download_failure(kBadUrl, "URL using bad/illegal format or missing URL");
    }
    std::string current(encoded);
    curl_free(encoded);

    Transfer t;
    t.curl = curl.get();
    t.limits = &limits;
    t.head_deadline = Clock::now() + limits.head_timeout;

    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, so the status is the final one's
    // gzip and deflate are offered, and the body is stored as decoded: a picture sent
    // gzip-compressed is stored as the picture. libcurl passes the bytes on as sent and they are
    // decoded here (content_decoding.h), which knows whether the stream ended where the body
    // did. The size limit applies to the decoded bytes, so a small compressed body cannot unpack
    // into more than it allows.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    for (int hop = 0;; ++hop) {
        t.start_response();
        t.head_done = false;
        t.status = 0;
        t.body.clear();
        t.decoder.reset();
        t.decoded = ContentDecoder::Outcome::Ok;
        t.stop = Transfer::Stop::None;
        errbuf[0] = '\0';
        curl_easy_setopt(c, CURLOPT_URL, current.c_str());
        // libcurl's own limits back up the checks of the progress callback.
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, millis_until(t.head_deadline));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, millis_until(t.head_deadline + limits.body_timeout));

        CURLcode rc = curl_easy_perform(c);
        switch (t.stop) {
        case Transfer::Stop::TooLarge: return AppError::invalid_input(kDownloadTooLarge);
        case Transfer::Stop::HttpStatus:
            return AppError::library("ダウンロードに失敗しました (HTTP " + std::to_string(t.status) + ")");
        case Transfer::Stop::TimedOut: return download_failure(kCauseTimedOut, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        case Transfer::Stop::Cancelled: return download_failure(kCauseCancelled);
        case Transfer::Stop::UnknownEncoding: return download_failure(kCauseUnsupportedEncoding, t.content_encoding);
        case Transfer::Stop::Decoding: return decoding_failure(*t.decoder, t.decoded);
        case Transfer::Stop::Redirect: {
            if (hop >= limits.max_redirects) {
                return download_failure(transfer_failure_cause(CURLE_TOO_MANY_REDIRECTS, 0),
                                        curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
            }
            TAM_ASSIGN(current, resolve_redirect(current, t.location));
            continue;
        }
        case Transfer::Stop::None: break;
        }
        if (rc != CURLE_OK) {
            long os_errno = 0;
            curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
            return download_failure(transfer_failure_cause(rc, os_errno), errbuf[0] ? errbuf : curl_easy_strerror(rc));
        }
        if (!t.head_done) return download_failure(transfer_failure_cause(CURLE_GOT_NOTHING, 0));
        if (t.decoder) {
            if (const auto end = t.decoder->finish(); end != ContentDecoder::Outcome::Ok) {
                return decoding_failure(*t.decoder, end);
            }
        }

        DownloadedFile out;
        std::optional<std::string_view> type;
        if (t.content_type) type = *t.content_type;
        out.file_name = url_file_name(url, type);
        out.bytes = std::move(t.body);
        return out;
    }
}

}  // namespace tamsorel::import
