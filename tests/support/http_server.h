#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct HttpRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string& lower_name) const;
};

struct HttpResponse {
    enum class Mode {
        Reply,             // answer normally (after `delay`)
        CloseWithoutReply, // read the request, then close the connection
        Hang,              // read the request and never answer (until the server stops)
    };
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    Mode mode = Mode::Reply;

    static HttpResponse json(std::string body, int status = 200);
    static HttpResponse text(std::string body, int status = 200);
};

// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) that stands in for a web service:
// it records every request and answers from routes, a handler or a default answer.
class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;

    // Answers `method` on `path` (no query) with `response`; later routes win.
    void on(const std::string& method, const std::string& path, HttpResponse response);
    // Answers requests no route matches.
    void set_handler(Handler handler);
    void set_default(HttpResponse response);

    std::vector<HttpRequest> requests() const;
    size_t request_count() const;
    // Waits until at least `count` requests arrived; false on time-out.
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

    // Stops accepting, ends hanging answers and closes every connection.
    void stop();

private:
    void accept_loop();
    void serve(int fd);
    HttpResponse answer(const HttpRequest& request);

    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    std::vector<int> open_fds_;
    std::vector<std::pair<std::string, std::pair<std::string, HttpResponse>>> routes_;
    Handler handler_;
    HttpResponse default_{404, {}, "not found"};
    std::vector<HttpRequest> requests_;
};

} // namespace test_support
