// The diagnostic dump sheet, the real window over a simulated computer: begin, the interface
// while dumping, the archive offered for mail and saving, cancel; and the host's two support
// commands.

#include "THAppTestSupport.h"

#include "app/THWindowController.h"
#include "app/THWindowControllerDumper.h"
#include "download/THMemoryDump.h"
#include "model/THDive.h"
#include "platform/THZipArchive.h"
#include "simulators/device/SimulatedDevice.h"
#include "support/THTestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Answers save panels with a chosen path.
class DumperSavingHost : public THAppTest::ScriptedInterfaceHost {
public:
    // Each request is recorded before it is answered, so a test can read back the title and
    // starting folder. The reply is whatever answer holds at that moment, and it is empty until a
    // test sets it.
    std::optional<QString> runSavePanel(const SavePanel &panel) override
    {
        panels.append(panel);
        return answer;
    }
    std::optional<QString> answer;
    QList<SavePanel> panels;
};

// Mail composed while alive is recorded instead of sent.
struct MailRecorder {
    // The composer is shared by the whole program, so the one in place is kept and the destructor
    // puts it back. The lambda holds this, so a recorder must stay where it was built. Returning
    // true reports the mail as composed.
    MailRecorder()
    {
        previous = THMemoryDump::setMailComposer([this](const QString &subject, const QString &attachment) {
            mails.append({subject, attachment});
            return true;
        });
    }
    ~MailRecorder() { THMemoryDump::setMailComposer(previous); }
    THMemoryDump::MailComposer previous;
    QList<QPair<QString, QString>> mails;
};

// Byte i holds i modulo 256: offset 255 is 0xFF and offset 256 is 0 again. A dropped or repeated
// byte therefore puts those after it out of step, and a comparison with the dump fails.
QByteArray image(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

// Gives each test a sheet with the Scubapro G2 chosen, a simulated computer holding 4096 known
// bytes, and a temporary folder for the archive.
class DumperWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        // A fatal failure here keeps the test body from running, so no test meets a null m_sheet.
        ASSERT_TRUE(m_folder.isValid());
        thdc::simulation_config config;
        config.memory.assign(m_memory.cbegin(), m_memory.cend());
        config.dumpChunk = 256;
        config.usbhidAttached = true;
        thdc::simulation_install(thdc::FAMILY_UWATEC_SMART, std::make_shared<thdc::simulation>(config));
        m_sheet = std::make_unique<THWindowControllerDumper>();
        m_sheet->setOutputFolder(m_folder.path());
        m_sheet->comboBoxComputers()->setCurrentText(QStringLiteral("Scubapro G2"));
    }
    // The sheet still exists at this point, because members go only with the fixture. The tests
    // wait for the dump to end before they return, so that none is running when its simulation is
    // removed.
    void TearDown() override { thdc::simulation_uninstall_all(); }

    // False means the dump was still running after the time-out. The wait cannot succeed too
    // early, as dumping() is already true when the click on Begin returns.
    bool waitForIdle()
    {
        return THTest::waitUntil([this] { return !m_sheet->dumping(); }, 10000);
    }

    QByteArray m_memory = image(4096);
    QTemporaryDir m_folder;
    // Declared after m_folder and so destroyed before it: the output folder outlasts the sheet
    // that writes there.
    std::unique_ptr<THWindowControllerDumper> m_sheet;
};

}

TEST_F(DumperWindowTest, ADumpEndsWithTheArchiveOffered)
{
    EXPECT_EQ(m_sheet->textFieldStatus()->text(), QStringLiteral("Idle."));
    EXPECT_TRUE(m_sheet->comboBoxSerialPorts()->isEditable());
    EXPECT_TRUE(m_sheet->comboBoxComputers()->findText(QStringLiteral("Suunto D9")) >= 0);
    // The sheet is not shown in this test, so isVisible() would be false for every control.
    // isHidden() tells which ones were hidden on their own account.
    EXPECT_TRUE(m_sheet->buttonEmail()->isHidden());
    EXPECT_TRUE(m_sheet->buttonSave()->isHidden());
    EXPECT_TRUE(m_sheet->progress()->isHidden());

    m_sheet->buttonBegin()->click();
    // No events are processed between the click and these checks, so they see the sheet as Begin
    // itself leaves it.
    EXPECT_TRUE(m_sheet->dumping());
    EXPECT_EQ(m_sheet->textFieldStatus()->text(), QStringLiteral("Looking for device..."));
    EXPECT_FALSE(m_sheet->buttonBegin()->isEnabled());
    EXPECT_FALSE(m_sheet->comboBoxComputers()->isEnabled());
    EXPECT_TRUE(m_sheet->buttonCancel()->isEnabled());
    EXPECT_FALSE(m_sheet->progress()->isHidden());

    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(m_sheet->textFieldStatus()->text(), QStringLiteral("Diagnostics saved. Please email to support!"));
    EXPECT_EQ(m_sheet->progress()->value(), 100);
    EXPECT_TRUE(m_sheet->progress()->isHidden());
    EXPECT_FALSE(m_sheet->buttonEmail()->isHidden());
    EXPECT_FALSE(m_sheet->buttonSave()->isHidden());
    EXPECT_TRUE(m_sheet->buttonBegin()->isEnabled());
    EXPECT_EQ(m_sheet->dumpedFile(), m_folder.filePath(QStringLiteral("diagnostic.zip")));
    EXPECT_EQ(THZipArchive::entryData(m_sheet->dumpedFile(), QStringLiteral("diagnostic.bin")), m_memory);

    MailRecorder mail;
    m_sheet->buttonEmail()->click();
    // Checked without waiting: the mail has to be composed within the click.
    ASSERT_EQ(mail.mails.size(), 1);
    EXPECT_EQ(mail.mails[0].first, QStringLiteral("Thalvon Diagnostic Data"));
    EXPECT_EQ(mail.mails[0].second, m_sheet->dumpedFile());

    DumperSavingHost host;
    QTemporaryDir target;
    const QString chosen = target.filePath(QStringLiteral("mine.zip"));
    host.answer = chosen;
    m_sheet->buttonSave()->click();
    ASSERT_EQ(host.panels.size(), 1);
    EXPECT_EQ(host.panels[0].title, QStringLiteral("Save Diagnostic Information"));
    EXPECT_TRUE(host.panels[0].startingFolder.endsWith(QStringLiteral("/diagnostic.zip")));
    // Read from the chosen file, so this proves the copy and not just the panel.
    EXPECT_EQ(THZipArchive::entryData(chosen, QStringLiteral("diagnostic.bin")), m_memory);

    // Saving where the copy cannot go says so.
    host.answer = target.filePath(QStringLiteral("no/such/folder/mine.zip"));
    m_sheet->buttonSave()->click();
    EXPECT_TRUE(m_sheet->textFieldStatus()->text().startsWith(QStringLiteral("The archive could not be saved")));
}

