// The support tools of the main window: the diagnostic dump sheet and the logbook mailed to
// support.

#include "THWindowController.h"
#include "THWindowControllerDumper.h"

#include "download/THMemoryDump.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>

void THWindowController::createMemoryDump()
{
    if (m_dumper) {
        m_dumper->raise();
        return;
    }
    auto *sheet = new THWindowControllerDumper(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_dumper = sheet;
    // The sheet is dropped when it ends (m_dumper follows it to null).
    sheet->open();
}

THWindowControllerDumper *THWindowController::dumper() const
{
    return m_dumper;
}

void THWindowController::emailDataFile()
{
    QString error;
    const QString folder = THMemoryDump::scratchFolder(&error);
    THPersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    const QString store = coordinator ? coordinator->storePath() : QString();
    if (folder.isEmpty() || store.isEmpty()) {
        showError(folder.isEmpty() ? error : QStringLiteral("The logbook is not open."));
        return;
    }
    // The copy and the archive are made on a worker of this window: a large logbook must not
    // freeze the window, and a quit waits for the archive.
    QPointer<THWindowController> self(this);
    keepWorker(THWorker::start(QStringLiteral("WorkLogbookArchive"), [self, store, folder] {
        QString failure;
        const QString archive = THMemoryDump::writeDataArchive(store, folder, &failure);
        THThreadHandOver::invoke(QCoreApplication::instance(), [self, archive, failure] {
            if (!self)
                return;
            if (archive.isEmpty()) {
                THLog(QStringLiteral("[Dumper] %1").arg(failure));
                self->showError(failure);
                return;
            }
            if (!THMemoryDump::composeMail(QStringLiteral("Thalvon Data"), archive))
                self->showError(QStringLiteral("No mail program could be opened. The logbook archive is %1; "
                                               "attach it to a message to %2.")
                                    .arg(archive, THMemoryDump::supportAddress()));
        });
    }));
}
