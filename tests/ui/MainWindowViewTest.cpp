// The main window's content as the user meets it: the real QML on the real view model, read by
// objectName, clicked at the centre of its elements and driven by keys.

#include "support/qt/WindowHarness.h"

#include "platform/UserDefaults.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using tarnwell::MenuBarViewModel;
using tarnwell::SyncVisualState;
using tarnwell::test::WindowHarness;

namespace {

// A view-model state of the status card's table, and what the window must show for it.
struct CardState {
    // Goes into the failure messages and into the screenshot file names, so it must stay unique in
    // the table and usable as part of a file name.
    const char* name;
    SyncVisualState state;
    bool isSyncing;
    qint64 pending;
    // nullopt means there is no error. The warning rows show the difference: without a message the
    // subtitle is a general hint, with one it is the message itself.
    std::optional<QString> errorMessage;
    // Also the expected enabled state of the sync button, which is why it has no column of its own
    // among the expectations.
    bool signedIn;
    // expected
    QString title;
    QString subtitle;
    QString badge;
    QString symbol;
    int symbolSize;
    QString tint;  // colour role of the badge dot
    QString buttonText;
    QString buttonSymbol;
    // Compared as the role's name, unlike `tint`, which is looked up in the theme and compared as
    // a colour.
    QString buttonTint;
    // True for success as well as for syncing: the bar stays after a run, while the percentage is
    // expected during the syncing state alone.
    bool showsProgress;
};

// The rows are applied one after another to the same window, so each one also checks that nothing
// of the row before it is left over. A new row has to give a value for every column.
const CardState kCardStates[] = {
    {"idle-uptodate", SyncVisualState::idle, false, 0, std::nullopt, true, "Arşiviniz Güncel ve Güvende",
     "Google Photos ile senkronizasyona hazır", "Güncel", "checkmark.circle.fill", 30, "green", "Şimdi Eşitle",
     "arrow.triangle.2.circlepath", "accent", false},
    {"idle-pending", SyncVisualState::idle, false, 12, std::nullopt, true, "12 Öğe Bekliyor",
     "Google Photos ile senkronizasyona hazır", "Bekliyor", "clock.arrow.2.circlepath", 30, "orange",
     "Şimdi Eşitle", "arrow.triangle.2.circlepath", "accent", false},
    {"syncing", SyncVisualState::syncing, true, 28, std::nullopt, true, "Eşitleme Devam Ediyor",
     "Dosyalar Google Photos'a güvenle yükleniyor", "Eşitleniyor", "arrow.triangle.2.circlepath", 42, "accent",
     "Eşitlemeyi Durdur", "stop.fill", "red", true},
    {"success", SyncVisualState::success, false, 0, std::nullopt, true, "Eşitleme Tamamlandı",
     "Tüm anılarınız bulutta güncel", "Başarılı", "checkmark.circle.fill", 42, "green", "Şimdi Eşitle",
     "arrow.triangle.2.circlepath", "accent", true},
    {"warning-hint", SyncVisualState::warning, false, 3, std::nullopt, false, "Eşitleme Uyarısı",
     "Lütfen bağlantıyı ve ayarları kontrol edin", "Uyarı", "exclamationmark.triangle.fill", 30, "orange",
     "Şimdi Eşitle", "arrow.triangle.2.circlepath", "accent", false},
    {"warning-message", SyncVisualState::warning, false, 3, QString("Ağ bağlantısı koptu"), true,
     "Eşitleme Uyarısı", "Ağ bağlantısı koptu", "Uyarı", "exclamationmark.triangle.fill", 30, "orange",
     "Şimdi Eşitle", "arrow.triangle.2.circlepath", "accent", false},
};

// Sets all the view-model inputs a row depends on, including those that go back to zero or
// nullopt, so the result does not depend on the row applied before. Bindings may still be pending
// on return; callers settle the window before they read it.
void applyState(MenuBarViewModel& vm, const CardState& c)
{
    vm.setIsSignedIn(c.signedIn);
    vm.setUserEmail(QString("deniz.yilmaz@example.com"));
    vm.setPendingCount(c.pending);
    // A syncing row gets 12 of 40, so the progress view has something to draw; the other rows get
    // 0 of 0.
    vm.setSyncCompletedCount(c.isSyncing ? 12 : 0);
    vm.setSyncTotalCount(c.isSyncing ? 40 : 0);
    // The flag and the visual state are set separately, and neither setter is relied on to move
    // the other. A row has to give a pair that fits together, such as true with syncing.
    vm.setIsSyncing(c.isSyncing);
    vm.setSyncState(c.state);
    vm.setErrorMessage(c.errorMessage);
}

// Colours are compared as #AARRGGBB strings, so a difference in alpha counts too and a failed
// check prints both values legibly. A null object gives an empty string, which equals no colour's
// name.
QString colorOf(const QObject* object, const char* property = "color")
{
    return object == nullptr ? QString() : object->property(property).value<QColor>().name(QColor::HexArgb);
}

// The rectangle of an item in the root view's coordinates.
QRectF sceneRect(const QQuickItem* item)
{
    // The rectangle starts at 0,0 because mapRectToScene takes the item's own coordinates; its x
    // and y are relative to the parent and would be counted twice.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Every visible text of the main column lies within the 440-point column.
void expectTextsInsideColumn(const QQuickItem* item, QStringList& outside)
{
    // An item in Qt Quick is visible only when its ancestors are, so nothing below a hidden item
    // can be on screen and the whole branch is left out.
    if (!item->isVisible())
        return;
    // The check goes by class name because Qt keeps the C++ class behind Text in its private
    // headers. Types derived from Text match as well.
    if (item->inherits("QQuickText")) {
        // Half a point on either side is left for rounding. A text from 16 to 440.4 passes; one
        // from 16 to 446 is added to `outside` with its objectName and its first 40 characters,
        // enough to find it.
        const QRectF r = sceneRect(item);
        if (r.left() < -0.5 || r.right() > 440.5)
            outside.append(item->objectName() + " " + item->property("text").toString().left(40));
    }
    // Follows the visual tree, not QObject children, since that is what decides where an item is
    // drawn.
    for (const QQuickItem* child : item->childItems())
        expectTextsInsideColumn(child, outside);
}

} // namespace

// Test functions share nothing but `h`, which is renewed around each of them, so they can run
// alone or in any order. Most change the view model, settle the window and then read the items by
// objectName; renaming an objectName in the QML therefore breaks the checks that use it.
class MainWindowViewTest : public QObject {
    Q_OBJECT

private:
    // Holds the window from init to cleanup. References taken from it, such as `vm`, are valid no
    // longer than the harness, which matters in screenshots(), where it is replaced midway.
    std::unique_ptr<WindowHarness> h;

