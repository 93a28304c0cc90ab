/*
 * Makes one blocking GET with libcurl, streaming the body into a Transfer whose byte cap the write
 * callback enforces, and turns curl's outcome into either the body or a Failure marked with the
 * stage that broke. curl's global set-up runs once per process through call_once; each call makes
 * and frees its own easy handle. The Limits become curl options: the timeouts in milliseconds, and
 * the stall timeout as a minimum speed of one byte per second held for whole seconds.
 */
#include "state/styles/fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace state::styles::fetch {
namespace {

// Shared with on_data through CURLOPT_WRITEDATA; too_long keeps the reason for a refused chunk,
// which curl itself reports only as a write error.
struct Transfer {
    std::string body;
    size_t max_bytes = 0;
    bool too_long = false;
};

// curl may call this many times. Each chunk is kept only if the running total stays within
// max_bytes: with a cap of 10, 8 bytes held and a 4-byte chunk, 12 > 10 refuses it and the body
// stays at 8.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->max_bytes) {
        transfer->too_long = true;
        return 0; // makes curl end the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Rounds up to whole seconds with a floor of one: 1500 ms gives (1500 + 999) / 1000 = 2, and 0 ms
// gives 1, so the stall check always has a positive duration.
long whole_seconds_at_least_one(std::chrono::milliseconds ms) {
    return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
}

} // namespace

std::variant<std::string, Failure> get(const std::string& url, const Limits& limits) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    if (!curl) {
        return Failure{Failure::Stage::Request, "the HTTP client could not start"};
    }
    Transfer transfer;
    transfer.max_bytes = limits.max_bytes;
    char error[CURL_ERROR_SIZE] = {};

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Turns a status of 400 or more into CURLE_HTTP_RETURNED_ERROR, so an error page's body is
    // never returned as a result.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "TavrelResearch");
    // An empty list accepts every encoding curl can decode; the write callback then counts decoded
    // bytes against the cap.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, whole_seconds_at_least_one(limits.stall_timeout));
    // Refuses up front when the server announces a larger size; the callback covers bodies sent
    // without a length.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    // Read even after a failure; it stays 0 when no answer arrived, which makes the stage Request
    // below.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) {
        return std::move(transfer.body);
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        return Failure{Failure::Stage::Request, "the server answered " + std::to_string(status)};
    }
    // Checked after the status case because a refused chunk surfaces only as a generic write
    // error.
    if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED) {
        return Failure{Failure::Stage::Body,
                       "the answer is longer than " + std::to_string(limits.max_bytes) + " bytes"};
    }
    std::string message = error[0] != '\0' ? error : curl_easy_strerror(code);
    // Once a 2xx answer has begun, what fails is reading its body.
    const bool answered = status >= 200 && status < 300;
    return Failure{answered ? Failure::Stage::Body : Failure::Stage::Request, std::move(message)};
}

} // namespace state::styles::fetch
