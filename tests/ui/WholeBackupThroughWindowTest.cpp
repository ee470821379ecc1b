// The whole application driven only through its window: a generated photo folder in a temporary
// home, the real backup road (library, staging, capture dates, engine, uploads, batches) wired as
// the application wires it, against the fake Google server; the Google account starts signed
// out and signs in through a scripted browser.

#include "support/qt/WindowHarness.h"

#include "app/ApplicationServices.h"
#include "google/GoogleAlbumManager.h"
#include "google/GoogleOAuthManager.h"
#include "support/ImageFixtures.h"
#include "support/MemoryCredentialStore.h"
#include "support/Mp4Builder.h"
#include "support/ScriptedBrowser.h"
#include "support/StoreProbe.h"
#include "viewmodel/MainLoopTimers.h"
#include "viewmodel/SyncEnginePort.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <map>
#include <memory>
#include <set>

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

constexpr int kWait = 15000;  // ms, for work against the fake server

struct LibraryFile {
    const char* name;
    bool dated;
    bool video;
};

const LibraryFile kFiles[] = {
    {"IMG_0001.jpg", true, false},
    {"IMG_0002.jpg", true, false},
    {"clip.mp4", true, true},
    {"scan.jpg", false, false},  // no capture date: held back until re-queued with a fallback
};

void makeLibrary(const std::filesystem::path& folder)
{
    for (const LibraryFile& file : kFiles) {
        const std::filesystem::path path = folder / file.name;
        if (file.video)
            makeFfmpegMovie(path, {"-metadata", "creation_time=2019-08-23T19:15:30Z"});
        else
            makeImage(ImageKind::jpeg, path, file.dated ? std::optional<std::string>("2021:05:06 07:08:09") : std::nullopt);
    }
}

// The application's own wiring on the rig's home, server and road: a Google account of its own
// that starts signed out and signs in through the scripted browser, the album manager on it, and
// ApplicationServices (upload task, batches, engine, observer) on that account, behind the same
// engine adapter the application gives the view model.
struct Application {
    explicit Application(ViewModelRig& rig)
        : road(rig.road()),
          browser(road.http, [this](const std::string& url) { account.handleCallbackURL(url); }),
          account(GoogleOAuthManager::Collaborators{
              .http = road.http,
              .credentials = credentials,
              .defaults = road.defaults,
              .clock = Clock::system(),
              .mainThread = rig.mainThread(),
              .browser = browser,
              .endpoints = rig.server().endpoints(),
              .client = [id = rig.server().options().clientId] { return OAuthClient{id, std::nullopt}; },
              .log = [&rig](const std::string& line) { rig.logger().log(line); },
              .print = [](const std::string&) {},
          }),
          googleAlbums(road.http, account, road.defaults, rig.server().endpoints()),
          services(ApplicationServices::Services{
              .db = road.db,
              .tracker = road.tracker,
              .defaults = road.defaults,
              .mainThread = rig.mainThread(),
              .clock = Clock::system(),
              .http = road.http,
              .tokens = account,
              .notifications = road.notifications,
              .endpoints = rig.server().endpoints(),
              .library = road.library,
              .staging = road.staging,
              .metadata = road.metadata,
              .albums = road.albums,
              .deletion = road.deletion,
              .googleAlbums = googleAlbums,
          }),
          engine(services.engine(), services.runState(), Clock::system())
    {
    }
    ~Application() { browser.waitForVisits(); }

    MenuBarViewModel::Services viewModelServices(ViewModelRig& rig, DesktopServices& desktop)
    {
        return MenuBarViewModel::Services{
            .account = account,
            .googleAlbums = googleAlbums,
            .albums = road.albums,
            .observer = services.observer(),
            .library = road.library,
            .db = road.db,
            .engine = engine,
            .logger = rig.logger(),
            .tracker = road.tracker,
            .defaults = road.defaults,
            .notifications = road.notifications,
            .mainThread = rig.mainThread(),
            .timers = MainLoopTimers::qt(),
            .desktop = desktop,
            .countAllAssets = [this] { return road.library.assetCount(); },
            .print = [](const std::string&) {},
        };
    }

