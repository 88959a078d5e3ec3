/*
 * Turns a libcurl result code into a Japanese cause the user can read, and wraps a cause plus
 * optional client details into a Library AppError with a fixed lead-in.
 */
#include "import/download_failure.h"

#include "util/message_text.h"

#include <cerrno>

namespace tamsorel::import {

std::string_view transfer_failure_cause(CURLcode code, long os_errno) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "サーバーが見つかりません (ネットワークの接続と URL を確かめてください)";
    case CURLE_COULDNT_CONNECT:
        // The errno seen while connecting separates a refused connection from one that could not
        // be reached at all.
        if (os_errno == ECONNREFUSED) return "サーバーに接続を拒否されました";
        return "サーバーに接続できません (ネットワークの接続を確かめてください)";
    case CURLE_OPERATION_TIMEDOUT: return kCauseTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR: return "受信が途中で切れました";
    case CURLE_SEND_ERROR: return "送信中に接続が切れました";
    case CURLE_GOT_NOTHING: return "サーバーから応答がありませんでした";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return "サーバーの応答が正しくありません";
    // libcurl's own decoding failure gets the same cause text as a corrupt body found by this
    // program's decoder.
    case CURLE_BAD_CONTENT_ENCODING: return kCauseBadCompression;
    case CURLE_PEER_FAILED_VERIFICATION: return "サーバーの証明書を確かめられません";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_SHUTDOWN_FAILED: return "安全な接続 (TLS) を確立できません";
    case CURLE_TOO_MANY_REDIRECTS: return "リダイレクトが多すぎます";
    case CURLE_UNSUPPORTED_PROTOCOL: return "対応していない種類の URL です (http と https のみ)";
    case CURLE_URL_MALFORMAT: return "URL の形式が正しくありません";
    case CURLE_OUT_OF_MEMORY: return "メモリが足りません";
    // Any code not listed above gets a generic communication error.
    default: return "通信中にエラーが起きました";
    }
}

AppError download_failure(std::string_view cause, std::string_view details) {
    std::string why(cause);
    // Worked example: cause C with details "Failed to connect" becomes "C (Failed to connect)";
    // with empty details, only C goes into the placeholder.
    if (!details.empty()) {
        why += " (";
        why += details;
        why += ')';
    }
    return AppError::library(fill_placeholder("ダウンロードに失敗しました: {}", why));
}

}  // namespace tamsorel::import
