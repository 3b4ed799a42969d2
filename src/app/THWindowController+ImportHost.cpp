// The window's side of a running import: starting the importer on its own thread, the status
// line and spinner, the numbering callback, the four ways a run ends, and the download button's
// menu with the five most recent downloads.

#include "THWindowController.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "samples/THSampleUtils.h"
#include "util/THUtilities+Interface.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

namespace {

// Holds a list of maps, each with the strings "manufacturer" and "model", newest first. An entry
// stores no backend; downloadRecent looks that up again when it is chosen.
const QString recentDownloadsKey = QStringLiteral("recentDownloads");
constexpr int recentDownloadsKept = 5;

}

// ---- Host calls ----------------------------------------------------------------------------

void THWindowController::updateStatusBarLabelWithString(const QString &text)
{
    setStatusText(text);
}

// Counts 0 and 1 both show the fixed singular text; from 2 on the number is put into the text, so
// 7 fills "Imported" with 7.
void THWindowController::updateImportProgress(quint64 count)
{
    setStatusText(count < 2 ? THLocalized(QStringLiteral("ImportedOne"))
                            : THLocalized(QStringLiteral("Imported")).arg(count));
}

// Wipes what the ways of ending a run still need: whoever wants to know the importer or the
// computer's names must read them before calling this.
void THWindowController::endImport()
{
    // The thread keeps its own reference until import() has returned.
    m_importer.reset();
    m_importManufacturer.clear();
    m_importModel.clear();
    m_isImporting = false;
}

// The order matters: the dives are fetched again first, pending changes are saved before the
// outline and site menu are rebuilt, and the computer is remembered before endImport clears its
// names.
void THWindowController::importComplete(quint64 newDives)
{
    refetchDives();
    m_isImporting = false;
    const QString text = newDives == 0   ? THLocalized(QStringLiteral("NoNewDives"))
                         : newDives == 1 ? THLocalized(QStringLiteral("SuccesfullyImportedOne"))
                                         : THLocalized(QStringLiteral("SuccesfullyImported")).arg(newDives);
    setStatusText(text);
    stopProgressIndicator();
    THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("ImportComplete")), text);
    if (THManagedObjectContext *context = managedObjectContext()) {
        // A failed save is only logged; the run still ends as complete and the steps below go on.
        THError error;
        if (context->hasChanges() && !context->save(&error))
            THLog(QStringLiteral("[Import] The imported dives' numbers were not saved: %1").arg(error.toString()));
    }
    rebuildOutlineView();
    THSampleUtils::resetSampleCache();
    rebuildSiteMenu();
    // The arguments are references to the very members endImport empties, so this must come first.
    // An import without a computer passes empty names and leaves the list as it was.
    updateRecentDownloadsWithManufacturer(m_importManufacturer, m_importModel);
    endImport();
    // Queued, so the merge check starts from the event loop, after this method has returned and
    // importEnded has gone out.
    if (newDives >= 1 && THSettings::shared().boolValue(QStringLiteral("performMergeCheckAfterImport")))
        QMetaObject::invokeMethod(
            this, [this] { showAutoMergePanelInteractive(false); }, Qt::QueuedConnection);
    Q_EMIT importEnded();
}

// Unlike a completed run, a cancelled one does not enter the computer in the recent downloads.
void THWindowController::importCancelled()
{
    setStatusText(QStringLiteral("Download cancelled."));
    stopProgressIndicator();
    endImport();
    Q_EMIT importEnded();
}

void THWindowController::raiseImportError(const QString &message)
{
    // A running import without a computer reads files: its failure is an import's, not a
    // download's.
    const bool fileImport = m_importer && m_importManufacturer.isEmpty();
    // Clears both members that fileImport was worked out from, so it cannot move above that test.
    endImport();
    // Both values go into one arg() call, so a "%1" inside the message itself is shown as it is
    // and not replaced.
    setStatusText(QStringLiteral("%1: %2").arg(
        THLocalized(fileImport ? QStringLiteral("ImportError") : QStringLiteral("PDCError")), message));
    stopProgressIndicator();
    Q_EMIT importEnded();
    // Comes last, so the run is already over and importEnded sent when the error is shown.
    showErrorWithTitle(message, THLocalized(QStringLiteral("ImportError")));
}

void THWindowController::raiseImportNotice(const QString &message)
{
    endImport();
    setStatusText(message);
    stopProgressIndicator();
    Q_EMIT importEnded();
}

// ---- Status line ---------------------------------------------------------------------------

void THWindowController::setStatusText(const QString &text)
{
    m_bottomStatisticsLabel->setText(text);
}

QString THWindowController::statusText() const
{
    return m_bottomStatisticsLabel->text();
}

