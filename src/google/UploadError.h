#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The error of a byte upload that got an answer it cannot use. what() is the description the
// sync engine stores as the record's last error.
class UploadError : public std::runtime_error {
public:
    enum class Kind { httpError, emptyToken };

    // "[Upload] HTTP <status>"; status is -1 when the answer was not an HTTP response.
    static UploadError httpError(int status) {
        return UploadError(Kind::httpError, status, "[Upload] HTTP " + std::to_string(status));
    }
    // "[Upload] Bos uploadToken": a 200 answer without a usable token.
    static UploadError emptyToken() { return UploadError(Kind::emptyToken, 0, "[Upload] Bos uploadToken"); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }  // 0 for emptyToken

private:
    UploadError(Kind kind, int status, const std::string& description)
        : std::runtime_error(description), kind_(kind), status_(status) {}

    Kind kind_;
    int status_;
};

} // namespace tarnwell
