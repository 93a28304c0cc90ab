#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>

// A blocking HTTP GET, kept to one function so that it can move onto a shared HTTP client.
namespace state::styles::fetch {

struct Limits {
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds stall_timeout; // nothing received for this long ends the transfer
    std::chrono::milliseconds total_timeout;
    size_t max_bytes; // a longer body fails
};

struct Failure {
    enum class Stage {
        Request, // no connection, TLS, time-out before an answer, or an error status
        Body,    // the answer was accepted but its body could not be read whole
    };
    Stage stage;
    std::string message; // lower case, no final period: "the server answered 404"
};

// GETs an http:// or https:// URL (redirects followed, to http and https only) and returns the
// body of a 2xx answer.
std::variant<std::string, Failure> get(const std::string& url, const Limits& limits);

} // namespace state::styles::fetch