    // Looks the role up in the root's theme object at the time of the call, so the answer follows
    // a change between light and dark. Tests compare with roles so that a change to the palette
    // does not touch them.
    QString themeColor(const QString& role) const
    {
        // The QByteArray made by toLatin1 lives until the end of the full expression, long enough
        // for the pointer taken from it.
        return colorOf(h->root()->property("theme").value<QObject*>(), role.toLatin1().constData());
    }

private slots:
    // Qt Test runs this before each test function and leaves the function out when a check in here
    // has failed, so tests need not ask whether the window loaded.
    void init()
    {
        openWindow(h);
    }
    // Runs after a failed test function too. The check macros return from the function at once, so
    // closing the window at the end of each test would be missed on failure.
    void cleanup()
    {
        closeWindow(h);
    }

    // Pins what a new window shows before any test touches it: the four cards, no inspector and no
    // banner.
    void loadsAtTheColumnSize()
    {
        QCOMPARE(h->root()->width(), 440.0);
        QCOMPARE(h->root()->height(), 650.0);
        QVERIFY(h->shown("heroStatusCard"));
        QVERIFY(h->shown("accountCard"));
        QVERIFY(h->shown("routeCard"));
        QVERIFY(h->shown("storageCleanupCard"));
        QVERIFY(!h->shown("inspectorPanel"));
        QVERIFY(!h->shown("errorBanner"));
    }

