/*
 * Plays the user's browser in sign-in tests. open() records the URL and starts a thread running
 * visit(), which requests the page, alters the redirect target according to the outcome and passes
 * it to the deliver callback. One mutex guards the outcome, the records and the thread list, and
 * is released before a request, a join or the callback. The threads use this object, so they are
 * joined before it goes away.
 */
#include "support/ScriptedBrowser.h"

#include "platform/HttpClient.h"

#include <chrono>

namespace tarnwell::test {
namespace {

// The query of `url` with the items named `name` replaced by `replacement` (left out when it
// is empty).
std::string replaceItem(const std::string& url, const std::string& name, const std::string& replacement) {
    const auto question = url.find('?');
    if (question == std::string::npos) return url;
    std::string result = url.substr(0, question + 1);
    std::string query = url.substr(question + 1);
    bool first = true;
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string piece = query.substr(start, end - start);
        // Matches only at the start of an item, so "code" leaves "xcode=1" alone. With an empty
        // replacement, "?code=1&state=2" becomes "?state=2".
        if (piece.rfind(name + "=", 0) == 0) piece = replacement;
        if (!piece.empty()) {
            if (!first) result += '&';
            result += piece;
            first = false;
        }
        start = end + 1;
    }
    return result;
}

std::string itemValue(const std::string& url, const std::string& name) {
    const auto at = url.find(name + "=", url.find('?'));
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 1;
    // Without a following '&' the count is huge, and substr() cuts it to the end of the URL.
    return url.substr(start, url.find('&', start) - start);
}

} // namespace

ScriptedBrowser::ScriptedBrowser(HttpClient& http, Deliver deliver) : http_(http), deliver_(std::move(deliver)) {}

ScriptedBrowser::~ScriptedBrowser() { waitForVisits(); }

void ScriptedBrowser::waitForVisits() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined without it: visit() needs the mutex to record its
        // delivery, so joining while holding it would deadlock.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

void ScriptedBrowser::setOutcome(Outcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
}

bool ScriptedBrowser::open(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (outcome_ == Outcome::notStarted) return false;
    // The outcome is copied here, so a later setOutcome() affects only later visits.
    threads_.emplace_back([this, url, outcome = outcome_] { visit(url, outcome); });
    return true;
}

void ScriptedBrowser::visit(const std::string& url, Outcome outcome) {
    // Returns before the request, so the server sees nothing of this visit.
    if (outcome == Outcome::neverReturns) return;
    HttpRequest request;
    request.url = url;
    HttpResponse response;
    try {
        response = http_.send(request);
    } catch (const HttpError&) {
        // An exception leaving a thread's function would end the whole test process.
        return;
    }
    const auto location = response.headers.find("location");
    if (response.status != 302 || location == response.headers.end()) return;

    std::string callback = location->second;
    switch (outcome) {
    case Outcome::error:
        callback = callback.substr(0, callback.find('?')) + "?error=access_denied&state=" + itemValue(callback, "state");
        break;
    case Outcome::wrongState: callback = replaceItem(callback, "state", "state=not-the-one-sent"); break;
    case Outcome::noCode: callback = replaceItem(callback, "code", ""); break;
    default: break;
    }
    {
        std::lock_guard lock(mutex_);
        delivered_.push_back(callback);
    }
    // Called after recording and outside the lock, so the callback may use this object's getters.
    // A true waitForDeliveries() therefore doesn't mean the callback has returned; waitForVisits()
    // ensures that.
    deliver_(callback);
}

std::vector<std::string> ScriptedBrowser::openedURLs() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> ScriptedBrowser::deliveredURLs() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

bool ScriptedBrowser::waitForDeliveries(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (delivered_.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace tarnwell::test
