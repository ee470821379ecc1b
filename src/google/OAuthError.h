#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwell {

// The failures of the Google account: sign-in, code exchange and access-token refresh. what()
// is the case's fixed description (with the payload where the case has one). Transport errors
// of the token requests are not OAuthError: they reach the caller as the HttpError they are.
class OAuthError : public std::runtime_error {
public:
    enum class Kind {
        tokenExchangeFailed,  // payload: "HTTP <status>: <body>"
        missingCode,
        notSignedIn,
        refreshFailed,
        invalidResponse,
        sessionStartFailed,
    };

    static OAuthError tokenExchangeFailed(std::string payload);
    static OAuthError missingCode();
    static OAuthError notSignedIn();
    static OAuthError refreshFailed();
    static OAuthError invalidResponse();
    static OAuthError sessionStartFailed();
    // A new error of that case (for handing one failure to several threads, each its own copy).
    static OAuthError of(Kind kind, std::string payload);

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }  // empty for the cases without one

    // The error value as printed plainly: the case name, with a payload its quoted text,
    // e.g. `notSignedIn` or `tokenExchangeFailed("HTTP 400: ...")`.
    std::string printedForm() const;

private:
    OAuthError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
};

// The case name ("tokenExchangeFailed", "missingCode", ...).
std::string_view toRawText(OAuthError::Kind kind);

} // namespace tarnwell