    void statusCardFollowsTheStateTable()
    {
        auto& vm = h->viewModel();
        for (const CardState& c : kCardStates) {
            applyState(vm, c);
            // Bindings and queued calls have to run before the items are read, otherwise the
            // checks could see the previous row.
            h->settle();
            const QString row = c.name;
            QCOMPARE(h->text("heroTitle"), c.title);
            QCOMPARE(h->text("heroSubtitle"), c.subtitle);
            QCOMPARE(h->text("statusBadgeText"), c.badge);
            QCOMPARE(colorOf(h->find("statusBadgeDot")), themeColor(c.tint));
            QObject* symbol = h->find("heroStatusSymbol");
            QCOMPARE(symbol->property("name").toString(), c.symbol);
            QCOMPARE(symbol->property("size").toInt(), c.symbolSize);
            QCOMPARE(h->text("syncButtonText"), c.buttonText);
            QCOMPARE(h->find("syncButtonSymbol")->property("name").toString(), c.buttonSymbol);
            QCOMPARE(h->item("syncButton")->property("presentationTint").toString(), c.buttonTint);
            // The single signed-out row, warning-hint, is the one that expects a disabled button
            // here.
            QCOMPARE(h->item("syncButton")->isEnabled(), c.signedIn);
            // Comparing two bools covers both directions, shown when it should be and hidden when
            // it should not. The row's name is the message, because the line number is the same
            // for all rows.
            QVERIFY2(h->shown("syncProgressView") == c.showsProgress, c.name);
            QVERIFY2(h->shown("percentageText") == (c.state == SyncVisualState::syncing), c.name);
            // The dot on the inspector button only while a run goes.
            QVERIFY2(h->shown("inspectorSyncDot") == c.isSyncing, c.name);
            // The colour changes at one pending item: the rows with 0 expect the primary text
            // colour, those with 3, 12 and 28 expect orange.
            QCOMPARE(colorOf(h->find("pendingCountText")), themeColor(c.pending < 1 ? "primaryText" : "orange"));
            Q_UNUSED(row);
        }
    }

    void progressShowsPercentCountsAndBar()
    {
        auto& vm = h->viewModel();
        vm.setIsSignedIn(true);
        vm.setSyncState(SyncVisualState::syncing);
        vm.setIsSyncing(true);
        vm.setSyncTotalCount(40);
        vm.setSyncCompletedCount(12);
        h->settle();
        // Taken from the view model instead of being written out, so this test checks that the
        // window shows the view model's number and leaves its rounding to the view model.
        const qint64 percent = vm.syncProgressPercentage();
        QCOMPARE(h->text("percentageText"), QString::number(percent) + "%");
        QCOMPARE(h->text("progressCounts"), QString("12 / 40"));
        QCOMPARE(h->text("progressCaption"), QString("Yükleme ilerlemesi"));
        const double barWidth = h->item("progressBar")->width();
        // The fill's width may be rounded, so half a unit of difference is accepted.
        QVERIFY(qAbs(h->item("progressFill")->width() - barWidth * vm.syncProgressFraction()) < 0.5);
        QCOMPARE(colorOf(h->find("progressFill")), themeColor("accent"));

        // A run whose total is still zero: the window must show 0% and an empty bar, with no trace
        // of a division by zero.
        vm.setSyncTotalCount(0);
        vm.setSyncCompletedCount(0);
        h->settle();
        QCOMPARE(h->text("percentageText"), QString("0%"));
        QCOMPARE(h->text("progressCounts"), QString("0 / 0"));
        QCOMPARE(h->item("progressFill")->width(), 0.0);

        // Success: full and green whatever the counts, no counts.
        vm.setIsSyncing(false);
        // The counts are still 0 of 0 here, so a full bar cannot come from the fraction; it has to
        // come from the success state.
        vm.setSyncState(SyncVisualState::success);
        h->settle();
        QCOMPARE(h->text("progressCaption"), QString("Eşitleme tamamlandı"));
        QVERIFY(!h->shown("progressCounts"));
        QCOMPARE(h->item("progressFill")->width(), h->item("progressBar")->width());
        QCOMPARE(colorOf(h->find("progressFill")), themeColor("green"));
    }

