/*
 * Runs a memory dump of a chosen computer over a serial port on a worker thread, behind a
 * window-modal dialog that stays responsive meanwhile. Begin starts the thread, whose reports and
 * final result are handed to the window's side, where the widgets are updated. Cancelling works
 * the other way: the window sets a flag and the running dump asks for it. The thread has to be
 * joined before another one is started and before the dialog goes away. Once a dump has produced
 * an archive, its path is kept so that it can be mailed or copied elsewhere.
 */
#include "THWindowControllerDumper.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"
#include "util/THInterfaceHost.h"
#include "util/THUtilities+Devices.h"
#include "util/THUtilities+Interface.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The dump's reports, taken from the worker to the window.
class WindowHost : public THMemoryDumpHost {
public:
    WindowHost(THWindowControllerDumper *window, std::function<void(const QString &)> status,
               std::function<void(double)> progress)
        : m_window(window), m_status(std::move(status)), m_progress(std::move(progress))
    {
    }
    void dumpStatus(const QString &text) override
    {
        // The callback is captured by value because this host lives on the worker's stack and may
        // be gone by the time the call runs.
        THThreadHandOver::invoke(m_window, [status = m_status, text] { status(text); });
    }
    void dumpProgress(double percent) override
    {
        THThreadHandOver::invoke(m_window, [progress = m_progress, percent] { progress(percent); });
    }
    // Asked directly from the dump without a hand-over, so a cancel is noticed the next time the
    // dump asks.
    bool dumpShouldCancel() override { return m_window->shouldCancel(); }

private:
    THWindowControllerDumper *m_window;
    std::function<void(const QString &)> m_status;
    std::function<void(double)> m_progress;
};

}

THWindowControllerDumper::THWindowControllerDumper(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("THWindowControllerDumper"));
    setWindowTitle(THLocalized(QStringLiteral("DumpWindowTitle")));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(520);

    auto *layout = new QVBoxLayout(this);
    auto *explanation = new QLabel(THLocalized(QStringLiteral("DumpExplanation")));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto *form = new QFormLayout;
    m_computers = new QComboBox;
    m_computers->setObjectName(QStringLiteral("comboBoxComputers"));
    m_computers->addItems(THMemoryDump::computerTitles());
    form->addRow(THLocalized(QStringLiteral("DumpComputerLabel")), m_computers);
    m_ports = new QComboBox;
    m_ports->setObjectName(QStringLiteral("comboBoxSerialPorts"));
    // A port missing from the list can be typed in; beginDump() takes the text, not the index.
    m_ports->setEditable(true);
    m_ports->setMinimumContentsLength(28);
    form->addRow(THLocalized(QStringLiteral("DumpPortLabel")), m_ports);
    layout->addLayout(form);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("textFieldStatus"));
    layout->addWidget(m_status);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    // Its room is kept while it is hidden, so showing it never squeezes the text above.
    QSizePolicy policy = m_progress->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(policy);
    layout->addWidget(m_progress);

    auto *buttons = new QHBoxLayout;
    m_email = new QPushButton(THLocalized(QStringLiteral("DumpEmail")));
    m_email->setObjectName(QStringLiteral("buttonEmail"));
    m_save = new QPushButton(THLocalized(QStringLiteral("DumpSave")));
    m_save->setObjectName(QStringLiteral("buttonSave"));
    m_cancel = new QPushButton(THLocalized(QStringLiteral("Cancel")));
    m_cancel->setObjectName(QStringLiteral("buttonCancel"));
    m_begin = new QPushButton(THLocalized(QStringLiteral("DumpBegin")));
    m_begin->setObjectName(QStringLiteral("buttonBegin"));
    m_begin->setDefault(true);
    buttons->addWidget(m_email);
    buttons->addWidget(m_save);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_begin);
    layout->addLayout(buttons);
    // The archive buttons appear once the sheet has written its first archive.
    m_email->setVisible(false);
    m_save->setVisible(false);

    connect(m_begin, &QPushButton::clicked, this, &THWindowControllerDumper::beginDump);
    connect(m_cancel, &QPushButton::clicked, this, &THWindowControllerDumper::cancel);
    connect(m_email, &QPushButton::clicked, this, &THWindowControllerDumper::emailDump);
    connect(m_save, &QPushButton::clicked, this, &THWindowControllerDumper::saveDump);
    // Has to come last, since it fills and enables the widgets created above.
    windowDidLoad();
}

