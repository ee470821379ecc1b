/*
 * Defines the values behind the sync status card and the QML object that serves them. View model
 * state is gathered in a HeroStatusInput, describeHeroStatus turns it into a HeroStatusLook, and
 * HeroStatusPresentation keeps one look as its state. The property accessors read that stored look
 * and compute nothing, so QML sees a new value once the look has been replaced and the shared
 * changed signal has been emitted.
 */
#pragma once

#include "ViewPresentation.h"

#include <QString>

#include <optional>

namespace tarnwell {

// What the status card shows, from the view model's state.
struct HeroStatusInput {
    // The strings match the results of syncVisualStateName, so a new SyncVisualState case there
    // brings a new text here.
    QString syncState;  // "idle", "syncing", "success", "warning"
    // Carried apart from syncState because the view model assigns the two one after the other. At
    // the start of a run isSyncing is already true while the state still reads "idle" for one
    // notification, so code using both must accept that pair.
    bool isSyncing = false;
    qint64 pendingCount = 0;
    qint64 failedCount = 0;
    qint64 dateUnresolvedCount = 0;
    // Presence and content differ: no value means no error, while an empty string still counts as
    // an error that is present.
    std::optional<QString> errorMessage;
    qint64 syncCompletedCount = 0;
    qint64 syncTotalCount = 0;
    // The view model supplies this as a whole number from 0 to 99. A finished run of 200 out of
    // 200 gives 99 here and 1.0 in the fraction below, so the percentage cannot be used to detect
    // completion.
    qint64 syncProgressPercentage = 0;
    double syncProgressFraction = 0.0;
    bool isSignedIn = false;
};

// Colours are named by the theme's colour roles ("green", "orange", "accent", "red",
// "primaryText").
struct HeroStatusLook {
    QString title;
    QString subtitle;
    QString iconName;
    QString statusTint;
    QString badgeText;

    QString symbolName;
    int symbolSize = 30;
    QString symbolTint;
    bool symbolTurns = false;
    bool showsPercentage = false;
    QString percentageText;
    QString symbolAccessibleLabel;

    bool showsProgress = false;
    QString progressCaption;
    bool showsProgressCounts = false;
    QString progressCountsText;
    double progressBarFraction = 0.0;
    QString progressTint;
    QString progressAccessibleLabel;

    QString pendingCountText;
    QString pendingTint;

    QString buttonText;
    QString buttonSymbol;
    QString buttonTint;
    bool buttonEnabled = false;

    bool showsReviewLink = false;
    QString reviewLinkText;
};

// Takes its whole input as an argument and returns the look by value, so the mapping can be called
// without a view model or a QObject.
HeroStatusLook describeHeroStatus(const HeroStatusInput& input);

// The status card's derived values for QML, recomputed on every assignment of a property they
// depend on.
class HeroStatusPresentation : public ViewPresentation {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    Q_PROPERTY(QString statusTint READ statusTint NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QString symbolName READ symbolName NOTIFY changed)
    Q_PROPERTY(int symbolSize READ symbolSize NOTIFY changed)
    Q_PROPERTY(QString symbolTint READ symbolTint NOTIFY changed)
    Q_PROPERTY(bool symbolTurns READ symbolTurns NOTIFY changed)
    Q_PROPERTY(bool showsPercentage READ showsPercentage NOTIFY changed)
    Q_PROPERTY(QString percentageText READ percentageText NOTIFY changed)
    Q_PROPERTY(QString symbolAccessibleLabel READ symbolAccessibleLabel NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    Q_PROPERTY(QString progressCaption READ progressCaption NOTIFY changed)
    Q_PROPERTY(bool showsProgressCounts READ showsProgressCounts NOTIFY changed)
    Q_PROPERTY(QString progressCountsText READ progressCountsText NOTIFY changed)
    Q_PROPERTY(double progressBarFraction READ progressBarFraction NOTIFY changed)
    Q_PROPERTY(QString progressTint READ progressTint NOTIFY changed)
    Q_PROPERTY(QString progressAccessibleLabel READ progressAccessibleLabel NOTIFY changed)
    Q_PROPERTY(QString pendingCountText READ pendingCountText NOTIFY changed)
    Q_PROPERTY(QString pendingTint READ pendingTint NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QString buttonSymbol READ buttonSymbol NOTIFY changed)
    Q_PROPERTY(QString buttonTint READ buttonTint NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(bool showsReviewLink READ showsReviewLink NOTIFY changed)
    Q_PROPERTY(QString reviewLinkText READ reviewLinkText NOTIFY changed)

public:
    explicit HeroStatusPresentation(QObject* parent = nullptr);

    // Returns a reference to the stored look, which follows later recomputes. Copy it to compare
    // the values before and after a change.
    const HeroStatusLook& look() const { return look_; }
    QString title() const { return look_.title; }
    QString subtitle() const { return look_.subtitle; }
    QString iconName() const { return look_.iconName; }
    QString statusTint() const { return look_.statusTint; }
    QString badgeText() const { return look_.badgeText; }
    QString symbolName() const { return look_.symbolName; }
    int symbolSize() const { return look_.symbolSize; }
    QString symbolTint() const { return look_.symbolTint; }
    bool symbolTurns() const { return look_.symbolTurns; }
    bool showsPercentage() const { return look_.showsPercentage; }
    QString percentageText() const { return look_.percentageText; }
    QString symbolAccessibleLabel() const { return look_.symbolAccessibleLabel; }
    bool showsProgress() const { return look_.showsProgress; }
    QString progressCaption() const { return look_.progressCaption; }
    bool showsProgressCounts() const { return look_.showsProgressCounts; }
    QString progressCountsText() const { return look_.progressCountsText; }
    double progressBarFraction() const { return look_.progressBarFraction; }
    QString progressTint() const { return look_.progressTint; }
    QString progressAccessibleLabel() const { return look_.progressAccessibleLabel; }
    QString pendingCountText() const { return look_.pendingCountText; }
    QString pendingTint() const { return look_.pendingTint; }
    QString buttonText() const { return look_.buttonText; }
    QString buttonSymbol() const { return look_.buttonSymbol; }
    QString buttonTint() const { return look_.buttonTint; }
    bool buttonEnabled() const { return look_.buttonEnabled; }
    bool showsReviewLink() const { return look_.showsReviewLink; }
    QString reviewLinkText() const { return look_.reviewLinkText; }

    // The start/stop button: one turn later, stops the run when one is going, else starts one.
    Q_INVOKABLE void startOrStop();

protected:
    // A view model property used for the card has to be registered here as well; otherwise its
    // change would not lead to a recompute.
    void watch(ViewModelWatch& watch, QObject* viewModel) override;
    // Writes the look that the accessors read, from the view model's current state.
    void recompute(const QObject* viewModel) override;

private:
    // The only state of this class. Replacing it as a whole keeps the properties consistent with
    // each other, since they share one notification.
    HeroStatusLook look_;
};

} // namespace tarnwell