    void reviewLinkCountsHeldBackItemsAndOpensTheSheet()
    {
        auto& vm = h->viewModel();
        // Both counts are set to zero explicitly, because the link depends on their sum and not on
        // either one alone.
        vm.setFailedCount(0);
        vm.setDateUnresolvedCount(0);
        h->settle();
        QVERIFY(!h->shown("reviewLink"));

        vm.setFailedCount(2);
        // The two counts are added in the link's text: 2 failed and 1 without a resolved date give
        // 3.
        vm.setDateUnresolvedCount(1);
        h->settle();
        QVERIFY(h->shown("reviewLink"));
        QCOMPARE(h->text("reviewLinkText"), QString("3 öğe inceleme bekliyor"));

        h->click("reviewLink");
        QVERIFY(vm.showQuarantineSheet());
        QVERIFY(h->shown("quarantineReviewSheet"));
        // Escape must clear the view model's flag and not just hide the sheet; with the flag still
        // set, setting it to true again would be no change.
        h->key(Qt::Key_Escape);
        QVERIFY(!vm.showQuarantineSheet());
    }

    void accountCardForms()
    {
        auto& vm = h->viewModel();
        struct Case {
            bool signedIn;
            // Whether an address is present decides the line, not whether it has text: nullopt
            // falls back to the general label, while an empty string is shown as it is.
            std::optional<QString> email;
            QString line;
        };
        const Case cases[] = {
            {true, QString("deniz@example.com"), "deniz@example.com"},
            {true, std::nullopt, "Google Hesabı"},
            {true, QString(""), ""},
        };
        for (const Case& c : cases) {
            vm.setIsSignedIn(c.signedIn);
            vm.setUserEmail(c.email);
            h->settle();
            QVERIFY(h->shown("accountSignedIn"));
            QVERIFY(!h->shown("accountSignedOut"));
            QCOMPARE(h->text("accountLine"), c.line);
        }
        // The address is kept while signed out, which shows that the sign-in flag alone chooses
        // the form of the card.
        vm.setIsSignedIn(false);
        vm.setUserEmail(QString("deniz@example.com"));
        h->settle();
        QVERIFY(!h->shown("accountSignedIn"));
        QVERIFY(h->shown("signInButton"));
        QVERIFY(h->item("signInButton")->isEnabled());
    }

    void storageCardFollowsTheSwitch()
    {
        auto& vm = h->viewModel();
        // Set explicitly so that the click below is known to switch on, whatever the stored
        // setting starts as.
        vm.setIsAutoDeleteEnabled(false);
        h->settle();
        QCOMPARE(h->find("storageSymbol")->property("name").toString(), QString("externaldrive"));
        QCOMPARE(colorOf(h->find("storageSymbol")), themeColor("secondaryText"));
        QVERIFY(!h->shown("explanationBox"));

        // The click has to reach the view model, and the symbol and the box then follow from
        // there; the second click checks the way back.
        h->click("autoDeleteSwitch");
        QVERIFY(vm.isAutoDeleteEnabled());
        QCOMPARE(h->find("storageSymbol")->property("name").toString(), QString("externaldrive.badge.checkmark"));
        QCOMPARE(colorOf(h->find("storageSymbol")), themeColor("accent"));
        QVERIFY(h->shown("explanationBox"));
        // The long explanation wraps, it is never cut.
        QVERIFY(h->item("explanationText")->property("lineCount").toInt() > 1);
        QVERIFY(!h->item("explanationText")->property("truncated").toBool());

        h->click("autoDeleteSwitch");
        QVERIFY(!vm.isAutoDeleteEnabled());
        QVERIFY(!h->shown("explanationBox"));
    }

    void errorBannerShowsPresenceAndClears()
    {
        auto& vm = h->viewModel();
        // An optional that holds a null QString still counts as an error. The banner goes by
        // presence, so it appears with no text.
        vm.setErrorMessage(std::optional<QString>(QString()));
        h->settle();
        QVERIFY(h->shown("errorBanner"));
        QCOMPARE(h->text("errorBannerText"), QString());

        // The repeated part alone is 13 × 30 = 390 characters, far more than two lines of the
        // column hold, so the text must be cut.
        vm.setErrorMessage(std::optional<QString>(QString("Albüm oluşturulamadı: ") + QString("bağlantı yok ").repeated(30)));
        h->settle();
        QVERIFY(h->item("errorBannerText")->property("lineCount").toInt() <= 2);
        QVERIFY(h->item("errorBannerText")->property("truncated").toBool());

        // Closing empties the optional itself. Setting an empty string would leave the banner
        // open, as the first check of this test shows.
        h->click("errorBannerClose");
        QVERIFY(!vm.errorMessageValue().has_value());
        QVERIFY(!h->shown("errorBanner"));
    }

