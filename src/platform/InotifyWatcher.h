#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwell {

// Watches a library root and every library folder below it with inotify and hands what changed
// to a handler, one batch per read of the event queue, on the watcher's own thread.
//
// Media files count once they are closed after writing, moved in, moved out or deleted; folders
// when created, moved in, moved out or deleted (their watches follow). Hidden entries, excluded
// folders and files that are no media are not reported. When the kernel's queue overflowed, the
// batch says so and the whole tree is watched again.
class InotifyWatcher {
public:
    struct Batch {
        std::vector<std::pair<std::string, std::string>> files;  // (folder, name), in event order
        std::vector<std::string> trees;                          // folders to look at whole
        bool overflowed = false;
    };
    using Handler = std::function<void(Batch batch)>;

    InotifyWatcher(std::string root, Handler handler);
    ~InotifyWatcher();  // stops
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    // Watches the tree and starts the thread; false when inotify cannot be used (a folder that
    // cannot be watched, for instance past the user's watch limit, is skipped and logged).
    bool start();
    // Ends the thread after the batch in progress. Never call from the handler.
    void stop();

    // Number of folders watched now.
    std::size_t watchCount();

private:
    void run(std::stop_token stop);
    void readEvents(Batch& batch);
    void watchTree(const std::string& folder);
    void unwatchTree(const std::string& folder);

    const std::string root_;
    const Handler handler_;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    bool warnedAboutLimit_ = false;

    std::mutex mutex_;  // guards the two maps
    std::unordered_map<int, std::string> folders_;  // watch descriptor → folder
    std::map<std::string, int> watches_;             // folder → watch descriptor

    std::jthread thread_;
};

} // namespace tarnwell
