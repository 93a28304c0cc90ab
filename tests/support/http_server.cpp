/*
 * Runs a loopback HTTP/1.1 server for tests on background threads. The constructor binds a
 * kernel-chosen port and starts an accept thread, which starts one thread per connection. Each
 * connection thread reads requests through a buffered Connection, picks a reply in answer()
 * (routes first, then the handler, then the default), records the request, and writes the reply
 * unless the response's mode says otherwise. One mutex guards routes, recorded requests, open
 * sockets and the stopping flag. Its condition variable wakes both test waiters and delayed or
 * hanging replies, and stop() wakes and joins every thread exactly once.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// Goes through unsigned char so bytes above 127 never reach tolower as negative values; header
// names are stored in this lower-case form.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    const auto e = s.find_last_not_of(" \t");
    // Empty or all-blank input makes b npos and yields an empty string; "  gzip \t" becomes
    // "gzip".
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE in the test process; the loop covers partial sends.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Statuses not listed get the generic phrase "Status", so the status line stays well-formed for
// any code.
const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 412:
        return "Precondition Failed";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Buffered reader over one connection.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}

    // Bytes past the delimiter stay buffered, which keeps a body or a pipelined next request that
    // arrived with the head. Returns false, leaving out untouched, if the peer closes first.
    bool read_until(const std::string& delimiter, std::string& out) {
        for (;;) {
            if (auto pos = buffer_.find(delimiter); pos != std::string::npos) {
                out = buffer_.substr(0, pos);
                buffer_.erase(0, pos + delimiter.size());
                return true;
            }
            if (!fill()) {
                return false;
            }
        }
    }

    // With n of zero this returns an empty string without reading.
    bool read_exact(size_t n, std::string& out) {
        while (buffer_.size() < n) {
            if (!fill()) {
                return false;
            }
        }
        out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return true;
    }

private:
    bool fill() {
        char chunk[16384];
        // Blocks; returns zero once the peer closes or stop() shuts the socket down, which ends
        // the serving loop.
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    std::string buffer_;
};

} // namespace

// The name must already be lower case; a missing header and an empty one both give "".
std::string HttpRequest::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

HttpResponse HttpResponse::json(std::string body, int status) {
    return HttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

HttpResponse HttpResponse::text(std::string body, int status) {
    return HttpResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

HttpServer::HttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::pipe(wake_pipe_) != 0) {
        throw std::runtime_error("test http server: socket failed");
    }
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        throw std::runtime_error("test http server: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    stop();
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Inserting at the front makes answer()'s first-match scan find the newest route, so a later on()
// for the same method and path overrides the earlier one.
void HttpServer::on(const std::string& method, const std::string& path, HttpResponse response) {
    std::lock_guard lock(mutex_);
    routes_.insert(routes_.begin(), {method, {path, std::move(response)}});
}

void HttpServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void HttpServer::set_default(HttpResponse response) {
    std::lock_guard lock(mutex_);
    default_ = std::move(response);
}

// Returns a copy, so callers can inspect it while connection threads keep appending.
std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t HttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool HttpServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpServer::stop() {
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // A second call returns at once, so the destructor after an explicit stop() neither joins
        // nor closes anything twice.
        if (stopping_) {
            return;
        }
        stopping_ = true;
        // Shutdown, not close: blocked recv calls return zero and each connection thread still
        // closes its own descriptor.
        for (int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Wakes replies in Hang mode or waiting out a delay, since both wait for stopping_.
    changed_.notify_all();
    // The byte on the pipe makes the accept thread's poll return; otherwise it could wait for a
    // connection forever.
    [[maybe_unused]] const ssize_t w = ::write(wake_pipe_[1], "x", 1);
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        std::lock_guard lock(mutex_);
        // Taken only after the acceptor has joined, so no thread can be added afterwards; the
        // joins run without the lock because serving threads take it to deregister.
        connections.swap(connections_);
    }
    for (auto& t : connections) {
        t.join();
    }
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void HttpServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The wake pipe is checked first, so stopping wins over a pending connection.
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        // stop() may have begun since poll returned; a connection accepted then is closed unserved
        // rather than given a thread stop() would never join.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Routes match on method and path only, ignoring the query; with neither route nor handler the
// default is a 404 "not found".
HttpResponse HttpServer::answer(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    for (const auto& [method, route] : routes_) {
        if (method == request.method && route.first == request.path) {
            return route.second;
        }
    }
    if (handler_) {
        // The handler runs with mutex_ held, so it must not call members of this server that lock
        // it.
        Handler handler = handler_;
        return handler(request);
    }
    return default_;
}

void HttpServer::serve(int fd) {
    Connection conn(fd);
    for (;;) {
        HttpRequest request;
        std::string head;
        // The head ends at the first blank line; a failed read means the peer closed and the
        // connection ends.
        if (!conn.read_until("\r\n\r\n", head)) {
            break;
        }
        const auto line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        // For "GET /a?b=1 HTTP/1.1": sp1 is 3 and sp2 is 10, giving method "GET", target "/a?b=1",
        // path "/a" and query "b=1".
        const auto sp2 = request_line.find(' ', sp1 + 1);
        request.method = request_line.substr(0, sp1);
        request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto q = request.target.find('?');
        request.path = request.target.substr(0, q);
        request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
        // Header lines start after the request line's CRLF; a head with no CRLF has no headers.
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            if (next == std::string::npos) {
                next = head.size();
            }
            const std::string line = head.substr(pos, next - pos);
            // Lines without a colon are skipped; for a repeated header name the last value wins.
            if (auto colon = line.find(':'); colon != std::string::npos) {
                request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
            }
            pos = next + 2;
        }
        // Sent before the body is read, so clients that wait for it go on to send the body.
        if (lower(request.header("expect")) == "100-continue") {
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        bool ok = true;
        if (lower(request.header("transfer-encoding")).find("chunked") != std::string::npos) {
            for (;;) {
                std::string size_line, chunk, crlf;
                if (!conn.read_until("\r\n", size_line)) {
                    ok = false;
                    break;
                }
                // The size is hexadecimal and stoul stops at the first non-hex character, so
                // "1a;ext" gives 26 bytes.
                const size_t size = std::stoul(size_line, nullptr, 16);
                if (size == 0) {
                    std::string trailer;
                    // After the zero-size chunk, one more line is read: the empty line that ends a
                    // body without trailers.
                    ok = conn.read_until("\r\n", trailer);
                    break;
                }
                // Every chunk is followed by a CRLF, which is read and dropped.
                if (!conn.read_exact(size, chunk) || !conn.read_exact(2, crlf)) {
                    ok = false;
                    break;
                }
                request.body += chunk;
            }
        } else if (auto length = request.header("content-length"); !length.empty()) {
            // Without chunked encoding or Content-Length the body stays empty.
            ok = conn.read_exact(std::stoul(length), request.body);
        }
        if (!ok) {
            break;
        }

        // The request is recorded after its whole body is read but before the reply is sent, so
        // wait_for_requests succeeding does not mean the client has an answer.
        HttpResponse response = answer(request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();

        // Such requests are still recorded, so a test can count requests whose client saw the
        // connection drop.
        if (response.mode == HttpResponse::Mode::CloseWithoutReply) {
            break;
        }
        if (response.mode == HttpResponse::Mode::Hang) {
            std::unique_lock lock(mutex_);
            // Holds the connection until stop(), then closes it with no reply.
            changed_.wait(lock, [&] { return stopping_; });
            break;
        }
        if (response.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            // True means stopping_ was set during the delay and the reply is dropped; a timeout,
            // say after a 200 ms delay, goes on to reply.
            if (changed_.wait_for(lock, response.delay, [&] { return stopping_; })) {
                break;
            }
        }
        // Connections stay open for further requests unless the client asked to close.
        const bool close = lower(request.header("connection")) == "close";
        std::string out =
            "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
        }
        // Content-Length is always written from the body size, so response headers should not
        // carry their own.
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        out += close ? "Connection: close\r\n\r\n" : "\r\n";
        // HEAD gets the same headers, including the body's Content-Length, but no body.
        if (request.method != "HEAD") {
            out += response.body;
        }
        if (!send_all(fd, out) || close) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Deregistered before close, so stop() never shuts down a descriptor number this thread
        // has already closed.
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    ::close(fd);
}

} // namespace test_support
