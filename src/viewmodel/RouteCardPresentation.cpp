/*
 * Builds the texts, symbols, flags and menus of a card with a source and a target album, and turns
 * a clicked menu row back into a view model command. recompute() derives everything in one pass
 * from properties read by name. Each menu yields two lists of equal length, the rows to show and
 * the choice behind each row, so a row number is all that chooseRow() needs. Commands go to the
 * view model by name, and their effect comes back through the notifications connected in watch().
 */
#include "RouteCardPresentation.h"

#include <QVariantMap>

namespace tarnwell {
namespace {

// A choice that does nothing (dividers and headers); a null QVariant stands for "no album".
const QVariant kNoAction = QVariant();
// A QVariant holding nullptr is valid, unlike the default one in kNoAction. chooseRow() tells the
// two apart with isValid(), so this row can be chosen and a divider can't.
QVariant noAlbum() { return QVariant::fromValue(nullptr); }

QVariantMap menuRow(const QString& key, const QString& kind, const QString& text, bool checked)
{
    return {{QStringLiteral("key"), key}, {QStringLiteral("kind"), kind},
            {QStringLiteral("text"), text}, {QStringLiteral("checked"), checked}};
}

// Rows and choices must stay index for index the same; add() is the one place that appends, and it
// always appends to both.
struct Menu {
    QVariantList rows;
    QVariantList choices;

