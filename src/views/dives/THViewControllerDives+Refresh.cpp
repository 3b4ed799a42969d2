// Rebuilding the selected dives from the raw bytes they were downloaded with, by the newer
// version of the parser that wrote them.

#include "THViewControllerDives.h"
#include "THViewControllerDivesCommands.h"

#include "app/THWindowController.h"
#include "model/THDive.h"
#include "parsers/THParseRefresh.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "views/profile/THGraphView.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QProgressDialog>

using namespace THDivesCommands;

namespace {

// From this many dives on the refresh shows its progress and can be stopped between dives.
constexpr int progressFrom = 5;

const QString errorTitle = QStringLiteral("Error Refreshing");

}

bool THViewControllerDives::canRefreshDive(const THDive *dive, bool force) const
{
    return THParseRefresh::canRefreshDive(dive, force);
}

void THViewControllerDives::refreshSelectedDives()
{
    THManagedObjectContext *context = managedObjectContext();
    const QList<THManagedObject *> selected = selectedDives();
    if (!context || selected.isEmpty())
        return;
    std::unique_ptr<QProgressDialog> progress;
    if (selected.size() >= progressFrom) {
        progress = std::make_unique<QProgressDialog>(THLocalized(QStringLiteral("RefreshingDives")),
                                                     THLocalized(QStringLiteral("Stop")), 0, int(selected.size()),
                                                     windowController() ? windowController()->window() : nullptr);
        progress->setObjectName(QStringLiteral("refreshProgress"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->setValue(0);
    }
    QString failure;
    bool reloadGraph = false;
    {
        // Every dive refreshed is in this one step; a dive that fails is put back by the parser
        // and the dives before it keep their new values.
        UndoStep step(context, THLocalized(QStringLiteral("Refresh Dives")));
        int done = 0;
        for (THManagedObject *object : selected) {
            if (progress) {
                progress->setValue(done++);
                if (progress->wasCanceled())
                    break;
            }
            auto *dive = dynamic_cast<THDive *>(object);
            // Alt is read again for every dive.
            const bool force = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
            if (!canRefreshDive(dive, force))
                continue;
            THError error;
            const THParseResult result = THParseRefresh::refreshDive(dive, context, &error);
            if (m_graphView && m_graphView->dive() == dive)
                reloadGraph = true;
            if (result == THParseResultNotImplemented) {
                failure = THParseRefresh::THParseMessageUnsupportedSource;
                break;
            }
            if (result != THParseResultSuccess) {
                const QString detail = THParseErrorDetail(error);
                failure = detail.isEmpty()
                              ? QStringLiteral("Unknown Error - please contact support!")
                              : QStringLiteral("An error was encountered updating your dive:\n\n%1").arg(detail);
                break;
            }
        }
        // A logbook that cannot take the rebuilt rows: the step is given up and the diver told
        // once, in the store's words.
        if (step.abandonIfRefused())
            failure.clear();
    }
    if (progress)
        progress->reset();
    if (reloadGraph)
        loadProfile();
    if (!failure.isEmpty() && windowController())
        windowController()->showErrorWithTitle(failure, errorTitle);
}
