#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tamsorel::testing {

// Loops because one send may write only part of the view. MSG_NOSIGNAL turns a vanished peer into
// an error return instead of a SIGPIPE, which would end the whole test process.
bool HttpTestServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void HttpTestServer::Connection::respond(int status, std::string_view headers, std::string_view body) {
    respond_announcing(status, headers, body, body.size());
}

void HttpTestServer::Connection::respond_announcing(int status, std::string_view headers, std::string_view body,
                                                    size_t length) {
    // Connection: close is always sent, so a client reads up to the announced length or until the
    // socket closes. `headers` must end each of its lines with CRLF itself, because the final CRLF
    // only ends the head.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(length) +
                       "\r\nConnection: close\r\n" + std::string(headers) + "\r\n";
    // The body is skipped when the head could not be sent.
    if (send(head)) send(body);
}

void HttpTestServer::Connection::stall(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (server_.stopping_.load()) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Only a stall that reaches its deadline is counted; a stop or a hang-up returns without
        // counting.
        if (left.count() <= 0) {
            ++server_.stalls_outlasted_;
            return;
        }
        // Woken at once when the peer hangs up; the server's stop is seen within 100 ms.
        pollfd pfd{fd_, POLLRDHUP, 0};
        // Each round waits at most 100 ms, so with 250 ms left it polls for 100, 100 and then 50
        // ms.
        if (::poll(&pfd, 1, int(std::min<long>(left.count(), 100))) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            return;
        }
    }
}

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
        throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    // Joining the acceptor first means no worker can be added after the vector is swapped out
    // below.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
}

std::string HttpTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpTestServer::accept_loop() {
    while (!stopping_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpTestServer::serve(int fd) {
    std::string head;
    char buf[4096];
    // Reads until the head's blank line, a stop, or the peer closing or failing (recv at most 0);
    // any request body is left unread.
    while (head.find("\r\n\r\n") == std::string::npos && !stopping_.load()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
        // Only connections that delivered a complete head are counted.
        ++requests_;
        // "GET /path HTTP/1.1"
        auto sp1 = head.find(' ');
        // For "GET /a?b HTTP/1.1" the two spaces give "/a?b".
        auto sp2 = head.find(' ', sp1 + 1);
        std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        Connection conn(fd, *this);
        handler_(path, conn);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace tamsorel::testing
