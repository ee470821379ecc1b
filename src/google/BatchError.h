#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The error of one media-item batch request. what() is the description written as the last error
// of the batch's records.
class BatchError : public std::runtime_error {
public:
    enum class Kind { httpError, invalidResponse };

    // "[Batch] HTTP <status>"; status is -1 when the answer was not an HTTP response.
    static BatchError httpError(int status) {
        return BatchError(Kind::httpError, status, "[Batch] HTTP " + std::to_string(status));
    }
    // "[Batch] Gecersiz yanit": a 200/207 answer without a readable result list.
    static BatchError invalidResponse() { return BatchError(Kind::invalidResponse, 0, "[Batch] Gecersiz yanit"); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }  // 0 for invalidResponse

private:
    BatchError(Kind kind, int status, const std::string& description)
        : std::runtime_error(description), kind_(kind), status_(status) {}

    Kind kind_;
    int status_;
};

} // namespace tarnwell
