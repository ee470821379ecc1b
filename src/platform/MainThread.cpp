#include "platform/MainThread.h"

#include <atomic>
#include <unistd.h>

namespace tarnwell {
namespace {

class InlineMainThread final : public MainThread {
public:
    void post(std::function<void()> task) override { task(); }
    void runAndWait(std::function<void()> task) override { task(); }
    // Without an event loop the main thread is the process's initial thread.
    bool isCurrent() const override { return gettid() == getpid(); }
};

std::atomic<MainThread*>& installed() {
    static InlineMainThread inlineThread;
    static std::atomic<MainThread*> current{&inlineThread};
    return current;
}

} // namespace

MainThread& MainThread::shared() { return *installed().load(); }

void MainThread::install(MainThread& mainThread) { installed().store(&mainThread); }

} // namespace tarnwell
