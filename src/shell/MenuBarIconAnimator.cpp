/*
 * Plays the spinner as a chain of single-shot timers: start() shows frame 0 and schedules step(),
 * which sets a frame and schedules itself again. The chain hangs on animationTask_, so stop() ends
 * it by destroying that object. prepareFrames() must run before start(), which otherwise leaves
 * the loop stopped.
 */
#include "MenuBarIconAnimator.h"

#include "SpinnerIconEngine.h"

#include <QVariant>

namespace tarnwell {

MenuBarIconAnimator::MenuBarIconAnimator(QSystemTrayIcon* button, MainLoopTimers& timers)
    : timers_(timers), button_(button) {}

MenuBarIconAnimator::~MenuBarIconAnimator() { stop(); }

// QIcon takes ownership of the engine.
QIcon MenuBarIconAnimator::renderFrame(double rotationDegrees) { return QIcon(new SpinnerIconEngine(rotationDegrees)); }

void MenuBarIconAnimator::prepareFrames() {
    std::vector<QIcon> frames;
    frames.reserve(kFrameCount);
    for (int i = 0; i < kFrameCount; ++i) frames.push_back(renderFrame(i * 0.0625 * 360.0));
    frames_ = std::move(frames);
}

void MenuBarIconAnimator::start() {
    stop();
    if (frames_.empty()) return;
    currentFrameIndex_ = 0;
    if (button_) {
        button_->setProperty(kAccessibilityLabelProperty, QString::fromUtf8(kSyncingLabel));
        button_->setToolTip(QString::fromUtf8(kSyncingLabel));
        button_->setIcon(frames_[0]);
    }
    animationTask_ = std::make_unique<QObject>();
    timers_.singleShot(std::chrono::milliseconds(0), animationTask_.get(), [this] { step(); });
}

void MenuBarIconAnimator::step() {
    if (!button_) {
        animationTask_.reset();
        return;
    }
    button_->setIcon(frames_[static_cast<std::size_t>(currentFrameIndex_)]);
    // Wraps from 15 to 0, so one turn takes 16 * 84 = 1344 ms. start() refuses an empty list,
    // which keeps the divisor above zero.
    currentFrameIndex_ = (currentFrameIndex_ + 1) % static_cast<int>(frames_.size());
    timers_.singleShot(kFrameInterval, animationTask_.get(), [this] { step(); });
}

void MenuBarIconAnimator::stop() {
    animationTask_.reset();
    currentFrameIndex_ = 0;
}

} // namespace tarnwell