    void preSyncQuestion()
    {
        auto& vm = h->viewModel();
        // The settings store the view model writes to. A key with no value means that no answer
        // has been saved yet.
        auto& defaults = h->road().defaults;
        vm.setPreSync20kTargetAlbumName("Tatil 2024");
        vm.setPreSync20kNextPartName("Tatil 2024 - Parça 2");
        // 19500 + 800 = 20300, which is over the limit of 20000 named in the title. The alert is
        // opened by its flag here, so these numbers only fill in the message.
        vm.setPreSync20kCurrentCount(19500);
        vm.setPreSync20kPendingCount(800);
        vm.setShowPreSync20kAlert(true);
        h->settle();
        QVERIFY(h->shown("preSyncAlert"));
        QCOMPARE(h->text("preSyncAlertTitle"), QString("Albüm Sınırı (20.000) Aşılacak"));
        QCOMPARE(h->text("preSyncAlertMessage"),
                 QString("Seçili albümünüz (Tatil 2024) şu an 19500 öğe içeriyor. Eklenecek 800 öğe ile 20.000 "
                         "kapasitesi aşılacaktır."));
        QCOMPARE(h->text("preSyncRolloverButton"), QString("Yeni Albüm (Tatil 2024 - Parça 2) Oluştur ve Devam Et"));
        QCOMPARE(h->text("preSyncStopButton"), QString("20.000'de Güvenle Durdur"));

        // Escape is "Vazgeç": the flag goes, no setting is written and no run starts.
        h->key(Qt::Key_Escape);
        QVERIFY(!vm.showPreSync20kAlert());
        QVERIFY(!h->shown("preSyncAlert"));
        // Checked before any other button is used, since the later steps of this test write these
        // same keys.
        QVERIFY(!defaults.value("com.tarnwell.google.autoRolloverOnLimit").has_value());
        QVERIFY(!defaults.value("com.tarnwell.google.stopAtLimit").has_value());
        QCOMPARE(h->engine().syncRuns.load(), 0);

        // Return is the first button.
        vm.setShowPreSync20kAlert(true);
        // The alert has to be open again before the key is sent, or Return would go to whatever
        // had the focus before.
        h->settle();
        h->key(Qt::Key_Return);
        QVERIFY(!vm.showPreSync20kAlert());
        // The flag is cleared at once, but the setting may be written a little later, so this
        // check polls. It asks for the key's presence, not its value.
        QTRY_VERIFY(defaults.value("com.tarnwell.google.autoRolloverOnLimit").has_value());

        vm.setShowPreSync20kAlert(true);
        h->settle();
        h->click("preSyncStopButton");
        QVERIFY(!vm.showPreSync20kAlert());
        QTRY_VERIFY(defaults.value("com.tarnwell.google.stopAtLimit").has_value());
    }

    void albumLimitQuestionKeepsItsFirstButton()
    {
        auto& vm = h->viewModel();
        // The message names part 5 while the create button is expected to say part 2: the message
        // comes from the view model, the button's label does not follow it.
        vm.setAlbumLimitAlertMessage("\"Tatil - Parça 5\" adıyla yeni bir albüm oluşturulacak.");
        vm.setShowAlbumLimitAlert(true);
        h->settle();
        QVERIFY(h->shown("albumLimitAlert"));
        QCOMPARE(h->text("albumLimitAlertTitle"), QString("Google Photos Albüm Sınırı (20.000) Doldu!"));
        QCOMPARE(h->text("albumLimitAlertMessage"), QString("\"Tatil - Parça 5\" adıyla yeni bir albüm oluşturulacak."));
        QCOMPARE(h->text("albumLimitCreateButton"), QString("Parça 2 Oluştur ve Devam Et"));
        QCOMPARE(h->text("albumLimitCancelButton"), QString("Vazgeç / Daha Sonra"));
        h->key(Qt::Key_Escape);
        QVERIFY(!vm.showAlbumLimitAlert());
        QVERIFY(!h->shown("albumLimitAlert"));

        vm.setShowAlbumLimitAlert(true);
        h->settle();
        h->click("albumLimitCreateButton");
        QVERIFY(!vm.showAlbumLimitAlert());
    }