    void add(const QVariantMap& row, const QVariant& choice)
    {
        rows.append(row);
        choices.append(choice);
    }
    void addGroupStart(const QString& key, const QString& header)
    {
        add(menuRow(key + QStringLiteral(":divider"), QStringLiteral("divider"), QString(), false), kNoAction);
        add(menuRow(key + QStringLiteral(":header"), QStringLiteral("header"), header, false), kNoAction);
    }
};

// Replaces the %@ placeholder of a UTF-8 format: "%@ Öğe" with "12" gives "12 Öğe".
QString countText(const char* format, const QString& value)
{
    return QString::fromUtf8(format).replace(QStringLiteral("%@"), value);
}

// Adds the albums whose boolean field named by `flag` is true, under a divider and a header. The
// group key prefixes each row key, so an album carrying both flags still gets two different keys.
void appendSourceGroup(Menu& menu, const QVariantList& albums, const char* flag, const QString& groupKey,
                       const QString& header, const QString& selectedID, bool hasSelection)
{
    QVariantList group;
    for (const QVariant& album : albums)
        if (album.toMap().value(QString::fromUtf8(flag)).toBool())
            group.append(album);
    // Without this an empty group would leave a divider and a header with nothing below them.
    if (group.isEmpty())
        return;
    menu.addGroupStart(groupKey, header);
    for (const QVariant& album : group) {
        const QVariantMap fields = album.toMap();
        const QString id = fields.value(QStringLiteral("id")).toString();
        const QString text = singleLine(fields.value(QStringLiteral("title")).toString()) + QStringLiteral(" (")
            + QString::number(fields.value(QStringLiteral("estimatedCount")).toLongLong()) + QStringLiteral(")");
        // hasSelection keeps an album with an empty id from looking selected when no album is. The
        // choice is the whole album map with its original title, not the flattened text of the
        // row.
        menu.add(menuRow(groupKey + QLatin1Char(':') + id, QStringLiteral("item"), text, hasSelection && id == selectedID),
                 album);
    }
}

} // namespace

RouteCardPresentation::RouteCardPresentation(QObject* parent) : ViewPresentation(parent)
{
    // Fills the fields before a view model is set, so the card starts with zero counts and a
    // checked library row in both menus instead of empty lists.
    refresh();
}

void RouteCardPresentation::watch(ViewModelWatch& watch, QObject* viewModel)
{
    // Every property that recompute() reads has to be named here, or a change of it alone would
    // leave the card stale.
    watch.watch(viewModel, {"localAlbums", "selectedSourceAlbumID", "selectedSourceAlbumTitle", "totalPhotoCount",
                             "selectedSourceCount", "googleAlbums", "selectedTargetAlbumID", "selectedTargetAlbumTitle",
                             "selectedTargetAlbumCountString", "isLoadingGoogleAlbums", "isSignedIn",
                             "hasInsufficientAlbumScopes", "isSelectedTargetAlbumFull", "isSelectedTargetAlbumNearLimit"},
                this, "refresh()");
}

void RouteCardPresentation::recompute(const QObject* vm)
{

    // Source box.
    const QString sourceID = textProperty(vm, "selectedSourceAlbumID");
    const bool hasSource = !sourceID.isEmpty();
    sourceCountText_ = QString::number(integerProperty(vm, "selectedSourceCount")) + QStringLiteral(" Öğe");
    sourceFieldSymbol_ = hasSource ? QStringLiteral("folder.fill") : QStringLiteral("photo.stack.fill");
    sourceFieldTitle_ = singleLine(textProperty(vm, "selectedSourceAlbumTitle"));

    Menu source;
    // Row 0 is the whole library and is checked while no album is selected. If user albums exist,
    // their divider is row 1, their header row 2 and the first album row 3.
    source.add(menuRow(QStringLiteral("library"), QStringLiteral("item"),
                       QStringLiteral("Fotoğraf & Video Arşivi (%1)").arg(integerProperty(vm, "totalPhotoCount")),
                       !hasSource),
               noAlbum());
    const QVariantList localAlbums = listProperty(vm, "localAlbums");
    appendSourceGroup(source, localAlbums, "isUserAlbum", QStringLiteral("user"), QStringLiteral("Özel Albümlerim"),
                      sourceID, hasSource);
    appendSourceGroup(source, localAlbums, "isSmartAlbum", QStringLiteral("smart"), QStringLiteral("Akıllı Albümler"),
                      sourceID, hasSource);
    sourceMenuRows_ = source.rows;
    sourceChoices_ = source.choices;

    // Target box.
    const QString targetID = textProperty(vm, "selectedTargetAlbumID");
    const bool hasTarget = !targetID.isEmpty();
    const QVariantList googleAlbums = listProperty(vm, "googleAlbums");
    const bool signedIn = boolProperty(vm, "isSignedIn");
    const bool loading = boolProperty(vm, "isLoadingGoogleAlbums");
    const QString targetCount = textProperty(vm, "selectedTargetAlbumCountString");
    targetShowsSpinner_ = loading;
    // Loading comes first and blanks the text while the spinner shows. Otherwise a selected target
    // shows its own count, and no selection shows the number of albums, such as "7 Albüm".
    targetCountText_ = loading ? QString()
        : hasTarget            ? countText("%@ Öğe", targetCount)
                               : QString::number(googleAlbums.size()) + QStringLiteral(" Albüm");
    targetFieldSymbol_ = hasTarget ? QStringLiteral("folder.fill") : QStringLiteral("photo.on.rectangle.angled");
    targetFieldTitle_ = singleLine(textProperty(vm, "selectedTargetAlbumTitle"));
    canRefreshAlbums_ = signedIn && !loading;
    canCreateAlbum_ = signedIn;

    Menu target;
    target.add(menuRow(QStringLiteral("library"), QStringLiteral("item"),
                       QStringLiteral("Google Fotoğraflar (Ana Akış / Kitaplık)"), !hasTarget),
               noAlbum());
    if (!googleAlbums.isEmpty()) {
        target.addGroupStart(QStringLiteral("google"),
                             QStringLiteral("Google Albümlerim (%1)").arg(googleAlbums.size()));
        for (const QVariant& album : googleAlbums) {
            const QVariantMap fields = album.toMap();
            const QString id = fields.value(QStringLiteral("id")).toString();
            target.add(menuRow(QStringLiteral("google:") + id, QStringLiteral("item"),
                               singleLine(fields.value(QStringLiteral("menuDisplayTitle")).toString()),
                               hasTarget && id == targetID),
                       album);
        }
    }
    targetMenuRows_ = target.rows;
    targetChoices_ = target.choices;

    // Warnings under the target box.
    const bool full = boolProperty(vm, "isSelectedTargetAlbumFull");
    const bool near = boolProperty(vm, "isSelectedTargetAlbumNearLimit");
    // Full wins over near when both flags are set, so one warning shows at a time.
    limitWarning_ = full ? QStringLiteral("full") : near ? QStringLiteral("near") : QString();
    // Built on every pass, whatever the warning. A count text of "19.500" gives "Albüm Sınırına
    // Yaklaşıldı (19.500 / 20.000)".
    nearWarningTitle_ = QStringLiteral("Albüm Sınırına Yaklaşıldı (") + targetCount + QStringLiteral(" / 20.000)");
    QString suggestion;
    // The title is asked for only when the full warning needs it. The cast is there because
    // invokeMethod() takes a non-const object, and the return value requires a direct call, so the
    // view model must live on this thread.
    if (vm != nullptr && full)
        QMetaObject::invokeMethod(const_cast<QObject*>(vm), "suggestNewAlbumTitle", Q_RETURN_ARG(QString, suggestion));
    suggestionButtonText_ = QStringLiteral("Önerilen: '") + singleLine(suggestion) + QStringLiteral("' Yarat");
    // Being signed in with an empty album list is enough to show the callout, even when no scope
    // is reported as insufficient.
    showsScopeCallout_ = signedIn && (boolProperty(vm, "hasInsufficientAlbumScopes") || googleAlbums.isEmpty());
}

void RouteCardPresentation::chooseRow(const QVariantList& choices, int row, const char* command)
{
    // The range is checked before at(), which must not be given an index outside the list. The
    // last test drops dividers and headers.
    if (viewModel() == nullptr || row < 0 || row >= choices.size() || !choices.at(row).isValid())
        return;
    // A copy is needed because `choices` refers to a member list. The command can change the
    // selection, which leads to recompute() replacing that list while the call is still running.
    const QVariant album = choices.at(row);
    QMetaObject::invokeMethod(viewModel(), command, Q_ARG(QVariant, album));
}

void RouteCardPresentation::chooseSourceRow(int row)
{
    chooseRow(sourceChoices_, row, "selectSourceAlbum");
}

void RouteCardPresentation::chooseTargetRow(int row)
{
    chooseRow(targetChoices_, row, "selectTargetAlbum");
}

void RouteCardPresentation::createSuggestedAlbum()
{
    if (viewModel() == nullptr)
        return;
    QString title;
    // Asks again instead of reusing the button text, which is flattened to one line and dates from
    // the last recompute.
    QMetaObject::invokeMethod(viewModel(), "suggestNewAlbumTitle", Q_RETURN_ARG(QString, title));
    QMetaObject::invokeMethod(viewModel(), "createGoogleAlbum", Q_ARG(QString, title));
}

} // namespace tarnwell
