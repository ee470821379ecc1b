/*
 * Answers scripts from a list of text rules, with one mutex around rules, fallback and log so that
 * any thread may run scripts.
 */
#include "support/CannedScriptRunner.h"

namespace tarnwell::test {

void CannedScriptRunner::answer(std::string needle, ScriptResult result) {
    std::lock_guard lock(mutex_);
    rules_.emplace_back(std::move(needle), std::move(result));
}

void CannedScriptRunner::setFallback(ScriptResult result) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(result);
}

ScriptResult CannedScriptRunner::run(const std::string& source) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(source);
    // The first matching rule wins, so a specific needle must be added before a broader one.
    for (const auto& [needle, result] : rules_) {
        if (source.find(needle) != std::string::npos) return result;
    }
    return fallback_;
}

std::vector<std::string> CannedScriptRunner::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

} // namespace tarnwell::test