    void headerAndShortcutsReachTheCommands()
    {
        auto& vm = h->viewModel();
        h->click("inspectorButton");
        QVERIFY(vm.isInspectorOpen());
        QVERIFY(h->shown("inspectorPanel"));
        // The panel doubles the width, 440 for the column and 440 for the inspector; closing it
        // must give all of that back.
        QCOMPARE(h->root()->width(), 880.0);

        h->key(Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!vm.isInspectorOpen());
        QVERIFY(!h->shown("inspectorPanel"));
        QCOMPARE(h->root()->width(), 440.0);

        // A spy counts signals from its construction on, so it has to exist before the key is
        // pressed.
        QSignalSpy quit(h->view().engine(), &QQmlEngine::quit);
        h->key(Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.count(), 1);
    }

    void gearMenuItems()
    {
        auto& vm = h->viewModel();
        // `opened` turns true when the menu's opening has finished. Clicking an entry earlier
        // could miss it, so each use of the menu waits here first.
        const auto openMenu = [&] {
            h->click("gearMenuButton");
            QTRY_VERIFY(h->find("gearMenu")->property("opened").toBool());
        };
        openMenu();
        h->click("themeMenuItem_dark");
        QCOMPARE(vm.appThemeRawValue(), QString("dark"));
        // A fixed value on purpose: compared with a theme role, the check would pass even if the
        // theme had not changed.
        QCOMPARE(themeColor("windowBackground"), QString("#ff262626"));
        // The menu must have closed before it is opened again, because a click on the button
        // during closing could be lost.
        QTRY_VERIFY(!h->find("gearMenu")->property("opened").toBool());

        openMenu();
        QVERIFY(h->find("themeMenuItem_dark")->property("checked").toBool());
        QCOMPARE(h->text("themeMenuItem_system"), QString("Sistem"));
        QVERIFY(!h->item("versionMenuItem")->isEnabled());
        h->click("logFileMenuItem");
        // Either call will do, revealing a file or opening a folder, but there must be exactly
        // one. The literal is a size_t because QCOMPARE wants both sides to have the same type.
        QCOMPARE(h->desktop().revealed.size() + h->desktop().opened.size(), size_t(1));

        openMenu();
        h->click("inspectorMenuItem");
        QVERIFY(vm.isInspectorOpen());

        openMenu();
        QSignalSpy quit(h->view().engine(), &QQmlEngine::quit);
        h->click("quitMenuItem");
        QCOMPARE(quit.count(), 1);
    }

    void syncButtonStartsAndStopsOnlyWhenEnabled()
    {
        auto& vm = h->viewModel();
        vm.setIsSignedIn(false);
        h->settle();
        h->click("syncButton");
        // A run that must not start cannot be waited for, so the test allows some time for a late
        // call before it looks at the counter.
        h->settle(50);
        QCOMPARE(h->engine().syncRuns.load(), 0);
        QVERIFY(!vm.isSyncing());

        // The syncing state is set by hand, because the recording engine runs nothing. The button
        // then offers to stop, and the click has to reach stopSync.
        vm.setIsSignedIn(true);
        vm.setIsSyncing(true);
        vm.setSyncState(SyncVisualState::syncing);
        h->settle();
        h->click("syncButton");
        QTRY_COMPARE(h->engine().stops.load(), 1);
    }

    void badInputStaysInsideTheColumn()
    {
        auto& vm = h->viewModel();
        vm.setIsSignedIn(true);
        // 290 letters and the domain make 302 characters without a space, so the line has no place
        // to wrap and must be elided.
        vm.setUserEmail(QString("a").repeated(290) + "@example.com");
        vm.setErrorMessage(std::optional<QString>(QString("<b>kalın</b> <a href='x'>bağ</a>\n").repeated(10)));
        // Beyond the range of a 32-bit integer, so a narrowing on the way to the text would show
        // up as another number.
        vm.setPendingCount(1000000000000);
        vm.setFailedCount(1000000000000);
        vm.setDateUnresolvedCount(0);
        vm.setSyncState(SyncVisualState::warning);
        h->settle();

        QQuickItem* line = h->item("accountLine");
        QCOMPARE(line->property("lineCount").toInt(), 1);
        QVERIFY(line->property("truncated").toBool());
        QVERIFY(h->text("errorBannerText").startsWith("<b>kalın</b>"));
        // `text` returns the source string in whatever format it is drawn, so the check above
        // would pass for rich text too. This one makes sure the tags are shown as characters.
        QCOMPARE(h->item("errorBannerText")->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(h->item("errorBannerText")->property("lineCount").toInt() <= 2);
        QCOMPARE(h->text("pendingCountText"), QString("1000000000000"));
        QCOMPARE(h->text("reviewLinkText"), QString("1000000000000 öğe inceleme bekliyor"));

        QStringList outside;
        // Walks the column before the alert below is opened; the alert's message is measured
        // separately.
        expectTextsInsideColumn(h->item("mainColumn"), outside);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join('\n')));

