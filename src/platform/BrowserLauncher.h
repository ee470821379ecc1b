#pragma once

#include <string>

namespace tarnwell {

// Opens a web page in the user's browser: the sign-in page of the Google account. The browser's
// answer comes back separately, as a callback URL (see SignInCallbackChannel). Safe from any
// thread.
class BrowserLauncher {
public:
    BrowserLauncher() = default;
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;
    virtual ~BrowserLauncher() = default;

    // Starts the browser on `url` and returns without waiting for the page. True when the
    // browser was started; false when it could not be (nothing to open it with, spawn failed).
    virtual bool open(const std::string& url) = 0;

    // The desktop's browser: `xdg-open <url>`, started with an argument vector (no shell).
    static BrowserLauncher& shared();
};

} // namespace tarnwell
