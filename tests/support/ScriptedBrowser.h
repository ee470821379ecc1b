#pragma once

#include "platform/BrowserLauncher.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {
class HttpClient;
}

namespace tarnwell::test {

// A browser for sign-in tests: opening the authorization URL GETs it from the fake server (no
// redirect followed), takes the Location of its 302 answer, changes it as told, and hands it to
// `deliver` on a thread of its own, as the desktop's scheme handler would.
class ScriptedBrowser final : public BrowserLauncher {
public:
    enum class Outcome {
        consent,      // the callback as the server sent it
        error,        // "error=access_denied&state=<state>" instead of the server's query
        wrongState,   // the state replaced by another one
        noCode,       // the code item left out
        neverReturns, // the user never comes back: nothing is delivered
        notStarted,   // open() fails as when no browser can be started
    };
    using Deliver = std::function<void(const std::string& callbackURL)>;

    ScriptedBrowser(HttpClient& http, Deliver deliver);
    ~ScriptedBrowser() override;  // waits for visits under way

    // Waits for every visit under way to end. Call it before whatever `deliver` reaches goes away.
    void waitForVisits();

    void setOutcome(Outcome outcome);
    bool open(const std::string& url) override;

    std::vector<std::string> openedURLs() const;
    std::vector<std::string> deliveredURLs() const;
    // Waits (real time) until `count` callbacks were delivered; true if so.
    bool waitForDeliveries(std::size_t count) const;

private:
    void visit(const std::string& url, Outcome outcome);

    HttpClient& http_;
    const Deliver deliver_;
    mutable std::mutex mutex_;  // guards outcome_, opened_, delivered_, threads_
    Outcome outcome_ = Outcome::consent;
    std::vector<std::string> opened_;
    std::vector<std::string> delivered_;
    std::vector<std::thread> threads_;
};

} // namespace tarnwell::test
