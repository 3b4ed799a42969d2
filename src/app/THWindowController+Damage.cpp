// A logbook file found damaged while the program runs: by the dive list reading its rows, the
// idle reading of the remaining dives, a search, the statistics, a worker's context or a save. The
// store notices it in every statement it runs and refuses to write from then on; the coordinator
// tells the window, on the window's thread, and the window says so once and shows itself
// read-only. Nothing here depends on which reader met the damage.
#include "THWindowController.h"

#include "app/ThalvonAppDelegate.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THUtilities+Interface.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

// The receiver of the coordinator's report: it goes with the window, and a report still queued
// for it goes with it.
class THWindowController::DamageWatch : public QObject {
public:
    explicit DamageWatch(THPersistentStoreCoordinatorPtr coordinator) : m_coordinator(std::move(coordinator)) {}
    ~DamageWatch() override
    {
        if (m_token)
            m_coordinator->removeDamageObserver(m_token);
    }
    void watch(std::function<void(const THError &)> handler)
    {
        m_token = m_coordinator->addDamageObserver(this, std::move(handler));
    }
    const THPersistentStoreCoordinatorPtr &coordinator() const { return m_coordinator; }

private:
    THPersistentStoreCoordinatorPtr m_coordinator;
    int m_token = 0;
};

void THWindowController::watchForDamage(const THPersistentStoreCoordinatorPtr &coordinator)
{
    if (!coordinator || (m_damageWatch && m_damageWatch->coordinator() == coordinator))
        return;
    m_damageWatch = std::make_shared<DamageWatch>(coordinator);
    m_damageWatch->watch([this](const THError &error) { logbookDamaged(error); });
}

bool THWindowController::logbookUnreadable() const
{
    // Damage met after the start read (by the views' first reads too) leaves the window open,
    // read-only, once its report has arrived. Until then the store itself refuses every write.
    return m_startRead == StartRead::Failed || m_damageShown;
}

bool THWindowController::logbookDamaged() const
{
    return m_coordinator && m_coordinator->isDamaged();
}

THError THWindowController::startReadError() const
{
    if (!m_startReadError.isNull())
        return m_startReadError;
    return m_coordinator ? m_coordinator->damageError() : THError();
}

void THWindowController::logbookDamaged(const THError &error)
{
    // Damage met while the logbook is read at start is told by the start (which ends the
    // program); anything later is told here, once.
    if (m_damageShown || m_startRead == StartRead::Failed)
        return;
    m_damageShown = true;
    THLog(QStringLiteral("[Core] The logbook is damaged; it is read-only until the program starts again: %1")
              .arg(error.toString()));

    if (m_window) {
        m_window->setWindowTitle(THLocalized(QStringLiteral("WindowTitleDamagedLogbook")));
        auto *label = new QLabel(THLocalized(QStringLiteral("DamagedLogbookStatus")));
        label->setObjectName(QStringLiteral("damagedLogbookLabel"));
        m_window->statusBar()->addPermanentWidget(label);
    }
    validateMenus();

    // The alert a logbook damaged at start gets, and what follows from it now.
    const QString title = QStringLiteral("Failed to read database");
    const QString message =
        error.localizedDescription() + QStringLiteral("\n\n") + THLocalized(QStringLiteral("DamagedLogbookReadOnly"));
    if (m_delegate)
        m_delegate->showAlert(title, message);
    else
        THUtilities::showModalAlertWithTitle(title, message);
}
