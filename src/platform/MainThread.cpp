#include "platform/MainThread.h"

#include <atomic>

namespace tarnwell {
namespace {

class InlineMainThread final : public MainThread {
public:
    void post(std::function<void()> task) override { task(); }
    void runAndWait(std::function<void()> task) override { task(); }
    bool isCurrent() const override { return true; }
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
