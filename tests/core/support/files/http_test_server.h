#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the URL import tests: one thread accepts, one thread
// per connection reads the request head and hands the path to the test's handler, which writes
// whatever raw response it likes (or stalls).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamsorel::testing {

class HttpTestServer {
public:
    // The handler gets the request path and a connection to answer on.
    class Connection {
    public:
        Connection(int fd, HttpTestServer& server) : fd_(fd), server_(server) {}
        // Sends bytes; false once the peer has gone.
        bool send(std::string_view bytes);
        // Sends a whole response with a Content-Length.
        void respond(int status, std::string_view headers, std::string_view body);
        // The same with a Content-Length of the test's choosing, which may differ from the body's
        // length (a server that gets it wrong); the connection closes after the body.
        void respond_announcing(int status, std::string_view headers, std::string_view body, size_t length);
        // Waits (without answering) until the peer hangs up, the server stops or `ms` have
        // passed; counts the stalls that ran their whole time.
        void stall(int ms);

    private:
        int fd_;
        HttpTestServer& server_;
    };
    using Handler = std::function<void(const std::string& path, Connection& conn)>;

    explicit HttpTestServer(Handler handler);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;
    int requests() const { return requests_.load(); }
    // Stalls that ran their whole time: a client that gave up on a stalled answer ends before
    // its stall does, and leaves this unchanged.
    int stalls_outlasted() const { return stalls_outlasted_.load(); }

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;  // wakes stalled connections when the server stops
    std::atomic<int> requests_{0};
    std::atomic<int> stalls_outlasted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

}  // namespace tamsorel::testing
