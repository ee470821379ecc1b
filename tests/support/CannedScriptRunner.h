#pragma once

#include "platform/ScriptRunner.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell::test {

// A script runner for tests: answers each script with the canned result of the first rule whose
// text occurs in the script, else with the fallback, and keeps every script it was given.
class CannedScriptRunner final : public ScriptRunner {
public:
    // Scripts containing `needle` get `result` (rules are tried in the order added).
    void answer(std::string needle, ScriptResult result);
    // The answer when no rule matches; at first a completion without a text value.
    void setFallback(ScriptResult result);

    ScriptResult run(const std::string& source) override;

    // Every script run so far, in order.
    std::vector<std::string> scripts() const;

private:
    mutable std::mutex mutex_;  // guards the three members below
    std::vector<std::pair<std::string, ScriptResult>> rules_;
    ScriptResult fallback_ = ScriptResult::completion(std::nullopt);
    std::vector<std::string> scripts_;
};

} // namespace tarnwell::test
