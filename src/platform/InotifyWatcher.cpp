/*
 * Keeps inotify watches on a folder tree and turns their raw events into batches for a handler.
 * start() adds the watches on the caller's thread and only then launches the watcher thread, where
 * run() sleeps in poll(), readEvents() empties the queue, and watchTree() and unwatchTree() adjust
 * the watches as folders come and go. Two maps, descriptor to folder and folder to descriptor,
 * mirror each other under one mutex, which the watcher does not hold while the handler runs. An
 * eventfd wakes the thread for stop().
 */
#include "platform/InotifyWatcher.h"

#include "platform/FolderScanner.h"
#include "platform/SystemLog.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwell {
namespace {

// IN_CREATE is here for new folders; files wait for a later event. IN_ONLYDIR makes adding a watch
// fail if the path has stopped being a folder.
constexpr std::uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                                      IN_ONLYDIR | IN_EXCL_UNLINK;

} // namespace

InotifyWatcher::InotifyWatcher(std::string root, Handler handler) : root_(std::move(root)), handler_(std::move(handler)) {}

InotifyWatcher::~InotifyWatcher() {
    // The thread must have ended before the descriptors close, since it polls and reads them.
    stop();
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool InotifyWatcher::start() {
    if (thread_.joinable()) return true;
    if (inotifyFd_ < 0) inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotifyFd_ < 0 || wakeFd_ < 0) {
        writeSystemLog(std::string("Photo library changes cannot be watched: ") + std::strerror(errno));
        return false;
    }
    // The watches exist before the thread does; changes made in between wait in the kernel's
    // queue.
    watchTree(root_);
    {
        std::lock_guard lock(mutex_);
        // Only the root decides success: without its watch there is nothing to follow, while a
        // subfolder that failed is merely skipped.
        if (!watches_.count(root_)) return false;
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return true;
}

void InotifyWatcher::stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    const std::uint64_t one = 1;
    // The poll in run() has no timeout, so the stop request alone would not wake a sleeping
    // thread.
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
}

std::size_t InotifyWatcher::watchCount() {
    std::lock_guard lock(mutex_);
    return watches_.size();
}

void InotifyWatcher::run(std::stop_token stop) {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stop.stop_requested()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            writeSystemLog(std::string("Photo library watcher stopped: ") + std::strerror(errno));
            return;
        }
        // A wake-up wins over waiting events: they stay unread and no further batch is delivered.
        if (stop.stop_requested() || (fds[1].revents & POLLIN)) return;
        Batch batch;
        readEvents(batch);
        if (batch.overflowed) {
            // Events were lost: watch every folder again and let the handler look at the whole tree.
            watchTree(root_);
            // The root in `trees` covers whatever single files were gathered before the overflow.
            batch.files.clear();
            batch.trees = {root_};
        }
        if (!batch.files.empty() || !batch.trees.empty()) handler_(std::move(batch));
    }
}

void InotifyWatcher::readEvents(Batch& batch) {
    // Events are read in place, hence the alignment. The kernel returns whole events only.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return;  // EAGAIN: the queue is empty
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Step on before any `continue` below. The name is padded: "a.jpg" takes 16 bytes, so
            // its event is 16 + 16 = 32 bytes long.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // This event carries descriptor -1 and belongs to no folder, so it is handled before
            // the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                batch.overflowed = true;
                continue;
            }
            std::string folder;
            {
                // Copy the folder under the lock and release it: watchTree() and unwatchTree()
                // lock the same non-recursive mutex.
                std::lock_guard lock(mutex_);
                auto it = folders_.find(event->wd);
                // Events still queued for a watch that unwatchTree() has dropped end here.
                if (it == folders_.end()) continue;
                folder = it->second;
                // The kernel has removed this watch, for instance because the folder was deleted,
                // so both maps forget it.
                if (event->mask & IN_IGNORED) {
                    watches_.erase(folder);
                    folders_.erase(it);
                    continue;
                }
            }
            if (event->len == 0) continue;
            const std::string name = event->name;
            if (isHiddenName(name)) continue;
            if (event->mask & IN_ISDIR) {
                if (isExcludedFolderName(name)) continue;
                const std::string path = joinPath(folder, name);
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) watchTree(path);
                else if (event->mask & (IN_MOVED_FROM | IN_DELETE)) unwatchTree(path);
                else continue;
                // Files may have landed in a new folder before its watch existed. Since the watch
                // is in place by now, a whole look at the tree misses none of them.
                batch.trees.push_back(path);
                continue;
            }
            // A new file counts once it is closed after writing (or moved in), never at creation.
            if (!(event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE))) continue;
            if (!mediaTypeForFileName(name)) continue;
            batch.files.emplace_back(folder, name);
        }
    }
}

void InotifyWatcher::watchTree(const std::string& top) {
    std::vector<std::string> pending = {top};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const bool isRoot = folder == root_;
        // The root may itself be a symbolic link and is followed; links below it are not.
        const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), kFolderMask | (isRoot ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) {
            if (errno == ENOSPC && !warnedAboutLimit_) {
                warnedAboutLimit_ = true;
                writeSystemLog("Photo library: the inotify watch limit is reached; changes in some folders are seen only "
                               "at the next scan (raise fs.inotify.max_user_watches)");
            }
            // The subfolders of a folder that cannot be watched are not visited either.
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            auto old = watches_.find(folder);
            // The path now names another folder. Dropping the old descriptor also keeps its late
            // IN_IGNORED from erasing the new entry.
            if (old != watches_.end() && old->second != wd) folders_.erase(old->second);
            auto previous = folders_.find(wd);
            // The same folder under a new path keeps its descriptor: if 5 stood for "/p/a" and now
            // comes back for "/p/b", the entry "/p/a" goes.
            if (previous != folders_.end() && previous->second != folder) watches_.erase(previous->second);
            watches_[folder] = wd;
            folders_[wd] = folder;
        }
        // List only after watching: a subfolder made in between shows up in the listing or as an
        // event, and adding it twice yields the same descriptor.
        const FolderListing listing = listFolder(folder, false, isRoot);
        for (const std::string& name : listing.folders) pending.push_back(joinPath(folder, name));
    }
}

void InotifyWatcher::unwatchTree(const std::string& top) {
    std::lock_guard lock(mutex_);
    // Names such as "top-2" sort between "top" and "top/...": walk everything starting with "top".
    for (auto it = watches_.lower_bound(top); it != watches_.end() && it->first.compare(0, top.size(), top) == 0;) {
        // With top "/p/a", "/p/a-2" is stepped over and "/p/a/b" is removed.
        if (!isSameOrBelow(it->first, top)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(inotifyFd_, it->second);
        folders_.erase(it->second);
        it = watches_.erase(it);
    }
}

} // namespace tarnwell
