#pragma once

#include "viewmodel/MainLoopTimers.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

namespace tarnwell {

// The tray icon's sync spinner: 16 drawn frames, prepared once, assigned to the tray item one
// after the other every 84 ms while a sync runs. The loop only assigns prepared icons. Main
// thread only; the tray item is held weakly.
class MenuBarIconAnimator {
public:
    static constexpr int kFrameCount = 16;
    static constexpr double kPointSize = 18;
    static constexpr std::chrono::milliseconds kFrameInterval{84};
    static constexpr const char* kSyncingLabel = "Eşitleme devam ediyor...";
    // The dynamic property of the tray item that holds its accessibility label.
    static constexpr const char* kAccessibilityLabelProperty = "accessibilityLabel";

    explicit MenuBarIconAnimator(QSystemTrayIcon* button, MainLoopTimers& timers = MainLoopTimers::qt());
    ~MenuBarIconAnimator();  // cancels a running loop
    MenuBarIconAnimator(const MenuBarIconAnimator&) = delete;
    MenuBarIconAnimator& operator=(const MenuBarIconAnimator&) = delete;

    // Fills frames() with the 16 frames, frame i turned by i * 22.5 degrees.
    void prepareFrames();
    // (Re)starts the loop at frame 0.
    void start();
    // Cancels the loop; leaves the icon and label as they are.
    void stop();

    const std::vector<QIcon>& frames() const { return frames_; }
    bool isRunning() const { return animationTask_ != nullptr; }
    int currentFrameIndex() const { return currentFrameIndex_; }

    static QIcon renderFrame(double rotationDegrees);

private:
    void step();

    MainLoopTimers& timers_;
    std::vector<QIcon> frames_;
    std::unique_ptr<QObject> animationTask_;  // the running loop; destroying it cancels the loop
    QPointer<QSystemTrayIcon> button_;
    int currentFrameIndex_ = 0;
};

} // namespace tarnwell
