#pragma once

#include "google/AccessTokenProvider.h"
#include "google/OAuthError.h"

#include <string>

namespace tarnwell::test {

// Hands out one token; while `signedOut` it throws OAuthError::notSignedIn() instead.
class FixedTokens final : public AccessTokenProvider {
public:
    explicit FixedTokens(std::string token) : token_(std::move(token)) {}
    std::string validAccessToken() override {
        if (signedOut) throw OAuthError::notSignedIn();
        return token_;
    }
    bool signedOut = false;

private:
    std::string token_;
};

} // namespace tarnwell::test
