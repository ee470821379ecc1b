/*
 * Runs CurlHttpClient against real loopback HTTP servers in the test process: the fake Google
 * server for most cases, and a small httplib server for redirects and slow bodies. A test fills in
 * an HttpRequest, sends it, and compares what the caller got (a response or an HttpError kind)
 * with what the server recorded. Where a request must be refused or stopped early, the server's
 * request count shows whether anything went out. Timing tests use bounds chosen so that only the
 * intended cause of ending fits between them.
 */
#include "platform/CurlHttpClient.h"

#include "support/FakeGoogleServer.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using test::FakeGoogleServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Writes `size` pseudo-random bytes in small pieces and returns their SHA-256 in hex.
std::string writeRandomFile(const std::filesystem::path& path, std::int64_t size) {
    std::ofstream out(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    // The file is built from one 64 KiB buffer. Holding it whole would raise the process's peak
    // memory before the upload test takes its first reading, and that test would then miss a
    // client that buffers the body.
    std::vector<char> chunk(1 << 16);
    // The fixed seed gives the same bytes on every run. It must not be zero, because shifts and
    // XORs of zero stay zero.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::int64_t written = 0; written < size;) {
        for (auto& c : chunk) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            c = static_cast<char>(state);
        }
        // The last piece is cut to what is left: for 100,000 bytes the pieces are 65,536 and
        // 34,464. A size of 0 skips the loop and gives an empty file.
        auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), size - written));
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        // The digest takes the same n bytes that were just written, so the file need not be read
        // back.
        EVP_DigestUpdate(ctx, chunk.data(), n);
        written += static_cast<std::int64_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char* digits = "0123456789abcdef";
        // High half first: the byte 0xAF becomes "af".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// ru_maxrss is a high-water mark, in kilobytes on Linux. It does not fall when memory is freed, so
// the difference of two calls shows only growth beyond the earlier peak.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Turns the thrown HttpError into a value to compare. If send returns, the test is already marked
// failed by ADD_FAILURE, so the kind returned at the end only satisfies the signature and cannot
// make a test for `connection` pass. Exceptions of other types go through to gtest.
HttpError::Kind failureKind(HttpClient& client, const HttpRequest& request) {
    try {
        client.send(request);
    } catch (const HttpError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the request got an answer";
    return HttpError::Kind::connection;
}

// Built anew for each test, so request counts start at zero. Members are destroyed in reverse
// order: the client goes before the server it talks to.
class CurlHttpClientTest : public ::testing::Test {
protected:
    FakeGoogleServer server;
    CurlHttpClient client;
    test::TempDir dir;
};

TEST_F(CurlHttpClientTest, SendsTheGivenHeadersInOrderAndReturnsAnyStatus) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/anything?a=1&b=%20";
    // The empty value matters: libcurl takes a plain "X-Empty:" line as an order to leave that
    // header out, so the client has to pass it in another form for it to arrive.
    request.headers = {{"Authorization", "Bearer t"}, {"content-type", "application/json"}, {"X-Empty", ""},
                       {"X-Goog-Upload-File-Name", "IMG%207.HEIC"}};
    request.body = "{\"k\":1}";
    server.answerNext("/anything", 418, "teapot", 1, "text/plain");
    HttpResponse response = client.send(request);
    EXPECT_EQ(response.status, 418);
    EXPECT_EQ(response.body, "teapot");
    EXPECT_EQ(response.headers.at("content-type"), "text/plain");

    auto received = server.requests("/anything");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].query, "a=1&b=%20");
    EXPECT_EQ(received[0].body, request.body);
    Headers ours;
    // Host, Accept and Content-Length come from libcurl itself and are left out of the comparison.
    // Any other extra header stays in `ours` and makes it fail.
    for (const auto& header : received[0].headers)
        if (header.first != "Host" && header.first != "Accept" && header.first != "Content-Length") ours.push_back(header);
    EXPECT_EQ(ours, request.headers) << "nothing added (no Expect), nothing reordered";
    EXPECT_EQ(received[0].header("Content-Length"), "7");

    // Without a Content-Type of ours, none is sent (libcurl would add a form type).
    HttpRequest bare;
    bare.method = "POST";
    bare.url = server.baseUrl() + "/bare";
    bare.body = "x";
    client.send(bare);
    EXPECT_FALSE(server.requests("/bare").at(0).header("Content-Type"));
    EXPECT_FALSE(server.requests("/bare").at(0).header("Expect"));
}

