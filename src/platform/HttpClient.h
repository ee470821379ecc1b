#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell {

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST", ...
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as given
    std::string body;                                          // used when bodyFile is empty
    std::filesystem::path bodyFile;                            // streamed with its length when set
    // Cumulative bytes of the body sent so far, and the body's total; called on the requesting
    // thread while the request runs.
    std::function<void(std::int64_t sent, std::int64_t total)> progress;
    std::stop_token cancel;  // a requested stop ends the request with HttpError::cancelled
};

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

// A request that got no HTTP answer: the connection failed, timed out, was cancelled, or the
// body file could not be read. HTTP error statuses are answers, not HttpError.
class HttpError : public std::runtime_error {
public:
    enum class Kind { connection, timedOut, cancelled, fileUnreadable, invalidRequest };
    HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Sends one HTTP request and waits for its whole answer. Each request is sent once: no retries,
// no redirects followed. Implementations are safe to call from several threads at once, each
// call running on its caller's thread.
class HttpClient {
public:
    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    virtual ~HttpClient() = default;

    // Returns the answer, whatever its status; throws HttpError when there is none.
    virtual HttpResponse send(const HttpRequest& request) = 0;

    // The real client (libcurl): 60-second idle limit and no total-time limit, an empty
    // "Expect:" header, file bodies streamed with their Content-Length.
    static HttpClient& shared();
};

} // namespace tarnwell
