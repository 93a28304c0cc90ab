/*
 * Tests util::http::Agent::send against a local HttpServer that serves scripted responses and
 * records every request it receives. send returns a Result that holds either a response or an
 * Error with a kind and a text. An HTTP error status counts as a response, not an error. The tests
 * cover method, headers and body, redirects, rejected requests, resolve and connect failures,
 * time-outs, a cancel flag, body limits, streaming to a sink with progress, and a sink that
 * refuses.
 */
#include "util/http.h"

#include "http_server.h"
#include "waiting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::timed;
using util::http::Agent;
using util::http::ErrorKind;
using util::http::Request;

namespace {

// A port on 127.0.0.1 that is bound but not listening: connecting is refused at once.
class ClosedPort {
public:
    // Binding port 0 lets the kernel choose a free port. With no listen() call, a connect to it is
    // refused, and getsockname reads back which port was chosen. The destructor closes the socket,
    // which frees the port.
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_;
    uint16_t port_ = 0;
};

} // namespace

// Header lookup ignores case on both the response and the recorded request, and a missing response
// header gives an empty optional. The query string stays in the request target, and the body is
// sent with no Expect header.
TEST(Http, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    HttpServer server;
    server.on(
        "POST", "/items",
        HttpResponse{201, {{"Content-Type", "application/json"}, {"X-Id", "7"}}, "{\"ok\":1}"});
    Agent agent;
    auto result = agent.send(Request{.method = "POST",
                                     .url = server.url("/items?x=1"),
                                     .headers = {{"Authorization", "Bearer k"}},
                                     .body = "{\"a\":2}"});
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result.response().status, 201);
    EXPECT_EQ(result.response().body, "{\"ok\":1}");
    EXPECT_EQ(result.response().header("x-id"), "7");
    EXPECT_EQ(result.response().header("content-type"), "application/json");
    EXPECT_FALSE(result.response().header("x-missing"));

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/items?x=1");
    EXPECT_EQ(request.header("authorization"), "Bearer k");
    EXPECT_EQ(request.body, "{\"a\":2}");
    EXPECT_EQ(request.header("expect"), "");
    EXPECT_EQ(request.header("user-agent"), "TavrelResearch/2026.12.13-2");

    // The same agent serves a second request, which the server records second.
    server.on("PUT", "/items/7", HttpResponse::text("", 204));
    auto put = agent.send(Request{.method = "PUT", .url = server.url("/items/7"), .body = "x"});
    ASSERT_TRUE(put.ok());
    EXPECT_EQ(put.response().status, 204);
    EXPECT_EQ(server.requests().at(1).method, "PUT");
}

// A 500 status still gives an ok result that carries its status and body.
TEST(Http, AnErrorStatusIsAnAnswerNotAFailure) {
    HttpServer server;
    server.set_default(HttpResponse::text("broken", 500));
    auto result = Agent().send(Request{.url = server.url("/x")});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response().status, 500);
    EXPECT_EQ(result.response().body, "broken");
}

// The relative Location /new is resolved against the server. Only the final answer's headers are
// kept. A redirect to a file: URL fails with UnsupportedProtocol, so a local file is never read.
TEST(Http, FollowsRedirectsButOnlyToHttp) {
    HttpServer server;
    server.on("GET", "/old", HttpResponse{302, {{"Location", "/new"}}, ""});
    server.on("GET", "/new", HttpResponse::text("here"));
    server.on("GET", "/escape", HttpResponse{302, {{"Location", "file:///etc/hostname"}}, ""});
    Agent agent;
    auto followed = agent.send(Request{.url = server.url("/old")});
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed.response().status, 200);
    EXPECT_EQ(followed.response().body, "here");
    EXPECT_FALSE(followed.response().header("location")) << "headers of the final answer only";

    auto escaped = agent.send(Request{.url = server.url("/escape")});
    ASSERT_FALSE(escaped.ok());
    EXPECT_EQ(escaped.error().kind, ErrorKind::UnsupportedProtocol);
}

