#pragma once

#include "platform/HttpClient.h"

#include <chrono>

namespace tarnwell {

// HttpClient over libcurl: one easy handle per request, on the calling thread. A request ends
// with HttpError::timedOut when the connection cannot be made within the idle limit or no byte
// moves for that long; a long transfer that keeps moving is never cut off.
class CurlHttpClient final : public HttpClient {
public:
    static constexpr std::chrono::milliseconds defaultIdleLimit = std::chrono::seconds(60);

    // `idleLimit` is rounded up to whole seconds for the transfer (libcurl's low-speed check).
    explicit CurlHttpClient(std::chrono::milliseconds idleLimit = defaultIdleLimit);

    HttpResponse send(const HttpRequest& request) override;

private:
    std::chrono::milliseconds idleLimit_;
};

} // namespace tarnwell
