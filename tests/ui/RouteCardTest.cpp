// The route card as the user meets it: the source and target boxes with their menus, the
// album-limit warnings, the scope callout and the new-album popover, on the real view model.

#include "support/qt/WindowHarness.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using tarnwell::GoogleAlbum;
using tarnwell::LocalAlbumItem;
using tarnwell::test::WindowHarness;

namespace {

// Sets album lists, counts and selections on the real view model, then checks what the card shows
// and what its menus, buttons and popover do in return. readMenu() and chooseRow() work the two
// menus by row index, type() sends keys to the focused item, and waitForAlbumLoad() lets a running
// album load end. All tests use the harness h, opened afresh by init(). State set on the view
// model needs h->settle() before items are read, and a load still running could replace the lists
// a test has set, which is why init() waits for it.
struct MenuRow {
    // "item", "divider" or "header"; dividers and headers take up an index just as items do.
    QString kind;
    QString text;
    // Read from the row's "marked" property, the check mark of the current choice.
    bool checked = false;
};

// The count is text, as the album type holds it, so tests can also pass values that are no valid
// number, such as "" or "1e9".
GoogleAlbum googleAlbum(const std::string& id, const std::string& title, std::optional<std::string> count)
{
    return GoogleAlbum{id, title, std::nullopt, std::move(count)};
}

// The two flags decide the menu groups: the first puts an album under "Akıllı Albümler", the
// second under "Özel Albümlerim". Aile has both and is listed twice, while Kitaplık Albümü has
// neither and appears in no group.
const std::vector<LocalAlbumItem> kLocalAlbums = {
    {"user-1", "Tatil", 42, false, true},
    {"both-1", "Aile", 7, true, true},
    {"smart-1", "Favoriler", 3, true, false},
    {"plain-1", "Kitaplık Albümü", 9, false, false},
};

} // namespace

class RouteCardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowHarness> h;


    // Opens the menu of a field, reads every row (scrolling the lazily built list), closes it.
    std::vector<MenuRow> readMenu(const QString& menu, const QString& field)
    {
        h->click(field);
        std::vector<MenuRow> rows;
        // The list is found by name: the menu's object name with "List" appended, so "sourceMenu"
        // gives "sourceMenuList".
        QQuickItem* list = h->item(menu + "List");
        if (list == nullptr)
            return rows;
        const int count = list->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            // The list creates rows only near the visible part, so each one is scrolled into view
            // and settled before it is asked for; otherwise itemAtIndex could return null for a
            // row far down.
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 0));
            h->settle();
            QQuickItem* row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, i));
            // A row that cannot be fetched is left out, so the result is shorter than the menu and
            // the callers' size checks notice it.
            if (row == nullptr)
                continue;
            rows.push_back({row->property("kind").toString(), row->property("text").toString(),
                            row->property("marked").toBool()});
        }
        // The menu must be closed again, so that the caller's next click reaches the card and not
        // the open menu.
        h->key(Qt::Key_Escape);
        return rows;
    }

    // Opens the menu and clicks its row `index`, as the user does.
    void chooseRow(const QString& menu, const QString& field, int index)
    {
        // The index counts dividers and headers too. With kLocalAlbums, source row 3 is Tatil: the
        // library item is 0, the divider 1 and the header 2.
        h->click(field);
        QQuickItem* list = h->item(menu + "List");
        QVERIFY(list != nullptr);
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
        h->settle();
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
        QVERIFY(row != nullptr);
        // No Escape follows, since choosing a row closes the menu by itself.
        h->click(row);
    }

    void type(const char* text)
    {
        // Sends one key per byte, so the text has to be plain ASCII. The keys go to the window and
        // land in whichever item has the focus, so the field must be focused first.
        for (const char* c = text; *c != 0; ++c)
            QTest::keyClick(&h->view(), *c);
        h->settle();
    }

    void waitForAlbumLoad()
    {
        // Returns at once when no load is running; otherwise it polls for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!h->viewModel().isLoadingGoogleAlbums(), 10000);
        // The view model's own listing of the library albums ends shortly after it starts.
        h->settle(300);
    }