TEST_F(CurlHttpClientTest, RefusesHeaderFieldsThatWouldSplitTheRequest) {
    // A CR or LF would start a new header line, a NUL would end a C string early, and an empty
    // name or one with a space or colon is no valid field name. The value with the NUL needs its
    // explicit length of 3, or the string would stop after "v".
    struct Case {
        std::string name, value;
    } cases[] = {{"X-A", "v\r\nX-Injected: 1"}, {"X-A", "v\nX"}, {"X-A", std::string("v\0w", 3)},
                 {"X-A\r\nX-B", "v"}, {"X A", "v"}, {"", "v"}, {"X-A:", "v"}};
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = server.baseUrl() + "/split";
        request.headers = {{c.name, c.value}};
        EXPECT_EQ(failureKind(client, request), HttpError::Kind::invalidRequest) << c.name;
    }
    EXPECT_EQ(server.requestCount("/split"), 0u);
}

TEST_F(CurlHttpClientTest, StreamsALargeFileByteExactWithSmallMemoryAndReportsProgress) {
    // 160 MiB is five times the 32 MiB of growth allowed below, so a client that loads the whole
    // body cannot pass.
    const std::int64_t size = 160ll << 20;
    auto path = dir.path() / "big.bin";
    std::string sha = writeRandomFile(path, size);
    server.keepBodiesUpTo(0);  // the server in this process keeps only the digest
    // Read after the file is written, so the cost of writing it is not counted as the client's.
    long before = peakRssKb();

    std::vector<std::int64_t> sent;
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/v1/uploads";
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.bodyFile = path;
    request.progress = [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, size);
        sent.push_back(done);
    };
    HttpResponse response = client.send(request);
    EXPECT_EQ(response.status, 401);  // no token: the server still read the whole body

    auto received = server.requests("/v1/uploads");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bodySize, size);
    EXPECT_EQ(received[0].bodySha256, sha);
    EXPECT_EQ(received[0].header("Content-Length"), std::to_string(size));
    EXPECT_FALSE(received[0].header("Transfer-Encoding"));
    EXPECT_FALSE(received[0].header("Expect")) << "no 100-continue round trip";
    EXPECT_LT(peakRssKb() - before, 32 * 1024) << "the body must not be held in memory";

    // An assertion, not an expectation, because back() below needs a non-empty list. Sorted order
    // allows the same count to be reported twice, but not a step back.
    ASSERT_GT(sent.size(), 2u);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(sent.back(), size);
}

TEST_F(CurlHttpClientTest, MissingBodyFileFailsBeforeAnythingIsSent) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/v1/uploads";
    // Nothing creates this file, so the client must notice before it contacts the server; the
    // count of 0 shows that no request with a missing body arrived.
    request.bodyFile = dir.path() / "gone.jpg";
    EXPECT_EQ(failureKind(client, request), HttpError::Kind::fileUnreadable);
    EXPECT_EQ(server.requestCount("/v1/uploads"), 0u);
}

