// The status card's derived values, without a display: the state table, the symbol, the
// progress view, the button and the review link.

#include "viewmodel/HeroStatusPresentation.h"

#include <QTest>

using tarnwell::describeHeroStatus;
using tarnwell::HeroStatusInput;

// QTest runs the private slots one by one. Each fills HeroStatusInput values of its own and reads
// the result of describeHeroStatus, so the slots share no state and need no order among them.
class HeroStatusPresentationTest : public QObject {
    Q_OBJECT

private slots:
    void stateTable()
    {
        struct Case {
            QString state;
            qint64 pending;
            // Optional, so that a missing message and an empty one stay two different inputs.
            std::optional<QString> error;
            QString title, subtitle, icon, tint, badge;
        };
        // Within idle the pending count picks the look: 0 gives the green "Güncel", 1 already
        // gives the orange "Bekliyor". The row with 1000000000000 needs a 64-bit count and expects
        // the digits without group separators.
        const Case cases[] = {
            {"idle", 0, std::nullopt, "Arşiviniz Güncel ve Güvende", "Google Photos ile senkronizasyona hazır",
             "checkmark.circle.fill", "green", "Güncel"},
            {"idle", 1, std::nullopt, "1 Öğe Bekliyor", "Google Photos ile senkronizasyona hazır",
             "clock.arrow.2.circlepath", "orange", "Bekliyor"},
            {"idle", 1000000000000, std::nullopt, "1000000000000 Öğe Bekliyor",
             "Google Photos ile senkronizasyona hazır", "clock.arrow.2.circlepath", "orange", "Bekliyor"},
            {"syncing", 5, std::nullopt, "Eşitleme Devam Ediyor", "Dosyalar Google Photos'a güvenle yükleniyor",
             "arrow.triangle.2.circlepath", "accent", "Eşitleniyor"},
            {"success", 0, std::nullopt, "Eşitleme Tamamlandı", "Tüm anılarınız bulutta güncel",
             "checkmark.circle.fill", "green", "Başarılı"},
            {"warning", 0, std::nullopt, "Eşitleme Uyarısı", "Lütfen bağlantıyı ve ayarları kontrol edin",
             "exclamationmark.triangle.fill", "orange", "Uyarı"},
            // Presence decides: an empty message is the subtitle too.
            {"warning", 0, QString(""), "Eşitleme Uyarısı", "", "exclamationmark.triangle.fill", "orange", "Uyarı"},
            {"warning", 0, QString("Zaman aşımı"), "Eşitleme Uyarısı", "Zaman aşımı",
             "exclamationmark.triangle.fill", "orange", "Uyarı"},
        };
        // Fields that the row does not name keep their defaults, so the five texts must follow
        // from state, count and message alone.
        for (const Case& c : cases) {
            HeroStatusInput input;
            input.syncState = c.state;
            input.pendingCount = c.pending;
            input.errorMessage = c.error;
            const auto look = describeHeroStatus(input);
            QCOMPARE(look.title, c.title);
            QCOMPARE(look.subtitle, c.subtitle);
            QCOMPARE(look.iconName, c.icon);
            QCOMPARE(look.statusTint, c.tint);
            QCOMPARE(look.badgeText, c.badge);
            // The expected tint comes from the count and not from the state: the syncing row with
            // 5 pending expects orange, the success row with 0 expects primaryText.
            QCOMPARE(look.pendingTint, QString(c.pending < 1 ? "primaryText" : "orange"));
        }
    }

    void symbolAndProgressFollowTheRun()
    {
        HeroStatusInput syncing;
        syncing.syncState = "syncing";
        syncing.isSyncing = true;
        syncing.syncCompletedCount = 12;
        syncing.syncTotalCount = 40;
        // Percentage and fraction are separate inputs. The texts are checked against the 30 and
        // the bar against the 0.3; both agree with 12 of 40.
        syncing.syncProgressPercentage = 30;
        syncing.syncProgressFraction = 0.3;
        auto look = describeHeroStatus(syncing);
        QCOMPARE(look.symbolSize, 42);
        QVERIFY(look.symbolTurns);
        QCOMPARE(look.percentageText, QString("30%"));
        QCOMPARE(look.symbolAccessibleLabel, QString("Eşitleme ilerlemesi yüzde 30"));
        QVERIFY(look.showsProgress);
        QCOMPARE(look.progressCountsText, QString("12 / 40"));
        QCOMPARE(look.progressAccessibleLabel, QString("Yükleme ilerlemesi, yüzde 30"));
        QCOMPARE(look.progressBarFraction, 0.3);
        QCOMPARE(look.buttonText, QString("Eşitlemeyi Durdur"));
        QCOMPARE(look.buttonSymbol, QString("stop.fill"));
        QCOMPARE(look.buttonTint, QString("red"));
        QVERIFY(!look.buttonEnabled);  // not signed in, also while a run goes

        // The success phase after the run: full green bar without counts, the start button.
        HeroStatusInput success;
        success.syncState = "success";
        // A leftover fraction of 0.25 shows that the success state overrides it: the bar must
        // still come out as 1.0.
        success.syncProgressFraction = 0.25;
        success.isSignedIn = true;
        look = describeHeroStatus(success);
        QVERIFY(look.showsProgress);
        QVERIFY(!look.showsProgressCounts);
        QCOMPARE(look.progressBarFraction, 1.0);
        QCOMPARE(look.progressTint, QString("green"));
        QCOMPARE(look.progressCaption, QString("Eşitleme tamamlandı"));
        QCOMPARE(look.symbolSize, 42);
        // Size 42 is shared with the syncing state, so the turning is what tells the two symbols
        // apart.
        QVERIFY(!look.symbolTurns);
        QCOMPARE(look.symbolAccessibleLabel, QString("Eşitleme Tamamlandı"));
        QCOMPARE(look.buttonText, QString("Şimdi Eşitle"));
        QVERIFY(look.buttonEnabled);

        // A warning shows no progress unless a run goes.
        HeroStatusInput warning;
        warning.syncState = "warning";
        QVERIFY(!describeHeroStatus(warning).showsProgress);
        // The state stays "warning" here; the flag alone brings the progress view back.
        warning.isSyncing = true;
        QVERIFY(describeHeroStatus(warning).showsProgress);
    }

    void reviewLinkCountsBothKinds()
    {
        HeroStatusInput input;
        input.syncState = "idle";
        // Both counts are still at their defaults here, and the link stays hidden.
        QVERIFY(!describeHeroStatus(input).showsReviewLink);
        input.failedCount = 2;
        input.dateUnresolvedCount = 1;
        const auto look = describeHeroStatus(input);
        QVERIFY(look.showsReviewLink);
        // The link adds both kinds: 2 failed and 1 without a date give 3.
        QCOMPARE(look.reviewLinkText, QString("3 öğe inceleme bekliyor"));
    }
};

// Starts a QCoreApplication, which needs no display. The .moc include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(HeroStatusPresentationTest)
#include "HeroStatusPresentationTest.moc"
