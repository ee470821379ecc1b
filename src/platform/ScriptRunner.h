#pragma once

#include <optional>
#include <string>

namespace tarnwell {

// What running one script gave.
struct ScriptResult {
    enum class Status {
        compileFailed,  // the text could not be compiled; nothing ran
        runFailed,      // it compiled but running it failed; `error` says why
        completed,      // it ran; `text` holds the result's text value, if it has one
    };

    Status status = Status::compileFailed;
    std::string error;                // runFailed: the error in its printed text form
    std::optional<std::string> text;  // completed: none when the result has no text value

    static ScriptResult compileFailure() { return {Status::compileFailed, {}, std::nullopt}; }
    static ScriptResult runFailure(std::string error) { return {Status::runFailed, std::move(error), std::nullopt}; }
    static ScriptResult completion(std::optional<std::string> text) { return {Status::completed, {}, std::move(text)}; }
};

// Compiles and runs scripts for an application's scripting interface (the Photos app's album
// scripts). Implementations are safe from any thread; run() blocks until the script has ended.
class ScriptRunner {
public:
    ScriptRunner() = default;
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;
    virtual ~ScriptRunner() = default;

    // Compiles `source` and runs it. Never throws: every problem is in the result.
    virtual ScriptResult run(const std::string& source) = 0;

    // The process's runner: a SystemScriptRunner.
    static ScriptRunner& shared();
};

// The runner of this system. Linux has no Photos app and no application scripting, so every
// script compiles and then fails to run with kScriptingUnavailable.
class SystemScriptRunner final : public ScriptRunner {
public:
    static constexpr const char* kScriptingUnavailable =
        "Scripting is unavailable: there is no Photos app to run scripts against on Linux.";

    ScriptResult run(const std::string& source) override;
};

} // namespace tarnwell
