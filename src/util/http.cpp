/*
 * Sends HTTP requests through libcurl's easy interface, one blocking transfer per call to
 * Agent::send. send first turns away requests it can answer by itself (hosts under "invalid", a
 * bad method or header), builds the header list, and sets curl's options from the request, falling
 * back to the agent's defaults. It then runs the transfer with a Transfer record that the body and
 * header callbacks share: the header callback starts afresh at each status line, and the body
 * callback either streams a 2xx body to the request's sink or buffers it up to the cap. After the
 * transfer, the flags the callbacks set are read before curl's own code, so a stopped sink or an
 * over-long body is reported as such rather than as a write failure.
 */
#include "util/http.h"

#include "util/build_info.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace util::http {
namespace {

// Casts each byte to unsigned char before tolower, because a negative char passed to tolower is
// undefined; used for header names and hosts.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Trims CR and LF only at the back, because each header line curl hands over ends in "\r\n": "
// text/html\r\n" becomes "text/html".
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The host of `url`, lower case and without a trailing point; none when it cannot be parsed.
std::optional<std::string> host_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return std::nullopt;
    }
    std::string out = lower(host);
    curl_free(host);
    // Every trailing point goes: "a.invalid.." becomes "a.invalid", which the check below then
    // matches.
    while (!out.empty() && out.back() == '.') {
        out.pop_back();
    }
    return out;
}

// Names under "invalid" never resolve, so they are answered at once without asking a name
// server; the built-in placeholders of services without an address live there.
bool reserved_invalid_host(const std::string& host) {
    constexpr std::string_view suffix = ".invalid";
    // The size test needs at least one character before the suffix: "x.invalid" (9 > 8) matches,
    // while ".invalid" alone does not.
    return host == "invalid" ||
           (host.size() > suffix.size() &&
            host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Letters, digits, '-' and '_' only, so nothing can be slipped into the request line through
// CUSTOMREQUEST: "PATCH" passes, "GET /x" fails.
bool valid_method(const std::string& method) {
    if (method.empty()) {
        return false;
    }
    for (const char ch : method) {
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

bool valid_header(const std::string& name, const std::string& value) {
    if (name.empty()) {
        return false;
    }
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f || c == ':') {
            return false;
        }
    }
    // The view of length 3 puts the NUL into the set; the bare literal would end at the NUL and
    // look for CR and LF alone.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Any code not listed becomes Transfer; the callback aborts and the size cap are sorted out in
// send before this is reached.
ErrorKind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ErrorKind::UnsupportedProtocol;
    case CURLE_URL_MALFORMAT:
        return ErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT:
        return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return ErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
        return ErrorKind::TooManyRedirects;
    default:
        return ErrorKind::Transfer;
    }
}

// The state of one send call, handed to both callbacks as their user pointer; it lives on send's
// stack for the whole of curl_easy_perform.
struct Transfer {
    CURL* curl = nullptr;
    const Request* request = nullptr;
    Response response;
    std::optional<size_t> max_body_bytes;
    bool too_large = false;
    bool aborted = false;
    // Bytes of a successful answer's body so far.
    uint64_t received = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Only a sink or a progress callback needs the status; otherwise every body is buffered.
    if (t->request->body_sink || t->request->on_progress) {
        // The status of the response this body belongs to: headers always come first.
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        // Bodies of other statuses (error pages, redirect bodies) fall through and are buffered
        // under the same cap, never reaching the sink.
        if (status >= 200 && status < 300) {
            t->received += n;
            if (t->request->on_progress) {
                curl_off_t total = -1;
                curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
                // curl gives -1 when the length is unknown, which becomes 0 here.
                t->request->on_progress(t->received,
                                        static_cast<uint64_t>(std::max<curl_off_t>(total, 0)));
            }
            if (t->request->body_sink) {
                if (!t->request->body_sink(std::string_view(data, n))) {
                    t->aborted = true;
                    return 0; // aborts the transfer
                }
                return n;
            }
        }
    }
    // With a cap of 1000 and 900 bytes held, a 200-byte chunk gives 1100 and stops the transfer,
    // keeping none of it; the body is cleared at each status line, so the cap counts one response
    // at a time.
    if (t->max_body_bytes && t->response.body.size() + n > *t->max_body_bytes) {
        t->too_large = true;
        return 0; // aborts the transfer
    }
    t->response.body.append(data, n);
    return n;
}

// Called once per header line, the status line and the closing blank line among them; the blank
// line has no colon and is skipped. Returning less than the full size would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response begins (after a redirect or an interim 100): keep only the last.
        t->response.headers.clear();
        t->response.body.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t->response.headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                                         std::string(trim_ascii(line.substr(colon + 1))));
    }
    return size * count;
}