TEST_F(CurlHttpClientTest, StopRequestEndsAWaitingRequestAtOnce) {
    server.holdRequests("/held");
    std::stop_source stop;
    HttpRequest request;
    request.url = server.baseUrl() + "/held";
    request.cancel = stop.get_token();
    // send blocks the test's thread, so the stop has to come from another one. It waits until the
    // server has the request, then 50 ms more, so that the client is waiting for the answer by
    // then.
    std::thread stopper([&] {
        server.waitForRequests("/held", 1);
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureKind(client, request), HttpError::Kind::cancelled);
    // The 50 ms pause is included. libcurl calls its progress callback only about once a second on
    // an idle transfer, so a client that checks for the stop there alone could miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
    stopper.join();
    server.releaseRequests("/held");

    // Already stopped: nothing goes out.
    EXPECT_EQ(failureKind(client, request), HttpError::Kind::cancelled);
    EXPECT_EQ(server.requestCount("/held"), 1u);
}

TEST_F(CurlHttpClientTest, StopRequestFromProgressEndsAnUploadMidway) {
    auto path = dir.path() / "mid.bin";
    writeRandomFile(path, 64ll << 20);
    std::stop_source stop;
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/v1/uploads";
    request.bodyFile = path;
    request.cancel = stop.get_token();
    request.progress = [&](std::int64_t done, std::int64_t) {
        // The stop comes from inside send's own callback, after 1 MiB of 64. Later calls may
        // request it again, which has no further effect.
        if (done > (1 << 20)) stop.request_stop();
    };
    EXPECT_EQ(failureKind(client, request), HttpError::Kind::cancelled);
}

// A server of our own for the cases the fake Google server has no use for.
class LocalServer {
public:
    // Routes are set before the server listens. The handlers run on httplib's threads, which is
    // why targetHits is atomic.
    LocalServer() {
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
        server_.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
            ++targetHits;
            res.set_content("target", "text/plain");
        });
        // Fourteen bytes, one every 250 ms: never idle for long, 3.5 seconds in all.
        server_.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            // httplib calls this provider again and again, with `offset` counting the bytes sent
            // so far, until done() ends the body at 14.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 14) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(250ms);
                sink.write("x", 1);
                return true;
            });
        });
        // Binding before the thread starts means port_ is known by the time url() can be called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);  // stop() needs a running server
    }
    ~LocalServer() {
        // stop() makes listen_after_bind return; joining first would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::atomic<int> targetHits{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(CurlHttpClientTest, IdleLimitCutsSilenceButNotALongLiveTransfer) {
    CurlHttpClient quick(2s);
    server.delayNext("/slow", 6s);
    HttpRequest silent;
    silent.url = server.baseUrl() + "/slow";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureKind(quick, silent), HttpError::Kind::timedOut);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms of slack under the 2 s limit. The upper one lies below the
    // server's 6 s delay, so the late answer cannot be what ended the request.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 5s);

    LocalServer local;
    HttpRequest trickle;
    trickle.url = local.url("/trickle");
    HttpResponse response = quick.send(trickle);
    EXPECT_EQ(response.status, 200);
    // The body takes 3.5 s, longer than the 2 s limit, so a limit on the whole transfer would have
    // cut it short.
    EXPECT_EQ(response.body, std::string(14, 'x'));
}

TEST_F(CurlHttpClientTest, RedirectsAreAnswersNotFollowed) {
    LocalServer local;
    HttpRequest request;
    request.url = local.url("/moved");
    HttpResponse response = client.send(request);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.headers.at("location"), "/target");
    EXPECT_EQ(local.targetHits.load(), 0);
}

TEST_F(CurlHttpClientTest, ConnectionRefusedIsAConnectionError) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system choose a free one at bind, and getsockname reads it back in
    // network byte order, hence ntohs below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);  // the port is free and nobody listens on it
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    EXPECT_EQ(failureKind(client, request), HttpError::Kind::connection);

    // This server is up, so the failure is not a refused connect, yet it must be reported as the
    // same kind.
    server.dropNext("/dropped");
    request.url = server.baseUrl() + "/dropped";
    EXPECT_EQ(failureKind(client, request), HttpError::Kind::connection);
}

} // namespace
} // namespace tarnwell
