#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <sys/types.h>
#include <vector>

namespace tarnwell {

// One exiftool kept running in its "-stay_open" mode: each command is an argument list sent over
// its standard input (never through a shell), answered when exiftool prints its ready mark. The
// process is started on the first command and started again when it has died or stopped
// answering. Safe from any thread; commands run one at a time.
//
// The child never outlives us: it asks the kernel to kill it when its parent goes (a crash or a
// kill included). The kernel takes the forking *thread* for the parent, so every child is forked
// by one thread of this object that lives as long as the object.
class ExiftoolProcess {
public:
    struct Reply {
        bool ok = false;      // the command ran and was answered
        std::string output;   // what exiftool printed (standard output and errors together)
    };

    // `program` is looked up in PATH when it has no slash.
    explicit ExiftoolProcess(std::string program = "exiftool",
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
    ~ExiftoolProcess();
    ExiftoolProcess(const ExiftoolProcess&) = delete;
    ExiftoolProcess& operator=(const ExiftoolProcess&) = delete;

    static ExiftoolProcess& shared();

    // Runs one command. Arguments may hold any byte but NUL. A failed start, a broken pipe or no
    // answer within the time-out gives ok = false (the process is then ended and the next command
    // starts a new one).
    Reply run(const std::vector<std::string>& arguments);

    // The process id of the running exiftool, or -1.
    pid_t pid() const;

private:
    bool startLocked();
    void stopLocked(bool polite);
    // Runs `fork` on the forking thread (started on first use) and waits for it.
    pid_t forkOnLongLivedThread(const std::function<pid_t()>& fork);
    void forkerLoop(std::stop_token stop);

    const std::string program_;
    const std::chrono::milliseconds timeout_;

    // Guards the child and its socket for a whole command exchange, so commands never interleave.
    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    int socket_ = -1;      // our end: exiftool's standard input and output
    unsigned sequence_ = 0;

    // The forking thread and its one pending request (guarded by forkerMutex_).
    std::mutex forkerMutex_;
    std::condition_variable_any forkerWake_;
    const std::function<pid_t()>* forkRequest_ = nullptr;
    pid_t forkResult_ = -1;
    bool forkDone_ = false;
    std::jthread forker_;
};

} // namespace tarnwell
