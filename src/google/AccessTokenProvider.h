#pragma once

#include <string>

namespace tarnwell {

// Hands out a valid access token for the Google requests, refreshing it when needed.
// GoogleOAuthManager is the real one; tests pass a fixed token. Throws OAuthError when there is
// no valid token (not signed in, refresh failed).
class AccessTokenProvider {
public:
    AccessTokenProvider() = default;
    AccessTokenProvider(const AccessTokenProvider&) = delete;
    AccessTokenProvider& operator=(const AccessTokenProvider&) = delete;
    virtual ~AccessTokenProvider() = default;

    virtual std::string validAccessToken() = 0;
};

} // namespace tarnwell
