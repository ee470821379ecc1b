// The quarantine review sheet as the user meets it: categories in the view model's order, the
// date row and question while date-less items exist, the live count on the re-queue button and
// its keys.

#include "support/qt/WindowHarness.h"

#include "core/SyncRecord.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <memory>

using tarnwell::FailedCategorySummary;
using tarnwell::test::WindowHarness;

// Drives the sheet through a real window: example() loads the view model and presents the sheet,
// then clicks and keys act on it by object name. Results are read back in three places: the items
// on screen, the view model's showQuarantineSheet flag and the stored
// com.tarnwell.dateFallbackMode value. The tests share only the harness h, which init() opens and
// cleanup() closes around each of them, so no choice or stored value passes from one test to
// another.
class QuarantineReviewSheetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowHarness> h;

    // The Part's example: 2 FAILED records in two categories and 3 without a capture date.
    void example()
    {
        auto& vm = h->viewModel();
        // The total is set apart from the summaries, so the two must be kept in step by hand: 2
        // here is 1 + 1 below.
        vm.setFailedCount(2);
        vm.setDateUnresolvedCount(3);
        vm.setFailedCategorySummaries({
            {"Geçici Ağ / Sunucu Hatası", 1, "İnternet kesintisi veya Google sunucu yoğunluğu", "wifi.exclamationmark"},
            {"Diğer Hatalar", 1, "Teknik hata nedeniyle yüklenemedi", "questionmark.circle.fill"},
        });
        // Presented last, so that the sheet opens on counts and categories that are already in
        // place.
        vm.setShowQuarantineSheet(true);
        h->settle(300);
        QVERIFY(h->shown("quarantineSheetContent"));
    }

private slots:
    void init()
    {
        openWindow(h);
    }
    void cleanup()
    {
        closeWindow(h);
    }

    void rowsAndCountFollowTheChoice()
    {
        example();
        QCOMPARE(h->item("quarantineSheetContent")->width(), 440.0);
        QCOMPARE(h->item("quarantineSheetContent")->height(), 520.0);
        QCOMPARE(h->text("categoryRow_0Title"), QString("Geçici Ağ / Sunucu Hatası"));
        QCOMPARE(h->text("categoryRow_1Title"), QString("Diğer Hatalar"));
        QCOMPARE(h->find("categoryRow_0Symbol")->property("name").toString(), QString("wifi.exclamationmark"));
        QCOMPARE(h->text("categoryRow_1Count"), QString("1"));
        QVERIFY(h->shown("dateRow"));
        QCOMPARE(h->text("dateRowCount"), QString("3"));
        QVERIFY(h->shown("dateQuestion"));
        // No option has been clicked yet, so this is the preselected one.
        QVERIFY(h->item("fallbackOption_fileSaveDate")->property("checked").toBool());

        struct Step {
            const char* option;
            const char* button;
        };
        // The button adds the 3 date-less items to the 2 FAILED ones unless strictNone is chosen:
        // 2 + 3 = 5, against 2 alone. The null option checks the untouched sheet, and going back
        // from strictNone shows that the count rises again.
        const Step steps[] = {{nullptr, "Yeniden Sıraya Ekle (5)"},
                              {"fallbackOption_strictNone", "Yeniden Sıraya Ekle (2)"},
                              {"fallbackOption_today", "Yeniden Sıraya Ekle (5)"},
                              {"fallbackOption_fileSaveDate", "Yeniden Sıraya Ekle (5)"}};
        for (const Step& s : steps) {
            if (s.option != nullptr)
                h->click(s.option);
            QCOMPARE(h->item("requeueButton")->property("text").toString(), QString::fromUtf8(s.button));
        }

        // The date-less items gone: no date row, no question, the count is FAILED alone.
        h->click("fallbackOption_strictNone");
        h->viewModel().setDateUnresolvedCount(0);
        h->settle();
        QVERIFY(!h->shown("dateRow"));
        QVERIFY(!h->shown("dateQuestion"));
        QCOMPARE(h->item("requeueButton")->property("text").toString(), QString("Yeniden Sıraya Ekle (2)"));
    }

    void returnRequeuesAndEscapeCancels()
    {
        example();
        h->click("fallbackOption_today");
        h->key(Qt::Key_Escape);
        QVERIFY(!h->viewModel().showQuarantineSheet());
        // The click on "today" alone stores nothing; the mode is written on re-queue, so after
        // Escape the key is still absent.
        QVERIFY(!h->road().defaults.string("com.tarnwell.dateFallbackMode").has_value());

        // A new presentation starts at the first choice; Return re-queues with it and closes.
        example();
        QVERIFY(h->item("fallbackOption_fileSaveDate")->property("checked").toBool());
        h->key(Qt::Key_Return);
        QVERIFY(!h->viewModel().showQuarantineSheet());
        // A missing key becomes an empty string, which fails the comparison instead of reading an
        // empty optional.
        QCOMPARE(h->road().defaults.string("com.tarnwell.dateFallbackMode").value_or(""), std::string("fileSaveDate"));

        example();
        // Differs from the stored fileSaveDate, so the check below proves that the button wrote
        // the mode anew.
        h->click("fallbackOption_strictNone");
        h->click("requeueButton");
        QVERIFY(!h->viewModel().showQuarantineSheet());
        QCOMPARE(h->road().defaults.string("com.tarnwell.dateFallbackMode").value_or(""), std::string("strictNone"));

        example();
        h->click("sheetCancelButton");
        QVERIFY(!h->viewModel().showQuarantineSheet());
    }

    void screenshots()
    {
        const QString folder = qEnvironmentVariable("TARNWELL_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("TARNWELL_SCREENSHOT_DIR not set");
        QDir().mkpath(folder);
        example();
        // Light comes first and dark last, because the picture after the loop relies on dark mode
        // still being on.
        for (bool dark : {false, true}) {
            h->setDarkMode(dark);
            QVERIFY(h->grab().save(folder + (dark ? "/sheet-dark.png" : "/sheet-light.png")));
        }
        h->viewModel().setDateUnresolvedCount(0);
        h->settle();
        QVERIFY(h->grab().save(folder + "/sheet-no-dates-dark.png"));
    }
};

QTEST_MAIN(QuarantineReviewSheetTest)
#include "QuarantineReviewSheetTest.moc"
