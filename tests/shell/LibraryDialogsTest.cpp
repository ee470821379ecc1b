// The permission flow's alerts (texts, Return and Escape) and the URL log line.

#include "AppDelegate.h"
#include "LibraryDialogs.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace tarnwell;

// Builds each alert into a box owned by the test and answers it with real key events, so default
// and escape buttons are checked by their effect.
class LibraryDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void alertsAnswerReturnWithTheFirstButtonAndEscapeWithTheSecond() {
        struct Case {
            void (*build)(QMessageBox&);
            const char* message;
            const char* first;
            const char* second;
            const char* shot;
        };
        const std::vector<Case> cases = {
            {&LibraryDialogs::buildPhotoPermissionAlert, "Fotoğraflarınızı Güvenle Yedekleyin", "Devam Et", "Şimdi Değil",
             "alert-permission"},
            {&LibraryDialogs::buildPermissionDeniedAlert, "Fotoğraflara Erişim İzni Gerekiyor", "Sistem Ayarları'nı Aç",
             "Kapat", "alert-denied"},
        };
        QVERIFY(!LibraryDialogs::appIcon().isNull());
        for (const Case& c : cases) {
            // Every alert is built anew for each key, since the key press closes the box.
            for (auto [key, expected] : {std::pair{Qt::Key_Return, c.first}, std::pair{Qt::Key_Escape, c.second}}) {
                QMessageBox box;
                c.build(box);
                QCOMPARE(box.text(), QString::fromUtf8(c.message));
                QVERIFY(!box.iconPixmap().isNull());  // our application icon
                // show() returns at once, where exec() would block until an answer. The box must
                // be exposed before it is grabbed or sent a key.
                box.show();
                QVERIFY(QTest::qWaitForWindowExposed(&box));
                // Taken on the first of the two passes only, before the key closes the box, and
                // only when the variable names a folder.
                if (key == Qt::Key_Return) {
                    const QString folder = qEnvironmentVariable("TARNWELL_SHELL_SHOTS");
                    if (!folder.isEmpty() && QDir().mkpath(folder)) box.grab().save(folder + u'/' + c.shot + ".png");
                }
                QTest::keyClick(&box, key);
                // Null until a button was triggered, so this guards the dereference in the next
                // line.
                QVERIFY(box.clickedButton());
                QCOMPARE(box.clickedButton()->text(), QString::fromUtf8(expected));
            }
        }
        QMessageBox permission;
        LibraryDialogs::buildPhotoPermissionAlert(permission);
        QCOMPARE(permission.informativeText(),
                 QString::fromUtf8("• Fotoğraflarınız yalnızca güvenli buluta aktarılır.\n"
                                   "• Onayınız olmadan hiçbir anınız silinmez.\n"
                                   "• İstediğiniz an ayarları değiştirebilirsiniz."));
    }

    void deletionIsRefusedByReturnAndEscape() {
        // Unlike the alerts above, both keys must lead to refusal, so a hasty Return cannot
        // confirm a deletion.
        for (auto key : {Qt::Key_Return, Qt::Key_Escape}) {
            QMessageBox box;
            LibraryDialogs::buildDeletionConfirmation(box, {"/p/a.jpg", "/p/b.jpg"});
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            QTest::keyClick(&box, key);
            QVERIFY(box.clickedButton());
            // Compares the role, not the text, so the check does not depend on the button's
            // wording.
            QCOMPARE(box.buttonRole(box.clickedButton()), QMessageBox::RejectRole);
        }
    }

    void urlLogLeavesOutQueryFragmentAndControlCharactersAndIsCapped() {
        // Control characters become one "?" each. In the last case "tarnwell:/" and 245 letters
        // take 10 + 245 = 255 bytes, and the two-byte "ç" would end at 257. It is dropped whole,
        // and the ellipsis follows the 255 bytes.
        const std::vector<std::pair<QString, QString>> cases = {
            {"com.example.app:/oauth2redirect?code=secret&state=s", "com.example.app:/oauth2redirect"},
            {"tarnwell:/x#access_token=t", "tarnwell:/x"},
            {"tarnwell:/a\nforged line", "tarnwell:/a?forged line"},
            {"tarnwell:/plain", "tarnwell:/plain"},
            {QStringLiteral("tarnwell:/a\u0085b"), "tarnwell:/a?b"},
            // Cut at 256 bytes, not inside the two bytes of "ç" that straddle the limit.
            {"tarnwell:/" + QString(245, u'a') + QStringLiteral("ç") + QString(100 * 1024, u'z'),
             "tarnwell:/" + QString(245, u'a') + QStringLiteral("…")},
        };
        for (const auto& [url, logged] : cases) QCOMPARE(AppDelegate::loggableUrl(url), logged);
    }
};

// Message boxes are widgets and need the QApplication this main creates.
QTEST_MAIN(LibraryDialogsTest)
#include "LibraryDialogsTest.moc"
