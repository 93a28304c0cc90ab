#pragma once

#include "util/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The program's one HTTP client. Calls block, so they belong on background threads (a
// diagnostics::spawn task or a dedicated thread). Only http and https are spoken, also when a
// server redirects; transport failures come back as values, never as exceptions.
namespace util::http {

// Readies the HTTP library (and the TLS library under it) for the whole process; every request
// does it too, once. The entry point calls it before any other thread starts, as libcurl asks:
// what that set-up keeps per thread then belongs to the main thread, which the TLS library
// tidies at exit, instead of to a worker that may outlive it.
void init();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Override the agent's time-outs for this request.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Ends the transfer when nothing arrives for this long (whole seconds, at least one).
    std::optional<std::chrono::milliseconds> stall_timeout;
    // A longer body fails the request with TooLarge instead of filling memory.
    std::optional<size_t> max_body_bytes;
    // Receives the body of a successful answer (status 200 to 299) piece by piece as it
    // arrives, in place of Response::body, so a large download goes straight to disk. Returning
    // false ends the transfer with Aborted. The bodies of other answers (error pages) still land
    // in Response::body.
    std::function<bool(std::string_view piece)> body_sink;
    // Told as the body of a successful answer arrives: its bytes received so far and the
    // length the server announced (0 when it announced none). Called on the requesting thread.
    std::function<void(uint64_t received, uint64_t total)> on_progress;
    // Ends the request with Cancelled once this reads true (looked at several times a second
    // while it runs), for work that must stop when the program quits.
    const std::atomic<bool>* cancel = nullptr;
};

struct Response {
    long status = 0;
    // The final response's headers (after redirects), in the order received.
    Headers headers;
    std::string body;

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
    InvalidRequest,      // a malformed URL, or a header that would break the request
    UnsupportedProtocol, // anything but http and https, also as a redirect target
    Resolve,             // the host name could not be resolved
    Connect,             // no connection (refused, unreachable)
    Timeout,             // the request took longer than allowed
    Tls,                 // the secure connection failed (certificate, handshake)
    TooManyRedirects,
    Transfer,  // the connection broke or the answer was not HTTP
    TooLarge,  // the body grew past the request's limit
    Aborted,   // the request's body sink ended the transfer
    Cancelled, // the request's cancel flag was raised
};

struct Error {
    ErrorKind kind;
    std::string text; // readable, for logs
};

// A response (whatever its status) or a transport failure.
class Result : public util::Result<Response, Error> {
public:
    using util::Result<Response, Error>::Result;

    // The response under its own name; value() says the same.
    const Response& response() const { return value(); }
    Response& response() { return value(); }
};

struct AgentOptions {
    // The whole request: connecting, sending and receiving together.
    std::chrono::milliseconds timeout{30'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // Empty: "TavrelResearch/" and the running version.
    std::string user_agent;
    bool follow_redirects = true;
    long max_redirects = 10;
};

// Request defaults shared by one web client; safe to use from several threads at once.
class Agent {
public:
    explicit Agent(AgentOptions options = {});

    Result send(const Request& request) const;

    const AgentOptions& options() const { return options_; }

private:
    AgentOptions options_;
};

} // namespace util::http
