/*
 * Checks the helpers that deal with the user (delete confirmation, file panels, alerts and
 * notifications) and the MD5 helper. The dialogs and notifications go through one shared host set
 * with setInterfaceHost; here FakeHost takes that place, returns preset answers and records the
 * requests. A test sets the answers and settings first, then calls the helper, then reads the
 * record. Both the host and THSettings::shared() outlast a single test, so the fixture puts them
 * back afterwards.
 */
#include "util/THUtilities+Interface.h"

#include "platform/THSettings.h"
#include "support/THTestSupport.h"
#include "util/THInterfaceHost.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

namespace {

using namespace THUtilities;
using Authorization = THInterfaceHost::NotificationAuthorization;

// Answers like a user would and records what was asked.
class FakeHost : public THInterfaceHost {
public:
    // An empty optional means the user cancelled, so a panel is cancelled unless a test sets an
    // answer. An answer stays in force until it is changed or reset.
    std::optional<QString> saveAnswer;
    std::optional<QStringList> openAnswer;
    // Filled as {button, check box}: button 0 is OK, 1 is Cancel and -1 means closed without a
    // button.
    AlertAnswer alertAnswer;
    // What the host reports as the present state; "grants" below is what the user answers when
    // asked.
    Authorization authorization = Authorization::Authorized;
    bool grants = false;

    QList<SavePanel> savePanels;
    QList<OpenPanel> openPanels;
    QList<Alert> alerts;
    int authorisationRequests = 0;
    QList<QStringList> notifications; // identifier, title, body

    std::optional<QString> runSavePanel(const SavePanel &panel) override
    {
        savePanels.append(panel);
        return saveAnswer;
    }
    std::optional<QStringList> runOpenPanel(const OpenPanel &panel) override
    {
        openPanels.append(panel);
        return openAnswer;
    }
    AlertAnswer runModalAlert(const Alert &alert) override
    {
        alerts.append(alert);
        return alertAnswer;
    }
    // The answer is given at once, before this returns, so a test can check the outcome right
    // after posting. The request below works the same way.
    void notificationAuthorization(std::function<void(Authorization)> answer) override { answer(authorization); }
    void requestNotificationAuthorization(std::function<void(bool)> answer) override
    {
        ++authorisationRequests;
        answer(grants);
    }
    void deliverNotification(const QString &identifier, const QString &title, const QString &body) override
    {
        notifications.append({identifier, title, body});
    }
};

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { setInterfaceHost(&host); }
    void TearDown() override
    {
        // The host is a member and is destroyed with the fixture, so the shared pointer has to be
        // dropped before that.
        setInterfaceHost(nullptr);
        // Removed, not set to a value, so the next test starts as if they had never been written.
        // A test that writes another key should add it here.
        for (const char *key : {"warnBeforeDeletingItems", "cloudSyncEnabled", "enableNotifications"})
            THSettings::shared().remove(QString::fromLatin1(key));
    }
    FakeHost host;
};