    BackupRoad& road;
    MemoryCredentialStore credentials;
    ScriptedBrowser browser;
    GoogleOAuthManager account;
    GoogleAlbumManager googleAlbums;
    ApplicationServices services;
    CoordinatorSyncEngine engine;
};

} // namespace

class WholeBackupThroughWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowHarness> h;
    Application* app = nullptr;  // the harness owns it
    std::string albumID;

    FakeGoogleServer& server() { return h->rig().server(); }

    // Opens the menu of the field and clicks the row whose text starts with `text`.
    void chooseMenuRow(const QString& menu, const QString& field, const QString& text)
    {
        h->click(field);
        QQuickItem* list = h->item(menu + "List");
        QVERIFY(list != nullptr);
        QTRY_VERIFY(h->find(menu)->property("opened").toBool());
        for (int i = 0; i < list->property("count").toInt(); ++i) {
            QQuickItem* row = h->listRow(list, i);
            if (row != nullptr && row->property("kind").toString() == "item" &&
                row->property("text").toString().startsWith(text)) {
                h->click(row);
                return;
            }
        }
        QFAIL(qPrintable("no menu row " + text));
    }

    // The console's lines as shown.
    QStringList consoleLines()
    {
        QStringList lines;
        QQuickItem* list = h->item("logConsoleList");
        for (int i = 0; list != nullptr && i < list->property("count").toInt(); ++i) {
            if (QQuickItem* line = h->listRow(list, i))
                lines.append(line->property("text").toString());
        }
        return lines;
    }