        // Right-to-left text and emoji in a data text, and counts of 0.
        vm.setPreSync20kTargetAlbumName(QString::fromUtf8("عطلة الصيف ⛔️⚠️ 📸"));
        vm.setPreSync20kCurrentCount(0);
        vm.setPreSync20kPendingCount(0);
        vm.setShowPreSync20kAlert(true);
        h->settle();
        const QRectF alert = sceneRect(h->item("preSyncAlertMessage"));
        QVERIFY(alert.left() >= 0 && alert.right() <= 440);
        QVERIFY(h->text("preSyncAlertMessage").contains(QString::fromUtf8("عطلة الصيف ⛔️⚠️ 📸")));
    }

    // One PNG per state of the status card's table, light and dark, when a folder is given
    // (TARNWELL_SCREENSHOT_DIR); run under Xvfb to see the real fonts.
    void screenshots()
    {
        // Unset and empty mean the same here, so an ordinary test run writes no files.
        const QString folder = qEnvironmentVariable("TARNWELL_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("TARNWELL_SCREENSHOT_DIR not set");
        QDir().mkpath(folder);
        for (bool dark : {false, true}) {
            // The new harness is built before the assignment destroys the old one, so two exist
            // for a moment. Pointers and references into the old one are invalid afterwards.
            h = std::make_unique<WindowHarness>(WindowHarness::Options{.darkMode = dark, .reduceMotion = true});
            for (const CardState& c : kCardStates) {
                applyState(h->viewModel(), c);
                // Fills in what the row itself leaves out, the review link for warnings and the
                // explanation box for success, and resets both for the other rows.
                h->viewModel().setFailedCount(c.state == SyncVisualState::warning ? 2 : 0);
                h->viewModel().setIsAutoDeleteEnabled(c.state == SyncVisualState::success);
                h->settle(50);
                // All parts go into a single arg call, so a percent sign in the folder's path is
                // not taken for a placeholder. The first file is window-idle-uptodate-light.png.
                const QString file = QString("%1/window-%2-%3.png").arg(folder, c.name, dark ? "dark" : "light");
                QVERIFY(h->grab().save(file));
            }
            // The bottom of the column with the explanation box, and the pre-sync question.
            h->viewModel().setIsAutoDeleteEnabled(true);
            // The explanation box makes the card taller, so the layout has to be finished before
            // the scroll position is worked out.
            h->settle();
            h->scrollIntoView(h->item("storageCleanupCard"));
            QVERIFY(h->grab().save(QString("%1/window-storage-on-%2.png").arg(folder, dark ? "dark" : "light")));
            h->viewModel().setPreSync20kTargetAlbumName("Tatil 2024");
            h->viewModel().setPreSync20kNextPartName("Tatil 2024 - Parça 2");
            h->viewModel().setPreSync20kCurrentCount(19500);
            h->viewModel().setPreSync20kPendingCount(800);
            h->viewModel().setShowPreSync20kAlert(true);
            h->settle(50);
            QVERIFY(h->grab().save(QString("%1/window-presync-%2.png").arg(folder, dark ? "dark" : "light")));
            // cleanup checks just the harness that is left at the end, so the light one has to be
            // checked here before the next pass replaces it.
            verifyNoWarnings(*h);
        }
    }
};

// Creates the application object the harness needs before any test function runs. The include
// below brings in the meta-object code, which is required because the Q_OBJECT class is defined in
// a .cpp file.
QTEST_MAIN(MainWindowViewTest)
#include "MainWindowViewTest.moc"