TEST_F(InterfaceTest, ConfirmDeleteAsksOnlyWhileWarningAndRemembersTheCheckBox)
{
    // The check box counts whatever the button: "cancel, stop asking" deletes nothing but still
    // turns the warning off. With the warning off the answer is yes without an alert, which the
    // last column tells apart from an OK.
    const struct {
        const char *what;
        QVariant warn; // invalid: never written
        int button; // -1: closed without a button
        bool checked;
        bool expected;
        QVariant warnAfter;
        int alerts;
    } cases[] = {
        {"warning off", false, 0, false, true, false, 0},
        {"never set counts as on", QVariant(), 0, false, true, true, 1},
        {"ok", true, 0, false, true, true, 1},
        {"ok, stop asking", true, 0, true, true, false, 1},
        {"cancel", true, 1, false, false, true, 1},
        {"cancel, stop asking", true, 1, true, false, false, 1},
        {"closed", true, -1, false, false, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row, so the count below belongs to this call alone.
        host.alerts.clear();
        if (c.warn.isValid())
            THSettings::shared().setValue("warnBeforeDeletingItems", c.warn);
        else
            THSettings::shared().remove("warnBeforeDeletingItems");
        host.alertAnswer = {c.button, c.checked};
        EXPECT_EQ(confirmDelete(), c.expected);
        EXPECT_EQ(host.alerts.size(), c.alerts);
        const QVariant after = THSettings::shared().value("warnBeforeDeletingItems");
        if (c.warnAfter.isValid()) {
            // The row that starts without a value is expected to read true afterwards as well.
            EXPECT_EQ(after.toBool(), c.warnAfter.toBool());
        }
    }
}

TEST_F(InterfaceTest, ConfirmDeleteAlertNamesSyncWhenSyncing)
{
    THSettings::shared().setValue("warnBeforeDeletingItems", true);
    // OK with the box unchecked leaves the warning on, so the second round gets an alert too.
    host.alertAnswer = {0, false};
    for (const bool syncing : {false, true}) {
        THSettings::shared().setValue("cloudSyncEnabled", syncing);
        ASSERT_TRUE(confirmDelete());
        const THInterfaceHost::Alert alert = host.alerts.last();
        EXPECT_EQ(alert.messageText, QStringLiteral("Delete"));
        EXPECT_EQ(alert.buttons, (QStringList{"OK", "Cancel"}));
        EXPECT_TRUE(alert.showsSuppressionBox);
        // Compared with the flag itself, so the words must be there while syncing and must be
        // absent otherwise.
        EXPECT_EQ(alert.informativeText.contains("other devices"), syncing) << alert.informativeText.toStdString();
    }
}

TEST_F(InterfaceTest, WithoutAHostDialogsAnswerCancelled)
{
    // Takes away the host that SetUp installed; TearDown may set null again without harm.
    setInterfaceHost(nullptr);
    THSettings::shared().setValue("warnBeforeDeletingItems", true);
    THTest::LogCapture log;
    EXPECT_FALSE(confirmDelete());
    EXPECT_TRUE(getTargetFilenameWithExtension("pdf", QString()).isEmpty());
    EXPECT_TRUE(getFolderWithTitle("Export", "Choose").isEmpty());
    EXPECT_TRUE(getFilenamesWithTitle("Import", "Choose", QString(), {"xml"}).isEmpty());
    showModalAlertWithTitle("Title", "Message");
    postNotificationWithTitle("Done", "Imported");
    // Six helpers run without a host; the lower bound of five lines leaves room for one that stays
    // silent.
    EXPECT_GE(log.lines().size(), 5);
    EXPECT_TRUE(log.contains("[Core] No interface host"));
    EXPECT_TRUE(THSettings::shared().boolValue("warnBeforeDeletingItems")) << "no alert, so the setting stays";
}

TEST_F(InterfaceTest, PanelsAreConfiguredForTheirPurpose)
{
    host.saveAnswer = QStringLiteral("/tmp/log.pdf");
    EXPECT_EQ(getTargetFilenameWithExtension("pdf", "/tmp"), QStringLiteral("/tmp/log.pdf"));
    ASSERT_EQ(host.savePanels.size(), 1);
    EXPECT_EQ(host.savePanels[0].title, QStringLiteral("Save As"));
    EXPECT_EQ(host.savePanels[0].message, QStringLiteral("Choose where to save the file."));
    EXPECT_EQ(host.savePanels[0].allowedExtensions, QStringList{"pdf"});
    EXPECT_EQ(host.savePanels[0].startingFolder, QStringLiteral("/tmp"));
    host.saveAnswer.reset();
    // The third argument replaces the standard message. The answer was reset, so the cancelled
    // panel gives an empty name.
    EXPECT_TRUE(getTargetFilenameWithExtension("csv", QString(), "Export dives").isEmpty());
    EXPECT_EQ(host.savePanels[1].message, QStringLiteral("Export dives"));

    // Two paths, to tell the helpers apart: those for a single choice return the first,
    // getFilenamesWithTitle returns both. The fake does not check that the answer fits the panel.
    host.openAnswer = QStringList{"/data/a.xml", "/data/b"};
    EXPECT_EQ(getFolderWithTitle("Folder", "Pick"), QStringLiteral("/data/a.xml"));
    // This refers into the list, and the next panel appended may move its elements. Finish with it
    // before calling another helper; the same holds for the references below.
    const auto &folder = host.openPanels.last();
    EXPECT_TRUE(!folder.canChooseFiles && folder.canChooseFolders && folder.canCreateFolders
                && !folder.allowsMultipleSelection);

    EXPECT_EQ(getFilenameWithTitle("File", "Pick", "/data", {"xml", "uddf"}), QStringLiteral("/data/a.xml"));
    const auto &file = host.openPanels.last();
    EXPECT_TRUE(file.canChooseFiles && !file.canChooseFolders && !file.allowsMultipleSelection);
    EXPECT_EQ(file.allowedExtensions, (QStringList{"xml", "uddf"}));
    EXPECT_EQ(file.startingFolder, QStringLiteral("/data"));

    EXPECT_EQ(getFilenamesWithTitle("Files", "Pick", QString(), {"xml"}), (QStringList{"/data/a.xml", "/data/b"}));
    const auto &files = host.openPanels.last();
    EXPECT_TRUE(files.canChooseFiles && files.canChooseFolders && files.allowsMultipleSelection);
    // An empty starting folder becomes the home folder for this panel.
    EXPECT_EQ(files.startingFolder, QDir::homePath());

    host.openAnswer.reset();
    EXPECT_TRUE(getFilenamesWithTitle("Files", "Pick", "/data", {}).isEmpty());
    EXPECT_TRUE(getFilenameWithTitle("File", "Pick", "/data", {}).isEmpty());
}

TEST_F(InterfaceTest, NotificationsFollowTheSettingAndTheAuthorisation)
{
    // "authorised" has grants set to false and still delivers, so the user is not asked again in
    // that state. A denied state does lead to a new request, and its result decides. With the
    // setting off nothing is delivered, even though the host would allow it.
    const struct {
        const char *what;
        bool enabled;
        Authorization authorization;
        bool grants;
        int delivered;
        const char *logged; // empty: nothing
    } cases[] = {
        {"switched off", false, Authorization::Authorized, true, 0, ""},
        {"authorised", true, Authorization::Authorized, false, 1, ""},
        {"asked and granted", true, Authorization::NotDetermined, true, 1, "authorisation: 1"},
        {"asked and refused", true, Authorization::NotDetermined, false, 0, "authorisation: 0"},
        {"denied, asked again and refused", true, Authorization::Denied, false, 0, "authorisation: 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.notifications.clear();
        THSettings::shared().setValue("enableNotifications", c.enabled);
        host.authorization = c.authorization;
        host.grants = c.grants;
        THTest::LogCapture log;
        postNotificationWithTitle("Import finished", "12 dives");
        // ASSERT, because the checks below index the first notification.
        ASSERT_EQ(host.notifications.size(), c.delivered);
        if (c.delivered) {
            EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}$")
                            .match(host.notifications[0][0])
                            .hasMatch());
            // The identifier differs from call to call and is matched by shape above; mid(1)
            // leaves the title and the body.
            EXPECT_EQ(host.notifications[0].mid(1), (QStringList{"Import finished", "12 dives"}));
        }
        // An empty text starts with its terminating zero, so this is false for rows that must log
        // nothing.
        if (*c.logged) {
            EXPECT_TRUE(log.contains(QStringLiteral("[Core] UNUserNotificationCenter ") + c.logged));
        } else {
            EXPECT_FALSE(log.contains("UNUserNotificationCenter"));
        }
    }
}

// A plain TEST: the digest needs neither host nor settings. The results are lower-case
// hexadecimal, two digits for each of the 16 bytes.
TEST(Digest, Md5OfRfc1321TestSuite)
{
    const struct {
        const char *text, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md5FromData(QByteArray(c.text)).toStdString(), c.digest) << c.text;
    // The length is given because the data starts with a zero byte; without it QByteArray would
    // stop there and hold nothing.
    EXPECT_EQ(md5FromData(QByteArray("\0\xff", 2)).size(), 32);
}

}