TEST_F(DumperWindowTest, CancelStopsADumpAndClosesAnIdleSheet)
{
    // The computer answers slowly enough for the cancel to come during the dump.
    thdc::simulation_config config;
    config.memory.assign(m_memory.cbegin(), m_memory.cend());
    config.dumpChunk = 16;
    config.usbhidAttached = true;
    config.beforeChunk = [](unsigned int) { QThread::msleep(5); };
    // Takes the place of the simulation from SetUp for the same family. At 16 bytes a chunk, 4096
    // bytes make 256 chunks, and 5 ms before each gives the cancel more than a second.
    thdc::simulation_install(thdc::FAMILY_UWATEC_SMART, std::make_shared<thdc::simulation>(config));

    m_sheet->buttonBegin()->click();
    // Progress above zero proves that data is already flowing, so the click lands inside the dump
    // and not before it.
    ASSERT_TRUE(THTest::waitUntil([this] { return m_sheet->progress()->value() > 0; }, 5000));
    m_sheet->buttonCancel()->click();
    EXPECT_TRUE(m_sheet->shouldCancel());
    EXPECT_EQ(m_sheet->result(), 0);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(m_sheet->textFieldStatus()->text(), QStringLiteral("Cancelled."));
    // A cancelled dump still leaves an archive, with the log as its only entry and no
    // diagnostic.bin, and it can still be mailed.
    EXPECT_EQ(THZipArchive::entryNames(m_sheet->dumpedFile()), QStringList{QStringLiteral("diagnostic.log")});
    EXPECT_FALSE(m_sheet->buttonEmail()->isHidden());

    // QDialog::Rejected is 0, the value result() already had, so the closing shows in isVisible()
    // turning false. For that the sheet must be up first.
    m_sheet->show();
    m_sheet->buttonCancel()->click();
    EXPECT_EQ(m_sheet->result(), int(QDialog::Rejected));
    EXPECT_FALSE(m_sheet->isVisible());
}

TEST(DumperHostTest, TheSheetLivesWhileItIsUpAndTheLogbookIsMailed)
{
    THAppTest::TemporaryStore store;
    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
    THWindowController controller(nullptr, store.coordinator);
    controller.awakeFromNib();

    controller.createMemoryDump();
    // A QPointer becomes null when its object is destroyed, which lets the wait below watch for
    // the sheet's deletion without touching a dangling pointer.
    QPointer<THWindowControllerDumper> sheet = controller.dumper();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->buttonCancel()->click();
    ASSERT_TRUE(THTest::waitUntil([&] { return !sheet; }, 5000));
    EXPECT_EQ(controller.dumper(), nullptr);

    auto *dive = controller.managedObjectContext()->insertNewObject<THDive>(THDive::entityName());
    dive->setValueForKey(QStringLiteral("identifier"), QStringLiteral("mailed"));
    ASSERT_TRUE(controller.saveAction());
    // Installed before the command and alive through the wait, because the mail is composed some
    // time after emailDataFile returns.
    MailRecorder mail;
    controller.emailDataFile();
    ASSERT_TRUE(THTest::waitUntil([&] { return !mail.mails.isEmpty(); }, 10000));
    EXPECT_EQ(mail.mails[0].first, QStringLiteral("Thalvon Data"));
    EXPECT_TRUE(mail.mails[0].second.endsWith(QStringLiteral("Thalvon/Dumps/thalvon_data.zip")));
    EXPECT_EQ(THZipArchive::entryNames(mail.mails[0].second), QStringList{QStringLiteral("Thalvon.sqlite")});
}