THWindowControllerDumper::~THWindowControllerDumper()
{
    // The flag is set before the join, so a running dump can stop early instead of holding up the
    // destructor until it has finished. Destroying a std::thread that is still joinable would
    // terminate the program.
    m_shouldCancel.store(true);
    joinWorker();
}

void THWindowControllerDumper::joinWorker()
{
    // Not joinable before the first dump or after an earlier join, so calling this repeatedly does
    // no harm.
    if (m_worker.joinable())
        m_worker.join();
}

void THWindowControllerDumper::windowDidLoad()
{
    m_dumping = false;
    m_shouldCancel.store(false);
    m_status->setText(QStringLiteral("Idle."));
    setInterfaceStateEnabled(true);
    populateSerialPorts();
}

void THWindowControllerDumper::populateSerialPorts()
{
    m_ports->clear();
    m_ports->addItems(THUtilities::possibleSerialPorts());
    if (m_ports->count() > 0)
        m_ports->setCurrentIndex(0);
}

void THWindowControllerDumper::setInterfaceStateEnabled(bool enabled)
{
    // The cancel button is left out on purpose: it has to work while a dump runs. The progress bar
    // goes the opposite way and shows only while the rest is disabled.
    for (QWidget *widget :
         {static_cast<QWidget *>(m_ports), static_cast<QWidget *>(m_computers), static_cast<QWidget *>(m_begin),
          static_cast<QWidget *>(m_email), static_cast<QWidget *>(m_save)})
        widget->setEnabled(enabled);
    m_progress->setVisible(!enabled);
}

void THWindowControllerDumper::beginDump()
{
    if (m_dumping)
        return;
    const QString title = m_computers->currentText();
    const QString port = m_ports->currentText();
    THLog(QStringLiteral("[Dumper] Dump %1 = '%2'").arg(title, port));
    // A preset output folder wins; otherwise a scratch folder is requested. If that fails, the
    // error is shown before any state has changed, so Begin can be pressed again.
    QString folder = m_outputFolder;
    if (folder.isEmpty()) {
        QString error;
        folder = THMemoryDump::scratchFolder(&error);
        if (folder.isEmpty()) {
            m_status->setText(error);
            return;
        }
    }
    // Assigning to a std::thread that is still joinable terminates the program, so the previous
    // one is joined first.
    joinWorker();
    m_dumping = true;
    // Clears what an earlier cancel left behind; done before the thread starts, or the new dump
    // would stop at once.
    m_shouldCancel.store(false);
    setInterfaceStateEnabled(false);
    m_status->setText(QStringLiteral("Looking for device..."));
    m_progress->setValue(0);

    // The callbacks may run after the dialog has been destroyed; the guarded pointer is then null
    // and they do nothing.
    QPointer<THWindowControllerDumper> self(this);
    auto status = [self](const QString &text) {
        if (self)
            self->updateProgressStatus(text);
    };
    auto progress = [self](double value) {
        if (self)
            self->updateProgressWithValue(value);
    };
    // Title, port and folder are copied into the thread, so it never reads the widgets.
    m_worker = std::thread([this, self, status, progress, title, port, folder] {
        WindowHost host(this, status, progress);
        const THMemoryDump::Result result = THMemoryDump::run({port, title}, host, folder);
        THThreadHandOver::invoke(this, [self, result] {
            if (self)
                self->dumpCompletedWithResult(result);
        });
    });
}

