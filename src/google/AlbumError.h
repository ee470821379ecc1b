#pragma once

#include <stdexcept>
#include <string>

namespace tarnwell {

// The error of album creation. what() is the description shown to the user behind the view
// model's prefix.
class AlbumError : public std::runtime_error {
public:
    enum class Kind { httpError, invalidResponse };

    // "[Album] HTTP <status>"; status is -1 when the answer was not an HTTP response.
    static AlbumError httpError(int status) {
        return AlbumError(Kind::httpError, status, "[Album] HTTP " + std::to_string(status));
    }
    // "[Album] Geçersiz API yanıtı": a 200 answer that holds no album.
    static AlbumError invalidResponse() { return AlbumError(Kind::invalidResponse, 0, "[Album] Geçersiz API yanıtı"); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }  // 0 for invalidResponse

private:
    AlbumError(Kind kind, int status, const std::string& description)
        : std::runtime_error(description), kind_(kind), status_(status) {}

    Kind kind_;
    int status_;
};

} // namespace tarnwell