// importFromDeviceOfType calls this before it sets m_isImporting; the importer is already held
// then, which is why either one is enough to offer the cancel button.
void THWindowController::startProgressIndicator()
{
    m_importProgressIndicator->setVisible(true);
    // The cancel button stops an import; the other long work shown here (a sort, an export, a
    // phone sync) cannot be stopped from it, and then it is not offered.
    m_importProgressCancel->setVisible(m_importer || m_isImporting);
}

void THWindowController::stopProgressIndicator()
{
    m_importProgressIndicator->setVisible(false);
    m_importProgressCancel->setVisible(false);
}

// isHidden() tells whether the spinner itself was hidden, so the answer holds even while the
// window around it is not on screen; isVisible() would then say false.
bool THWindowController::isProgressIndicatorShown() const
{
    return !m_importProgressIndicator->isHidden();
}

bool THWindowController::isProgressCancelShown() const
{
    return !m_importProgressCancel->isHidden();
}

// ---- Download button and recent downloads --------------------------------------------------

void THWindowController::buildDownloadButton()
{
    // The button's menu offers the File menu's own download actions: one action per command,
    // so the shortcuts stay unambiguous.
    QMenu *menu = m_downloadButton->menu();
    // A later call refills the existing menu, so aboutToShow is connected only once.
    if (!menu) {
        menu = new QMenu(m_downloadButton);
        menu->setObjectName(QStringLiteral("downloadButtonMenu"));
        m_downloadButton->setMenu(menu);
        connect(menu, &QMenu::aboutToShow, this, [this] { validateMenus(); });
    }
    // The three actions belong to the window controller and not to this menu, so clearing takes
    // them out without deleting them.
    menu->clear();
    menu->addAction(m_actionDownload);
    menu->addAction(m_menuItemDownloadLast);
    menu->addAction(m_menuRecentDownloadsItem);
    updateRecentDownloadsMenu();
}

void THWindowController::updateRecentDownloadsMenu()
{
    if (!m_menuRecentDownloads)
        return;
    // The items below are owned by the menu, so this deletes them together with their connections.
    m_menuRecentDownloads->clear();
    const QVariant stored = THSettings::shared().value(recentDownloadsKey);
    const QVariantList entries = stored.toList();
    if (!stored.isValid() || entries.isEmpty()) {
        m_menuRecentDownloads->addAction(QStringLiteral("No Recent Devices"));
        return;
    }
    for (const QVariant &entry : entries) {
        const QVariantMap map = entry.toMap();
        QAction *item = m_menuRecentDownloads->addAction(QStringLiteral("%1 %2").arg(
            map.value(QStringLiteral("manufacturer")).toString(), map.value(QStringLiteral("model")).toString()));
        // The item carries its own entry, so downloadRecent needs neither its position nor its
        // title.
        item->setData(map);
        connect(item, &QAction::triggered, this, [this, item] { downloadRecent(item); });
    }
}

void THWindowController::downloadRecent(QAction *item)
{
    if (!item)
        return;
    const QVariantMap entry = item->data().toMap();
    if (entry.isEmpty())
        return;
    const QString brand = entry.value(QStringLiteral("manufacturer")).toString();
    const QString model = entry.value(QStringLiteral("model")).toString();
    if (brand.isEmpty() || model.isEmpty())
        return;
    const QString backend = backendForVendor(brand, model);
    if (backend.isEmpty()) {
        THLog(QStringLiteral("[Import] Couldn't determine backend for %1 %2").arg(brand, model));
        return;
    }
    performImportWithBackend(backend, brand, model);
}

// Moves the pair to the front of the list. With A, B, C, D, E stored, downloading C gives C, A, B,
// D, E, and downloading F gives F, A, B, C, D.
void THWindowController::updateRecentDownloadsWithManufacturer(const QString &manufacturer, const QString &model)
{
    if (manufacturer.isEmpty() || model.isEmpty())
        return;
    QVariantList entries = THSettings::shared().value(recentDownloadsKey).toList();
    // Stopping at the first match is enough, as each insertion removes the pair's earlier entry.
    // Both names must match exactly, including case.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariantMap map = entries.at(i).toMap();
        if (map.value(QStringLiteral("manufacturer")).toString() == manufacturer
            && map.value(QStringLiteral("model")).toString() == model) {
            entries.removeAt(i);
            break;
        }
    }
    entries.prepend(QVariantMap{{QStringLiteral("manufacturer"), manufacturer}, {QStringLiteral("model"), model}});
    // A loop, so a stored list that is longer than the limit by several entries is also cut to
    // five.
    while (entries.size() > recentDownloadsKept)
        entries.removeLast();
    THSettings::shared().setValue(recentDownloadsKey, entries);
    updateRecentDownloadsMenu();
}
