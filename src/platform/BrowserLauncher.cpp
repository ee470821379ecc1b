#include "platform/BrowserLauncher.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwell {
namespace {

class XdgOpenLauncher final : public BrowserLauncher {
public:
    bool open(const std::string& url) override {
        // Only web pages: anything else (an option-like "-..." text, a file path) is not ours to
        // hand to xdg-open.
        if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;

        std::string program = "xdg-open";
        std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
        // xdg-open may stay until the browser it started ends; reap it without waiting here.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
};

} // namespace

BrowserLauncher& BrowserLauncher::shared() {
    static XdgOpenLauncher launcher;
    return launcher;
}

} // namespace tarnwell
