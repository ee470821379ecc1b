#pragma once

#include "ViewPresentation.h"

#include <QString>
#include <QVariantList>

namespace tarnwell {

// What the route card shows, worked out from the view model's published state: the source and
// target boxes (capsules, menu fields, the rows of both album menus), the one album-limit warning
// and the scope callout. Menu rows are maps {key, kind, text, checked}; kind is "item", "divider"
// or "header"; only items can be chosen. Recomputed on every notification of a property it reads;
// main thread only.
class RouteCardPresentation : public ViewPresentation {
    Q_OBJECT
    Q_PROPERTY(QString sourceCountText READ sourceCountText NOTIFY changed)
    Q_PROPERTY(QString sourceFieldSymbol READ sourceFieldSymbol NOTIFY changed)
    Q_PROPERTY(QString sourceFieldTitle READ sourceFieldTitle NOTIFY changed)
    Q_PROPERTY(QVariantList sourceMenuRows READ sourceMenuRows NOTIFY changed)

    Q_PROPERTY(bool targetShowsSpinner READ targetShowsSpinner NOTIFY changed)
    Q_PROPERTY(QString targetCountText READ targetCountText NOTIFY changed)
    Q_PROPERTY(QString targetFieldSymbol READ targetFieldSymbol NOTIFY changed)
    Q_PROPERTY(QString targetFieldTitle READ targetFieldTitle NOTIFY changed)
    Q_PROPERTY(QVariantList targetMenuRows READ targetMenuRows NOTIFY changed)
    Q_PROPERTY(bool canRefreshAlbums READ canRefreshAlbums NOTIFY changed)
    Q_PROPERTY(bool canCreateAlbum READ canCreateAlbum NOTIFY changed)

    // "full", "near" or "" (no warning).
    Q_PROPERTY(QString limitWarning READ limitWarning NOTIFY changed)
    Q_PROPERTY(QString nearWarningTitle READ nearWarningTitle NOTIFY changed)
    Q_PROPERTY(QString suggestionButtonText READ suggestionButtonText NOTIFY changed)
    Q_PROPERTY(bool showsScopeCallout READ showsScopeCallout NOTIFY changed)

public:
    explicit RouteCardPresentation(QObject* parent = nullptr);

    QString sourceCountText() const { return sourceCountText_; }
    QString sourceFieldSymbol() const { return sourceFieldSymbol_; }
    QString sourceFieldTitle() const { return sourceFieldTitle_; }
    QVariantList sourceMenuRows() const { return sourceMenuRows_; }
    bool targetShowsSpinner() const { return targetShowsSpinner_; }
    QString targetCountText() const { return targetCountText_; }
    QString targetFieldSymbol() const { return targetFieldSymbol_; }
    QString targetFieldTitle() const { return targetFieldTitle_; }
    QVariantList targetMenuRows() const { return targetMenuRows_; }
    bool canRefreshAlbums() const { return canRefreshAlbums_; }
    bool canCreateAlbum() const { return canCreateAlbum_; }
    QString limitWarning() const { return limitWarning_; }
    QString nearWarningTitle() const { return nearWarningTitle_; }
    QString suggestionButtonText() const { return suggestionButtonText_; }
    bool showsScopeCallout() const { return showsScopeCallout_; }

    // Choose the item at `row` of a menu: selectSourceAlbum / selectTargetAlbum with its album, or
    // with nothing for the first item. Dividers, headers and rows out of range do nothing.
    Q_INVOKABLE void chooseSourceRow(int row);
    Q_INVOKABLE void chooseTargetRow(int row);
    // The full-album warning's suggestion: the title proposed at the moment of the click.
    Q_INVOKABLE void createSuggestedAlbum();

protected:
    void watch(ViewModelWatch& watch, QObject* viewModel) override;
    void recompute(const QObject* viewModel) override;

private:
    void chooseRow(const QVariantList& choices, int row, const char* command);

    QString sourceCountText_;
    QString sourceFieldSymbol_;
    QString sourceFieldTitle_;
    QVariantList sourceMenuRows_;
    QVariantList sourceChoices_;  // per row: the album map, null for the whole library, invalid for no action
    bool targetShowsSpinner_ = false;
    QString targetCountText_;
    QString targetFieldSymbol_;
    QString targetFieldTitle_;
    QVariantList targetMenuRows_;
    QVariantList targetChoices_;
    bool canRefreshAlbums_ = false;
    bool canCreateAlbum_ = false;
    QString limitWarning_;
    QString nearWarningTitle_;
    QString suggestionButtonText_;
    bool showsScopeCallout_ = false;
};

} // namespace tarnwell