// Registered only when the request carries a cancel flag; a 1 ends the transfer with
// CURLE_ABORTED_BY_CALLBACK, reported as Cancelled.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0; // non-zero aborts the transfer
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

void init() {
    // call_once runs curl_global_init exactly once even when several threads send their first
    // requests together.
    static std::once_flag once;
    // Never cleaned up: detached threads may still be in a request while the process exits.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Case-insensitive, and the first match wins: of two "Set-Cookie" lines only the first value comes
// back.
std::optional<std::string> Response::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

Agent::Agent(AgentOptions options) : options_(std::move(options)) {
    if (options_.user_agent.empty()) {
        options_.user_agent = "TavrelResearch/" + std::string(build_info::version);
    }
}

Result Agent::send(const Request& request) const {
    init();
    // An unparsable URL skips this check and is left for curl to refuse.
    if (const auto host = host_of(request.url); host && reserved_invalid_host(*host)) {
        return util::fail(Error{ErrorKind::Resolve, "Could not resolve host: " + *host});
    }

    if (!valid_method(request.method)) {
        return util::fail(Error{ErrorKind::InvalidRequest, "invalid request method"});
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        if (!valid_header(name, value)) {
            return util::fail(Error{ErrorKind::InvalidRequest, "invalid header: " + name});
        }
        has_expect = has_expect || lower(name) == "expect";
        // "Name;" is how an empty value is sent.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // curl_slist_append returns the list's head, or null leaving the list intact; release
        // comes before reset because resetting to the same pointer would otherwise free the list.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            return util::fail(Error{ErrorKind::InvalidRequest, "out of memory for headers"});
        }
        headers.release();
        headers.reset(grown);
    }
    // A caller's own Expect header is sent as given; the empty "Expect:" makes curl drop its own.
    if (!has_expect) {
        // No "Expect: 100-continue" round trip before larger bodies.
        curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
        if (grown != nullptr) {
            headers.release();
            headers.reset(grown);
        }
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle) {
        return util::fail(Error{ErrorKind::Transfer, "could not start an HTTP request"});
    }
    CURL* curl = handle.get();
    // curl writes its message here during the transfer; starting empty lets the failure path tell
    // whether anything was written.
    char error_text[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.curl = curl;
    transfer.request = &request;
    transfer.max_body_bytes = request.max_body_bytes;
    const auto timeout = request.timeout.value_or(options_.timeout);
    const auto connect_timeout = request.connect_timeout.value_or(options_.connect_timeout);

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS,
                     static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    if (request.stall_timeout) {
        // Rounded down to whole seconds, at least 1: 500 ms gives 1, 2500 ms gives 2; curl then
        // stops a transfer slower than 1 byte a second for that long.
        const long seconds = std::max<long>(
            1,
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::seconds>(*request.stall_timeout).count()));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (request.cancel != nullptr) {
        if (request.cancel->load()) {
            return util::fail(Error{ErrorKind::Cancelled, "the request was cancelled"});
        }
        // The transfer-info callback is called only once progress reporting is switched on.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_tick);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.cancel);
    }
    if (request.max_body_bytes) {
        // Lets curl refuse at once from a Content-Length; on_body's check also covers bodies
        // without one.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(*request.max_body_bytes));
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
    // The empty string accepts every encoding curl supports, and the callbacks receive the decoded
    // bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // Every other method sends the body as POST fields, PUT or a GET with a body through
        // CUSTOMREQUEST; curl does not copy the data, so the request's body must outlive perform,
        // which it does.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        if (request.method != "POST") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    // Checked before the code, because a callback returning 0 makes curl report a plain write
    // error.
    if (transfer.aborted) {
        return util::fail(Error{ErrorKind::Aborted, "the receiver ended the transfer"});
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return util::fail(Error{ErrorKind::TooLarge, "the answer is longer than " +
                                                         std::to_string(*request.max_body_bytes) +
                                                         " bytes"});
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        return util::fail(Error{ErrorKind::Cancelled, "the request was cancelled"});
    }
    if (code != CURLE_OK) {
        // curl's detailed message is preferred over the generic text for the code.
        std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return util::fail(Error{kind_of(code), std::move(text)});
    }
    // After redirects this is the last response's status, matching the headers and body kept.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

} // namespace util::http