// Each case is refused before anything is sent, so the server counts 0 requests. A CR/LF in a
// header value or in the method gives InvalidRequest, and every error has a text.
TEST(Http, RefusesWhatIsNotAPlainWebRequest) {
    HttpServer server;
    struct Case {
        Request request;
        ErrorKind kind;
    };
    const Case cases[] = {
        {Request{.url = "file:///etc/hostname"}, ErrorKind::UnsupportedProtocol},
        {Request{.url = "ftp://127.0.0.1/x"}, ErrorKind::UnsupportedProtocol},
        {Request{.url = "not a url"}, ErrorKind::InvalidRequest},
        {Request{.url = server.url("/"), .headers = {{"X-A", "1\r\nX-Injected: 2"}}},
         ErrorKind::InvalidRequest},
        {Request{.method = "GET /x HTTP/1.1\r\n", .url = server.url("/")},
         ErrorKind::InvalidRequest},
    };
    for (const auto& c : cases) {
        auto result = Agent().send(c.request);
        ASSERT_FALSE(result.ok()) << c.request.url;
        EXPECT_EQ(result.error().kind, c.kind) << c.request.url << ": " << result.error().text;
        EXPECT_FALSE(result.error().text.empty());
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// A host under the reserved .invalid domain fails with Resolve within 100 ms, and the error text
// names the host.
TEST(Http, ReservedInvalidHostsFailAtOnceWithoutALookup) {
    std::chrono::milliseconds took{};
    util::http::Result result = util::fail(util::http::Error{});
    took = timed(
        [&] { result = Agent().send(Request{.url = "https://telemetry.tavrel.invalid/v1/x"}); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Resolve);
    EXPECT_NE(result.error().text.find("telemetry.tavrel.invalid"), std::string::npos);
    EXPECT_LT(took, 100ms);
}

// The refused connect gives kind Connect, and the text names the address.
TEST(Http, ARefusedConnectionIsAnErrorValue) {
    ClosedPort port;
    auto result = Agent().send(Request{.url = port.url()});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Connect);
    EXPECT_NE(result.error().text.find("127.0.0.1"), std::string::npos) << result.error().text;
}

// Hang mode never answers, so the agent's 300 ms time-out ends the request after at least 280 ms
// and well under 2 s. A 100 ms time-out on the request itself takes precedence over the agent's.
TEST(Http, AServerThatNeverAnswersCostsTheTimeOut) {
    HttpServer server;
    server.set_default(HttpResponse{.mode = HttpResponse::Mode::Hang});
    Agent agent(util::http::AgentOptions{.timeout = 300ms});
    util::http::Result result = util::fail(util::http::Error{});
    const auto took = timed([&] { result = agent.send(Request{.url = server.url("/slow")}); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
    EXPECT_GE(took, 280ms);
    EXPECT_LT(took, 2s);

    // A request's own time-out overrides the agent's.
    const auto shorter =
        timed([&] { result = agent.send(Request{.url = server.url("/slow"), .timeout = 100ms}); });
    EXPECT_FALSE(result.ok());
    EXPECT_LT(shorter, 280ms);
    server.stop();
}

// The flag is read through a pointer. Raised before the call, it stops the request before anything
// is sent. Raised by another thread once the server has the request, it ends the wait with
// Cancelled in under 5 s.
TEST(Http, ARaisedCancelFlagEndsTheRequestSoon) {
    HttpServer server;
    server.set_default(HttpResponse{.mode = HttpResponse::Mode::Hang});
    const Agent agent;
    std::atomic<bool> cancel{true};
    // Raised before: nothing is sent.
    auto before = agent.send(Request{.url = server.url("/slow"), .cancel = &cancel});
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(server.request_count(), 0u);

    // Raised while the server keeps the answer back: the request ends well before its 30 s.
    cancel = false;
    std::thread raiser([&] {
        server.wait_for_requests(1, 10s);
        cancel = true;
    });
    util::http::Result during = util::fail(util::http::Error{});
    const auto took =
        timed([&] { during = agent.send(Request{.url = server.url("/slow"), .cancel = &cancel}); });
    raiser.join();
    ASSERT_FALSE(during.ok());
    EXPECT_EQ(during.error().kind, ErrorKind::Cancelled);
    EXPECT_LT(took, 5s);
    server.stop();
}

// max_body_bytes is inclusive: a 1024-byte body with a limit of 1024 fits, and 2048 gives
// TooLarge. stall_timeout then ends a transfer that receives nothing for 1 s, without waiting for
// a longer overall time-out.
TEST(Http, ABodyOverTheLimitIsRefusedAndAStallEndsTheTransfer) {
    HttpServer server;
    server.on("GET", "/big", HttpResponse::text(std::string(2048, 'x')));
    server.on("GET", "/fits", HttpResponse::text(std::string(1024, 'x')));
    HttpResponse stall;
    stall.mode = HttpResponse::Mode::Hang;
    server.on("GET", "/stall", stall);

    const Agent agent;
    Request request;
    request.max_body_bytes = 1024;
    request.url = server.url("/fits");
    auto fits = agent.send(request);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(fits.response().body.size(), 1024u);

    request.url = server.url("/big");
    auto big = agent.send(request);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().kind, ErrorKind::TooLarge);

    request.url = server.url("/stall");
    request.stall_timeout = 1s;
    std::optional<util::http::Result> stalled;
    const auto elapsed = timed([&] { stalled.emplace(agent.send(request)); });
    ASSERT_FALSE(stalled->ok());
    EXPECT_LT(elapsed, 5s);
}

// A 200 body goes only to the sink, so response().body stays empty. Progress never goes back, and
// it ends with received and total both equal to the body size. When following /moved, the
// redirect's own body is not streamed. A 404 body is stored in the response, and the sink is never
// called.
TEST(Http, ASuccessfulBodyStreamsToItsSinkWithProgressAndErrorPagesDoNot) {
    HttpServer server;
    const std::string big(1 << 20, 'b');
    server.on("GET", "/big", HttpResponse::text(big));
    server.on("GET", "/gone", HttpResponse::text("error page", 404));
    server.on("GET", "/moved", HttpResponse{302, {{"Location", "/big"}}, "redirect page"});

    for (const char* path : {"/big", "/moved"}) {
        std::string streamed;
        uint64_t last_received = 0;
        uint64_t last_total = 0;
        Request request{.url = server.url(path)};
        request.body_sink = [&](std::string_view piece) {
            streamed.append(piece);
            return true;
        };
        request.on_progress = [&](uint64_t received, uint64_t total) {
            EXPECT_GE(received, last_received);
            last_received = received;
            last_total = total;
        };
        const auto result = Agent().send(request);
        ASSERT_TRUE(result.ok()) << path;
        EXPECT_EQ(result.response().status, 200);
        EXPECT_TRUE(result.response().body.empty());
        EXPECT_EQ(streamed, big) << path;
        EXPECT_EQ(last_received, big.size());
        EXPECT_EQ(last_total, big.size());
    }

    std::string streamed;
    Request request{.url = server.url("/gone")};
    request.body_sink = [&](std::string_view piece) {
        streamed.append(piece);
        return true;
    };
    const auto gone = Agent().send(request);
    ASSERT_TRUE(gone.ok());
    EXPECT_EQ(gone.response().status, 404);
    EXPECT_EQ(gone.response().body, "error page");
    EXPECT_TRUE(streamed.empty());
}

// The sink returns false on its second piece. The transfer then stops with Aborted, and no third
// piece arrives, so the 1 MiB body must come in at least two pieces.
TEST(Http, ASinkThatRefusesEndsTheTransfer) {
    HttpServer server;
    server.on("GET", "/big", HttpResponse::text(std::string(1 << 20, 'b')));
    size_t pieces = 0;
    Request request{.url = server.url("/big")};
    request.body_sink = [&](std::string_view) { return ++pieces < 2; };
    const auto result = Agent().send(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Aborted);
    EXPECT_EQ(pieces, 2u);
}