private slots:
    void init()
    {
        // The wait reads the view model, so it runs only when the window has opened.
        if (openWindow(h))
            waitForAlbumLoad();
    }
    void cleanup()
    {
        closeWindow(h);
    }

    void sourceCapsuleAndMenuFollowTheChoice()
    {
        auto& vm = h->viewModel();
        // The library total appears twice below: in the capsule when no album is chosen, and in
        // the first menu row for every case.
        vm.setTotalPhotoCount(1234);
        vm.setLocalAlbums(kLocalAlbums);
        struct Case {
            // No value stands for the whole library.
            std::optional<QString> id;
            QString capsule, symbol;
            std::vector<bool> checks;  // per menu row
        };
        // Each check list has nine entries, one per row of the menu: library, divider, header, two
        // albums, divider, header, two albums. The last case selects an id that is not in the
        // list: the capsule falls back to 0 and no row is marked, not even the library.
        const Case cases[] = {
            {std::nullopt, "1234 Öğe", "photo.stack.fill", {true, false, false, false, false, false, false, false, false}},
            {QString("user-1"), "42 Öğe", "folder.fill", {false, false, false, true, false, false, false, false, false}},
            // An album of both groups carries the check mark in both.
            {QString("both-1"), "7 Öğe", "folder.fill", {false, false, false, false, true, false, false, true, false}},
            {QString("gone"), "0 Öğe", "folder.fill", {false, false, false, false, false, false, false, false, false}},
        };
        for (const Case& c : cases) {
            vm.setSelectedSourceAlbumID(c.id);
            vm.setSelectedSourceAlbumTitle(c.id ? *c.id : "Tüm Fotoğraflar");
            h->settle();
            QCOMPARE(h->text("sourceCountCapsuleText"), c.capsule);
            QCOMPARE(h->find("sourceMenuFieldSymbol")->property("name").toString(), c.symbol);
            const auto rows = readMenu("sourceMenu", "sourceMenuField");
            const std::vector<MenuRow> expected = {
                {"item", "Fotoğraf & Video Arşivi (1234)"}, {"divider", ""}, {"header", "Özel Albümlerim"},
                {"item", "Tatil (42)"}, {"item", "Aile (7)"}, {"divider", ""}, {"header", "Akıllı Albümler"},
                {"item", "Aile (7)"}, {"item", "Favoriler (3)"},
            };
            // Compared before the loop, so that indexing expected and checks by the row number
            // stays in range.
            QCOMPARE(rows.size(), expected.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                QCOMPARE(rows[i].kind, expected[i].kind);
                // A divider's text carries no meaning and is not compared.
                if (rows[i].kind != "divider")
                    QCOMPARE(rows[i].text, expected[i].text);
                QCOMPARE(rows[i].checked, c.checks[i]);
            }
        }

        // Only smart albums: no "Özel Albümlerim" group; no albums: the library item alone.
        vm.setLocalAlbums({{"smart-1", "Favoriler", 3, true, false}});
        h->settle();
        auto rows = readMenu("sourceMenu", "sourceMenuField");
        // Library item, divider, header and Favoriler; the missing group leaves neither its header
        // nor a second divider behind.
        QCOMPARE(rows.size(), size_t(4));
        QCOMPARE(rows[2].text, QString("Akıllı Albümler"));
        vm.setLocalAlbums({});
        h->settle();
        // Without any group the divider disappears as well.
        QCOMPARE(readMenu("sourceMenu", "sourceMenuField").size(), size_t(1));
    }

    void choosingSourceAndTargetCallsTheViewModel()
    {
        auto& vm = h->viewModel();
        vm.setLocalAlbums(kLocalAlbums);
        vm.setGoogleAlbums({googleAlbum("g1", "Yedek", "10"), googleAlbum("g2", "Tatil 2024", "20")});
        h->settle();

        // Row 3 is Tatil, after the library item, a divider and the group header.
        chooseRow("sourceMenu", "sourceMenuField", 3);
        QCOMPARE(vm.selectedSourceAlbumID(), QString("user-1"));
        QCOMPARE(h->text("sourceMenuFieldTitle"), QString("Tatil"));
        QVERIFY(!h->shown("sourceMenuList"));
        chooseRow("sourceMenu", "sourceMenuField", 0);
        QCOMPARE(vm.selectedSourceAlbumID(), QString());

        // Google albums start at row 3, below the header in row 2, so row 4 is the second album,
        // g2.
        chooseRow("targetMenu", "targetMenuField", 4);
        QCOMPARE(vm.selectedTargetAlbumID(), QString("g2"));
        QCOMPARE(h->text("targetMenuFieldTitle"), QString("Tatil 2024"));
        QCOMPARE(h->find("targetMenuFieldSymbol")->property("name").toString(), QString("folder.fill"));
        const auto rows = readMenu("targetMenu", "targetMenuField");
        QCOMPARE(rows.size(), size_t(5));
        QCOMPARE(rows[0].text, QString("Google Fotoğraflar (Ana Akış / Kitaplık)"));
        QCOMPARE(rows[2].kind, QString("header"));
        QCOMPARE(rows[2].text, QString("Google Albümlerim (2)"));
        // The expected text comes from the album's own menuDisplayTitle(), so this checks that the
        // menu uses it, not how it formats the count.
        QCOMPARE(rows[3].text, QString::fromStdString(googleAlbum("g1", "Yedek", "10").menuDisplayTitle()));
        QVERIFY(!rows[0].checked && !rows[3].checked && rows[4].checked);

        // Row 0 clears the target again, and the field's symbol goes back from the folder to the
        // library picture.
        chooseRow("targetMenu", "targetMenuField", 0);
        QCOMPARE(vm.selectedTargetAlbumID(), QString());
        QCOMPARE(h->find("targetMenuFieldSymbol")->property("name").toString(), QString("photo.on.rectangle.angled"));
    }

    void targetRightHandElementAndButtons()
    {
        auto& vm = h->viewModel();
        vm.setGoogleAlbums({googleAlbum("g1", "Yedek", "1234"), googleAlbum("g2", "B", "5")});
        // The capsule depends on the target: with none it counts the albums (2 here), with a
        // listed one it shows that album's items, and with an unknown id it shows 0.
        vm.setSelectedTargetAlbumID(std::nullopt);
        h->settle();
        QCOMPARE(h->text("targetCountCapsuleText"), QString("2 Albüm"));
        QVERIFY(!h->shown("targetAlbumSpinner"));

        vm.setSelectedTargetAlbumID(QString("g1"));
        h->settle();
        QCOMPARE(h->text("targetCountCapsuleText"),
                 QString::fromStdString(googleAlbum("g1", "Yedek", "1234").formattedCountString()) + " Öğe");
        vm.setSelectedTargetAlbumID(QString("not-listed"));
        h->settle();
        QCOMPARE(h->text("targetCountCapsuleText"), QString("0 Öğe"));

        // While loading, the spinner takes the capsule's place and refresh is blocked, yet a new
        // album can still be started.
        vm.setIsLoadingGoogleAlbums(true);
        h->settle();
        QVERIFY(h->shown("targetAlbumSpinner"));
        QVERIFY(!h->shown("targetCountCapsule"));
        QVERIFY(!h->item("refreshAlbumsButton")->isEnabled());
        QVERIFY(h->item("newAlbumButton")->isEnabled());
        // Refresh is enabled only when no load is running, so the flag has to be cleared before
        // the click below.
        vm.setIsLoadingGoogleAlbums(false);
        h->settle();

        // Refresh reloads the album list from the account (the fake account has none).
        QVERIFY(h->item("refreshAlbumsButton")->isEnabled());
        h->click("refreshAlbumsButton");
        waitForAlbumLoad();
        // The two albums set by hand are gone: a reload replaces the list, it does not add to it.
        QCOMPARE(vm.googleAlbumList().size(), size_t(0));

        // Signing out disables both buttons, but their help texts remain.
        vm.setIsSignedIn(false);
        h->settle();
        QVERIFY(!h->item("refreshAlbumsButton")->isEnabled());
        QVERIFY(!h->item("newAlbumButton")->isEnabled());
        QCOMPARE(h->item("refreshAlbumsButton")->property("help").toString(), QString("Google Albümlerini Yenile"));
        QCOMPARE(h->item("newAlbumButton")->property("help").toString(),
                 QString("Yeni Google Photos Albümü Oluştur"));
    }

    void limitWarningsAndScopeCallout()
    {
        auto& vm = h->viewModel();
        struct Case {
            const char* count;
            bool full, near;
        };
        // The values sit on the edges: 19499 gives no warning, 19500 is the first to give the near
        // one, and 20000 gives the full one alone. The two warnings never show together in these
        // cases.
        const Case cases[] = {{"19499", false, false}, {"19500", false, true}, {"20000", true, false}};
        for (const Case& c : cases) {
            vm.setGoogleAlbums({googleAlbum("g1", "Yedek - Parça 2", c.count)});
            vm.setSelectedTargetAlbumID(QString("g1"));
            vm.setSelectedTargetAlbumTitle("Yedek - Parça 2");
            h->settle();
            QCOMPARE(h->shown("albumLimitFullWarning"), c.full);
            QCOMPARE(h->shown("albumLimitNearWarning"), c.near);
        }
        // Uses the state left by the last case, the full album. Its title already ends in "Parça
        // 2", so the number is raised to 3 and no second suffix is added.
        QCOMPARE(h->item("suggestedAlbumButton")->property("text").toString(),
                 QString("Önerilen: 'Yedek - Parça 3' Yarat"));
        // Same id, new title and count: the selection stays on g1, and the warning changes from
        // full to near through the list alone.
        vm.setGoogleAlbums({googleAlbum("g1", "Yedek", "19500")});
        h->settle();
        QCOMPARE(h->text("albumLimitNearTitle"),
                 "Albüm Sınırına Yaklaşıldı (" + vm.selectedTargetAlbumCountString() + " / 20.000)");

        // Signed in with albums and the scopes: no callout; an empty list or missing scopes: the
        // callout; signed out: never.
        QVERIFY(!h->shown("scopeWarningCallout"));
        // The album list is not empty here, so the missing scopes alone bring up the callout; the
        // next step tests the empty list alone.
        vm.setHasInsufficientAlbumScopes(true);
        h->settle();
        QVERIFY(h->shown("scopeWarningCallout"));
        vm.setHasInsufficientAlbumScopes(false);
        vm.setGoogleAlbums({});
        h->settle();
        QVERIFY(h->shown("scopeWarningCallout"));
        vm.setIsSignedIn(false);
        // Both reasons for the callout now hold, an empty list and missing scopes, and being
        // signed out still hides it.
        vm.setHasInsufficientAlbumScopes(true);
        h->settle();
        QVERIFY(!h->shown("scopeWarningCallout"));
    }

    void warningButtonsReachTheirCommands()
    {
        auto& vm = h->viewModel();
        // An empty list while signed in is what makes the callout and its buttons appear.
        vm.setGoogleAlbums({});
        h->settle();
        QVERIFY(h->shown("scopeWarningCallout"));
        h->click("retryAlbumsButton");
        waitForAlbumLoad();
        // Retrying only reloads the albums; unlike the re-authorise button further down, it keeps
        // the account signed in.
        QVERIFY(h->viewModel().isSignedIn());

        // The full album's suggestion creates the next part album and makes it the target.
        vm.setGoogleAlbums({googleAlbum("g1", "Yedek", "20000")});
        // The suggestion is offered for the selected album, so the full one has to be the target.
        // "Yedek" has no part number yet, which makes the next album "Parça 2".
        vm.setSelectedTargetAlbumID(QString("g1"));
        vm.setSelectedTargetAlbumTitle("Yedek");
        h->settle();
        h->click("suggestedAlbumButton");
        // Creation finishes later, so the title is polled for rather than read once.
        QTRY_COMPARE_WITH_TIMEOUT(vm.selectedTargetAlbumTitle(), QString("Yedek - Parça 2"), 10000);
        // The new album is placed at the front of the list.
        QCOMPARE(QString::fromStdString(vm.googleAlbumList().front().title), QString("Yedek - Parça 2"));

        // The created album has become the target, so the full one is put back to make the warning
        // and its buttons show again.
        vm.setGoogleAlbums({googleAlbum("g1", "Yedek", "20000")});
        vm.setSelectedTargetAlbumID(QString("g1"));
        h->settle();
        h->click("customAlbumButton");
        QVERIFY(h->shown("newAlbumPopover"));
        h->key(Qt::Key_Escape);
        QVERIFY(!h->shown("newAlbumPopover"));

        // Re-authorisation signs out and starts a sign-in (the harness's browser does not open).
        vm.setGoogleAlbums({});
        h->settle();
        h->click("reauthorizeButton");
        // Polls the account itself and not the view model. This step stays last because it leaves
        // the account signed out.
        QTRY_VERIFY_WITH_TIMEOUT(!h->road().account.isSignedIn(), 10000);
    }

    void newAlbumPopover()
    {
        auto& vm = h->viewModel();
        h->click("newAlbumButton");
        QVERIFY(h->shown("newAlbumPopover"));
        QQuickItem* field = h->item("newAlbumTitleField");
        // type() depends on this: its keys go to the window, and only a focused field receives
        // them.
        QVERIFY(field->hasActiveFocus());
        QVERIFY(!h->item("newAlbumCreateButton")->isEnabled());

        // Blanks only: disabled, Return does nothing and the popover stays.
        type("   ");
        h->settle();
        QVERIFY(!h->item("newAlbumCreateButton")->isEnabled());
        h->key(Qt::Key_Return);
        QVERIFY(h->shown("newAlbumPopover"));

        // "Vazgeç" empties the field and closes.
        h->click("newAlbumCancelButton");
        QVERIFY(!h->shown("newAlbumPopover"));
        // Reopened to read the field: the text survives or is lost depending on how the popover
        // was closed. Cancel and a submit empty it, a click outside keeps it.
        h->click("newAlbumButton");
        QCOMPARE(h->text("newAlbumTitleField"), QString());

        // A click outside closes it and keeps the text.
        type("Taslak");
        h->settle();
        // The header serves only as a spot outside the popover.
        h->click("pipelineHeader");
        QVERIFY(!h->shown("newAlbumPopover"));
        h->click("newAlbumButton");
        QCOMPARE(h->text("newAlbumTitleField"), QString("Taslak"));
        // Cancel clears the kept "Taslak", so that the next title is typed into an empty field and
        // not added to it.
        h->click("newAlbumCancelButton");
        h->click("newAlbumButton");

        // Blanks around the title are trimmed; Return submits and closes; the field is empty after.
        type("  Tatil 2025 ");
        h->settle();
        QVERIFY(h->item("newAlbumCreateButton")->isEnabled());
        h->key(Qt::Key_Return);
        QVERIFY(!h->shown("newAlbumPopover"));
        // "  Tatil 2025 " loses its outer blanks but keeps the inner one. The popover closes at
        // once, while the album arrives later, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(vm.selectedTargetAlbumTitle(), QString("Tatil 2025"), 10000);
        QCOMPARE(QString::fromStdString(vm.googleAlbumList().front().title), QString("Tatil 2025"));
        h->click("newAlbumButton");
        QCOMPARE(h->text("newAlbumTitleField"), QString());
        h->key(Qt::Key_Escape);
    }

    void hostileAlbumsStayPlainAndScroll()
    {
        auto& vm = h->viewModel();
        std::vector<LocalAlbumItem> local;
        std::vector<GoogleAlbum> google;
        const std::string longTitle(500, 'x');
        // Markup, a line break, right-to-left text with an emoji, and 500 characters without a
        // break; each one strains the layout or the text handling in its own way.
        const std::string odd[] = {"<b>kalın</b>", "satır\nikinci", "\u05e9\u05dc\u05d5\u05dd \xf0\x9f\x98\x80",
                                   longTitle};
        for (int i = 0; i < 400; ++i) {
            // The titles repeat every four albums and the number keeps them distinct: album 0 gets
            // the markup, 1 the line break and 3 the long title.
            const std::string title = odd[i % 4] + " " + std::to_string(i);
            // Every album is in the user group and the even ones are in the smart group too, so
            // the source menu lists 600 album rows.
            local.push_back({"l" + std::to_string(i), title, -1, i % 2 == 0, true});
            // Paired with the titles by the same remainder, so g3, the target chosen below, has
            // the long title and the count "12".
            const char* counts[] = {"-1", "", "1e9", "12"};
            google.push_back(googleAlbum("g" + std::to_string(i), title, std::string(counts[i % 4])));
        }
        vm.setLocalAlbums(local);
        vm.setGoogleAlbums(google);
        vm.setSelectedSourceAlbumID(QString("l1"));
        vm.setSelectedSourceAlbumTitle(QString::fromStdString(odd[1]));
        vm.setSelectedTargetAlbumID(QString("g3"));
        vm.setSelectedTargetAlbumTitle(QString::fromStdString(longTitle));
        h->settle();

        // The line break becomes a blank, which keeps the field on one line.
        QCOMPARE(h->text("sourceMenuFieldTitle"), QString("satır ikinci"));
        QQuickItem* title = h->item("targetMenuFieldTitle");
        QVERIFY(title->property("truncated").toBool());
        QQuickItem* field = h->item("targetMenuField");
        // The title's right edge, mapped into the field's coordinates, must not pass the field's
        // own width, however long the text is.
        QVERIFY(title->mapToItem(field, QPointF(title->width(), 0)).x() <= field->width());

        h->click("targetMenuField");
        QQuickItem* list = h->item("targetMenuList");
        // The content is taller than the list, so the menu scrolls rather than growing with its
        // 400 albums.
        QVERIFY(list->height() < list->property("contentHeight").toReal());
        QQuickItem* menu = list->parentItem();
        QVERIFY(menu->height() <= h->root()->height());
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        h->settle();
        QQuickItem* last = nullptr;
        // Three rows come before the albums, so the last one, number 399, is at 3 + 399 = 402.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, 402));
        QVERIFY(last != nullptr);
        QCOMPARE(last->property("text").toString(),
                 QString::fromStdString(google.back().menuDisplayTitle()));
        QQuickItem* markup = nullptr;
        // Row 3 is the first album, whose title holds the <b> tags; the plain text format shows
        // them as characters instead of bold type.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 3), Q_ARG(int, 0));
        h->settle();
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, markup), Q_ARG(int, 3));
        QCOMPARE(h->find(markup->objectName() + "Text")->property("textFormat").toInt(), int(Qt::PlainText));
        h->key(Qt::Key_Escape);
        QCOMPARE(h->text("targetCountCapsuleText"), vm.selectedTargetAlbumCountString() + " Öğe");
    }

    // One picture per state of the card, light and dark, with the menus and the popover open
    // (TARNWELL_SCREENSHOT_DIR); run under Xvfb to see the real fonts.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("TARNWELL_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("TARNWELL_SCREENSHOT_DIR not set");
        QDir().mkpath(folder);
        auto& vm = h->viewModel();
        auto scrollToRoute = [&] {
            QQuickItem* column = h->item("mainColumn");
            QQuickItem* card = h->item("routeCard");
            // Scrolls the card to 8 below the top edge, measured in the column's first child item.
            // The lower bound of 0 covers a card near the top: at y = 5 the result is 0, not -3.
            column->setProperty("contentY", std::max(0.0, card->mapToItem(column->childItems().first(), {0, 0}).y() - 8));
            h->settle();
        };
        for (bool dark : {false, true}) {
            h->setDarkMode(dark);
            const QString suffix = dark ? "-dark.png" : "-light.png";
            auto shot = [&](const QString& name) { QVERIFY(h->grab().save(folder + "/route-" + name + suffix)); };
            // Every state is set again on each pass, because the first pass ends with an empty
            // Google list and the last target still selected.
            vm.setIsSignedIn(true);
            vm.setHasInsufficientAlbumScopes(false);
            vm.setTotalPhotoCount(1234);
            vm.setLocalAlbums(kLocalAlbums);
            vm.setSelectedSourceAlbumID(std::nullopt);
            vm.setSelectedSourceAlbumTitle("Tüm Fotoğraflar");
            vm.setGoogleAlbums({googleAlbum("g1", "Yedek", "1234"), googleAlbum("g2", "Tatil 2024", "19600"),
                                googleAlbum("g3", "Yedek - Parça 2", "20000")});
            vm.setSelectedTargetAlbumID(std::nullopt);
            vm.setSelectedTargetAlbumTitle("Google Fotoğraflar (Ana Akış)");
            h->settle();
            scrollToRoute();
            shot("plain");
            h->click("sourceMenuField");
            shot("source-menu");
            // The open menu would otherwise cover the card and catch the next click.
            h->key(Qt::Key_Escape);
            h->click("targetMenuField");
            shot("target-menu");
            h->key(Qt::Key_Escape);
            // g2 holds 19600 items, past the 19500 mark but below 20000, so it gives the near
            // warning; g3 with 20000 gives the full one.
            vm.setSelectedTargetAlbumID(QString("g2"));
            vm.setSelectedTargetAlbumTitle("Tatil 2024");
            h->settle();
            scrollToRoute();
            shot("near");
            vm.setSelectedTargetAlbumID(QString("g3"));
            vm.setSelectedTargetAlbumTitle("Yedek - Parça 2");
            h->settle();
            scrollToRoute();
            shot("full");
            h->click("newAlbumButton");
            type("Tatil 2025");
            h->settle();
            shot("popover");
            // Cancel also empties the title field, so the dark pass does not type onto the light
            // pass's text.
            h->click("newAlbumCancelButton");
            // Loading together with an empty list puts the spinner and the scope callout into one
            // picture.
            vm.setIsLoadingGoogleAlbums(true);
            vm.setGoogleAlbums({});
            h->settle();
            scrollToRoute();
            shot("loading-scope");
            vm.setIsLoadingGoogleAlbums(false);
            h->settle();
        }
    }
};

QTEST_MAIN(RouteCardTest)
#include "RouteCardTest.moc"
