/*
 * Supplies one process-wide runner that ignores the script text and answers with a fixed failure.
 */
#include "platform/ScriptRunner.h"

namespace tarnwell {

ScriptRunner& ScriptRunner::shared() {
    static SystemScriptRunner runner;
    return runner;
}

ScriptResult SystemScriptRunner::run(const std::string&) {
    return ScriptResult::runFailure(kScriptingUnavailable);
}

} // namespace tarnwell
