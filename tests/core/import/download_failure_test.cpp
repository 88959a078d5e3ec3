// What a failed download says: its cause in Japanese, libcurl's own text after it.
#include "import/download_failure.h"
#include "import/url_download.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamsorel::testing {
namespace {

// The cause depends on both the CURLcode and the OS errno. CURLE_COULDNT_CONNECT reads as a
// refusal only with ECONNREFUSED, and with ENETUNREACH or 0 it gets the generic cannot-connect
// text.
TEST(DownloadFailure, EachCurlCodeNamesItsCause) {
    struct Case {
        CURLcode code;
        long os_errno;
        const char* cause;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "サーバーが見つかりません (ネットワークの接続と URL を確かめてください)"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, "サーバーに接続を拒否されました"},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, "サーバーに接続できません (ネットワークの接続を確かめてください)"},
        {CURLE_COULDNT_CONNECT, 0, "サーバーに接続できません (ネットワークの接続を確かめてください)"},
        {CURLE_OPERATION_TIMEDOUT, 0, "時間内に応答がありませんでした"},
        {CURLE_PARTIAL_FILE, 0, "受信が途中で切れました"},
        {CURLE_RECV_ERROR, ECONNRESET, "受信が途中で切れました"},
        {CURLE_SEND_ERROR, 0, "送信中に接続が切れました"},
        {CURLE_GOT_NOTHING, 0, "サーバーから応答がありませんでした"},
        {CURLE_WEIRD_SERVER_REPLY, 0, "サーバーの応答が正しくありません"},
        {CURLE_BAD_CONTENT_ENCODING, 0, "圧縮されたデータが壊れています"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "サーバーの証明書を確かめられません"},
        {CURLE_SSL_CONNECT_ERROR, 0, "安全な接続 (TLS) を確立できません"},
        {CURLE_TOO_MANY_REDIRECTS, 0, "リダイレクトが多すぎます"},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "対応していない種類の URL です (http と https のみ)"},
        {CURLE_URL_MALFORMAT, 0, "URL の形式が正しくありません"},
        {CURLE_OUT_OF_MEMORY, 0, "メモリが足りません"},
        {CURLE_ABORTED_BY_CALLBACK, 0, "通信中にエラーが起きました"},
    };
    for (const auto& c : cases) {
        // Each failing row is labelled with libcurl's own text for its code.
        SCOPED_TRACE(curl_easy_strerror(c.code));
        EXPECT_EQ(import::transfer_failure_cause(c.code, c.os_errno), c.cause);
    }
    // Details are appended in parentheses after the cause and left out when none are given. Either
    // way the error is of kind Library.
    EXPECT_EQ(import::download_failure("原因", "details").message(), "ダウンロードに失敗しました: 原因 (details)");
    EXPECT_EQ(import::download_failure("原因").message(), "ダウンロードに失敗しました: 原因");
    EXPECT_EQ(import::download_failure("原因").kind(), ErrorKind::Library);
}

// A port that is bound and not listening answers every connection with a refusal, and stays
// ours for as long as the socket is open, so no other program can take it meanwhile.
TEST(DownloadFailure, ARefusedConnectionSaysSoAndKeepsLibcurlsText) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from value-initialization, so the kernel picks a free loopback port.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    // getsockname reads back the port the kernel chose.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    // The socket stays bound but never listens, so the connection is refused. It is closed only
    // after the download has failed.
    auto file = import::download_url("http://127.0.0.1:" + port + "/cat.png");
    ::close(fd);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().kind(), ErrorKind::Library);
    const std::string message = file.error().message();
    const std::string cause = "ダウンロードに失敗しました: サーバーに接続を拒否されました (";
    EXPECT_EQ(message.rfind(cause, 0), 0u) << message;
    // libcurl's detail text is expected to mention the port, which shows that its own message is
    // kept inside the parentheses.
    EXPECT_NE(message.find("port " + port), std::string::npos) << "libcurl's details follow: " << message;
    EXPECT_TRUE(message.ends_with(")")) << message;
}

}  // namespace
}  // namespace tamsorel::testing