private slots:
    void init()
    {
        WindowHarness::Options options;
        options.wire = [this](ViewModelRig& rig, DesktopServices& desktop) {
            makeLibrary(BackupRoad::pictures());
            albumID = rig.server().addAlbum("Yedek");
            rig.server().addAlbum("Eski Yedek", 120);
            auto owned = std::make_shared<Application>(rig);
            app = owned.get();
            // The application starts the observer at launch: the photo folder is scanned into
            // the store and a first slice staged.
            app->services.observer().start();
            app->services.observer().waitForBackgroundTasks();
            return WindowHarness::Wiring{app->viewModelServices(rig, desktop), owned};
        };
        h = std::make_unique<WindowHarness>(options);
        QVERIFY2(h->root() != nullptr, qPrintable(h->warnings().join('\n')));
    }
    void cleanup()
    {
        // No run left under the services' feet (also after a failed check with uploads held).
        if (h) {
            server().releaseRequests("/v1/uploads");
            QTRY_VERIFY_WITH_TIMEOUT(h->viewModel().runningWorkerCount() == 0, kWait);
        }
        closeWindow(h);
        app = nullptr;
    }

    void signInChooseAlbumBackUpAndRequeueTheDatelessItem()
    {
        // Signed out at launch: the sign-in prompt, and no backup can start.
        QVERIFY(h->shown("accountSignedOut"));
        QVERIFY(!h->item("syncButton")->isEnabled());
        QCOMPARE(h->text("pendingCountText"), QString("4"));

        h->click("signInButton");
        QTRY_VERIFY_WITH_TIMEOUT(h->shown("accountSignedIn"), kWait);
        QCOMPARE(h->text("accountLine"), QString("tarnwell.test@gmail.com"));
        QCOMPARE(app->browser.deliveredURLs().size(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(h->text("targetCountCapsuleText"), QString("2 Albüm"), kWait);

        chooseMenuRow("targetMenu", "targetMenuField", "Yedek");
        QCOMPARE(h->text("targetMenuFieldTitle"), QString("Yedek"));
        QTRY_VERIFY(!h->find("targetMenu")->property("opened").toBool());

        // The uploads wait at the server until the inspector has shown them.
        server().holdRequests("/v1/uploads");
        QVERIFY(h->item("syncButton")->isEnabled());
        h->click("syncButton");
        QTRY_COMPARE_WITH_TIMEOUT(h->text("syncButtonText"), QString("Eşitlemeyi Durdur"), kWait);
        h->click("inspectorButton");
        QVERIFY(h->shown("networkInspector"));
        QCOMPARE(h->text("liveBadgeText"), QString("CANLI"));
        QCOMPARE(h->text("telemetryTargetValue"), QString("Yedek"));
        QTRY_VERIFY_WITH_TIMEOUT(h->shown("transferRow_0"), kWait);
        QVERIFY(!h->shown("noTransfersText"));
        const QString uploading = h->text("transferRow_0Name");
        QVERIFY2(uploading.endsWith(".jpg") || uploading.endsWith(".mp4"), qPrintable(uploading));
        QCOMPARE(h->find("transferRow_0Symbol")->property("name").toString(),
                 QString(uploading.endsWith(".mp4") ? "film" : "photo"));
        QVERIFY(h->text("transferRow_0Size").endsWith(" KB"));
        server().releaseRequests("/v1/uploads");

        // The run ends with the dated originals backed up and the date-less one held back.
        QTRY_VERIFY_WITH_TIMEOUT(h->shown("reviewLink") && h->text("syncButtonText") == "Şimdi Eşitle", kWait);
        QCOMPARE(h->text("reviewLinkText"), QString("1 öğe inceleme bekliyor"));
        QTRY_VERIFY_WITH_TIMEOUT(h->shown("noTransfersText"), kWait);
        QCOMPARE(h->text("liveBadgeText"), QString("BOŞTA"));
        QCOMPARE(server().createdMediaItems().size(), std::size_t(3));
        const QStringList lines = consoleLines();
        // The account's and the view model's lines of the sign-in reached the console.
        QVERIFY2(lines.contains(QString::fromUtf8("[OAuth] 🎉 Giriş başarıyla tamamlandı!")) &&
                     !lines.filter("[MenuBarViewModel] 2 Google albümü yüklendi").isEmpty(),
                 qPrintable(lines.join('\n')));

        // The sheet lists the date-less item; re-queued with the file's save date (Return).
        h->click("reviewLink");
        QTRY_VERIFY_WITH_TIMEOUT(h->shown("quarantineSheetContent"), kWait);
        QVERIFY(h->shown("dateRow"));
        QCOMPARE(h->text("dateRowCount"), QString("1"));
        QVERIFY(h->shown("dateQuestion"));
        h->click("fallbackOption_fileSaveDate");
        QVERIFY(h->item("fallbackOption_fileSaveDate")->property("checked").toBool());
        QCOMPARE(h->item("requeueButton")->property("text").toString(), QString("Yeniden Sıraya Ekle (1)"));
        h->key(Qt::Key_Return);
        QTRY_VERIFY(!h->shown("quarantineSheetContent"));
        QTRY_COMPARE(h->text("pendingCountText"), QString("1"));
        QVERIFY(!h->shown("reviewLink"));

        // The second backup takes it.
        h->click("syncButton");
        QTRY_VERIFY_WITH_TIMEOUT(h->text("pendingCountText") == "0" && h->text("syncButtonText") == "Şimdi Eşitle",
                                 kWait);
        QVERIFY(!h->shown("reviewLink"));

        // Every original is VERIFIED in the store and is one media item of the chosen album.
        std::map<std::string, CreatedMediaItem> itemsById;
        for (const CreatedMediaItem& item : server().createdMediaItems())
            itemsById[item.id] = item;
        QCOMPARE(itemsById.size(), std::size(kFiles));
        std::set<std::string> uploadTokens;
        for (const LibraryFile& file : kFiles) {
            const auto identifier = h->road().identifierOf(file.name);
            QVERIFY2(identifier, file.name);
            const auto row = readStoredRow(BackupRoad::databaseFile(), *identifier);
            QVERIFY2(row, file.name);
            QCOMPARE(row->status, std::string("VERIFIED"));
            QVERIFY2(row->remoteMediaID && itemsById.contains(*row->remoteMediaID), file.name);
            const CreatedMediaItem& item = itemsById.at(*row->remoteMediaID);
            QCOMPARE(item.albumId.value_or(""), albumID);
            uploadTokens.insert(item.uploadToken);
        }
        QCOMPARE(uploadTokens.size(), std::size(kFiles));
        QCOMPARE(server().uploads().size(), std::size(kFiles));
        QCOMPARE(server().album(albumID)->mediaItemsCount, std::int64_t(std::size(kFiles)));
    }
};

QTEST_MAIN(WholeBackupThroughWindowTest)
#include "WholeBackupThroughWindowTest.moc"