void THWindowControllerDumper::cancel()
{
    // During a dump this only asks it to stop. The dialog stays open until the result arrives, and
    // a further press then closes it.
    if (m_dumping) {
        THLog(QStringLiteral("[Dumper] Setting cancel flag."));
        m_shouldCancel.store(true);
        return;
    }
    reject();
}

void THWindowControllerDumper::updateProgressStatus(const QString &text)
{
    m_status->setText(text);
}

void THWindowControllerDumper::updateProgressWithValue(double value)
{
    // The fraction is cut off, not rounded: 99.7 shows as 99.
    m_progress->setValue(int(value));
}

void THWindowControllerDumper::dumpCompletedWithResult(const THMemoryDump::Result &result)
{
    // Handing over the result is the thread's last step, so there is hardly anything left to wait
    // for here.
    joinWorker();
    // An empty status leaves the last progress text standing.
    if (!result.status.isEmpty())
        m_status->setText(result.status);
    // A dump that ends without an archive keeps the previous one, so the mail and save buttons
    // stay available for it.
    if (!result.archivePath.isEmpty())
        m_dumpedFile = result.archivePath;
    setInterfaceStateEnabled(true);
    m_dumping = false;
    m_email->setVisible(!m_dumpedFile.isEmpty());
    m_save->setVisible(!m_dumpedFile.isEmpty());
    // Emitted last, when the thread is joined and the controls are enabled again, so a receiver
    // finds the dialog idle.
    Q_EMIT dumpFinished();
}

void THWindowControllerDumper::emailDump()
{
    if (m_dumpedFile.isEmpty())
        return;
    // When no mail program opens, the archive is still there and the text points to saving it by
    // hand.
    if (!THMemoryDump::composeMail(QStringLiteral("Thalvon Diagnostic Data"), m_dumpedFile))
        m_status->setText(QStringLiteral("No mail program could be opened. Save the archive and attach it to a "
                                         "message to %1.")
                              .arg(THMemoryDump::supportAddress()));
}

void THWindowControllerDumper::saveDump()
{
    if (m_dumpedFile.isEmpty())
        return;
    THInterfaceHost *host = THUtilities::interfaceHost();
    if (!host)
        return;
    THInterfaceHost::SavePanel panel;
    panel.title = QStringLiteral("Save Diagnostic Information");
    panel.message = QStringLiteral("Specify a filename to save your diagnostic information to.");
    panel.allowedExtensions = {QStringLiteral("zip")};
    // Suggests the archive's own name in the home folder: /tmp/a/dump.zip is offered as dump.zip
    // in home.
    panel.startingFolder = QDir::home().filePath(QFileInfo(m_dumpedFile).fileName());
    const std::optional<QString> path = host->runSavePanel(panel);
    if (!path)
        return;
    // With the archive itself chosen as target there is nothing to copy, and the steps below would
    // remove the original.
    if (QFileInfo(*path).absoluteFilePath() == QFileInfo(m_dumpedFile).absoluteFilePath())
        return;
    // Copied beside the target first; an existing file there (the panel has asked about it) is
    // replaced only by a whole copy.
    const QString partial = *path + QStringLiteral(".partial");
    // QFile::copy refuses to overwrite, so a leftover partial file would make the copy fail.
    QFile::remove(partial);
    // The order matters: the old target is removed only after the copy has succeeded, and it has
    // to be gone first because QFile::rename does not overwrite. For dump.zip the copy is written
    // to dump.zip.partial and then renamed.
    if (!QFile::copy(m_dumpedFile, partial) || (QFile::exists(*path) && !QFile::remove(*path))
        || !QFile::rename(partial, *path)) {
        QFile::remove(partial);
        m_status->setText(QStringLiteral("The archive could not be saved to %1.").arg(*path));
        return;
    }
    m_status->setText(QStringLiteral("Saved to %1.").arg(*path));
}
