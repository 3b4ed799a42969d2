// Sites and critters come back into the catalogue: sites lists and KML files are matched against
// the logbook's sites and reviewed by the diver before anything is stored; critters lists add
// the critters the logbook does not have yet, with their categories.

#include "THWindowController.h"

#include "app/THSiteImport.h"
#include "app/THWindowControllerFileImports.h"
#include "interchange/THCatalogueListReader.h"
#include "model/THCritter.h"
#include "model/THCritterCategory.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "model/THUtilities+Fetch.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"
#include "util/THUtilities+Edits.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QSet>

namespace {

QList<THDiveSite *> allSites(THManagedObjectContext *context)
{
    QList<THDiveSite *> sites;
    for (THManagedObject *object : THUtilities::objectsForEntity(THDiveSite::entityName(), context))
        if (auto *site = dynamic_cast<THDiveSite *>(object))
            sites.append(site);
    return sites;
}

void showNothingFound()
{
    THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("NothingFound")),
                                         THLocalized(QStringLiteral("NothingFoundSites")));
}

}

QDialog *THWindowController::siteImporter() const
{
    return m_fileImports ? m_fileImports->siteImporter.data() : nullptr;
}

void THWindowController::importSitesFromFilenames(const QStringList &paths)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    QList<THSitesListEntry> entries;
    for (const QString &path : paths) {
        QList<THSitesListEntry> read;
        const THCatalogueListReader::Result result = THCatalogueListReader::readSitesList(path, &read);
        if (result.status == THCatalogueListReader::Status::Unreadable) {
            THLog(QStringLiteral("[WC] Sites list skipped: %1").arg(result.message));
            continue;
        }
        if (result.status == THCatalogueListReader::Status::Invalid) {
            // Nothing of any file is offered when one of them cannot be read whole.
            THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("ImportError")),
                                                 THLocalized(QStringLiteral("SitesXMLReadError")).arg(result.message));
            return;
        }
        entries += read;
    }
    if (entries.isEmpty()) {
        showNothingFound();
        return;
    }
    // The matching runs off the window's thread while the review shows its progress; a review
    // already open takes the new sites in.
    showSiteReview({});
    THViewControllerSiteImporter *sheet = fileImports()->siteImporter;
    if (!sheet)
        return;
    sheet->setNothingFoundHandler(showNothingFound);
    sheet->matchSites(entries, allSites(context));
}

void THWindowController::importKmlFromFile(const QString &path)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    QList<THKMLPlacemark> placemarks;
    const THCatalogueListReader::Result result = THCatalogueListReader::readKMLPlacemarks(path, &placemarks);
    if (result.status != THCatalogueListReader::Status::Read) {
        THLog(QStringLiteral("[KML] failed with error: %1").arg(result.message));
        THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("ImportError")), result.message);
        return;
    }
    THLog(QStringLiteral("[KML] Reading %1 placemarks..").arg(placemarks.size()));
    const QList<THDiveSiteProxy> proxies = THSiteImport::proxiesForPlacemarks(placemarks, allSites(context));
    if (proxies.isEmpty()) {
        showNothingFound();
        return;
    }
    showSiteReview(proxies);
}

void THWindowController::showSiteReview(const QList<THDiveSiteProxy> &proxies)
{
    FileImports *imports = fileImports();
    if (imports->siteImporter) {
        // Sites read while the review is open join it.
        imports->siteImporter->addProxies(proxies);
        return;
    }
    auto *sheet = new THViewControllerSiteImporter(m_window.get());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setManagedObjectContext(managedObjectContext());
    sheet->setProxies(proxies);
    sheet->setAppliedHandler([](int createdFromKML, bool fromKML) {
        if (!fromKML)
            return;
        const QString body = createdFromKML == 0   ? THLocalized(QStringLiteral("SitesImportedNone"))
                             : createdFromKML == 1 ? THLocalized(QStringLiteral("SitesImportedOne"))
                                                   : THLocalized(QStringLiteral("SitesImported")).arg(createdFromKML);
        THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("ImportComplete")), body);
    });
    connect(sheet, &QDialog::finished, this, [this] {
        // Without a window manager nobody else gives the keyboard back to the main window.
        if (m_window && m_window->isVisible())
            m_window->activateWindow();
    });
    imports->siteImporter = sheet;
    sheet->open();
}

void THWindowController::importCrittersFromFilenames(const QStringList &paths)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // Name and species of the critters the logbook has; a missing value counts as empty.
    QSet<QPair<QString, QString>> known;
    for (THManagedObject *critter : THUtilities::objectsForEntity(THCritter::entityName(), context))
        known.insert({critter->valueForKey(THCritterKeys::name).toString(),
                      critter->valueForKey(THCritterKeys::species).toString()});
    QList<THManagedObject *> categories = THUtilities::objectsForEntity(THCritterCategory::entityName(), context);
    // The import is one undo step, so that a logbook that cannot take a new critter or
    // category gets none of them rather than some half made.
    THUndoManager *undo = context->undoManager();
    context->processPendingChanges();
    if (undo)
        undo->beginUndoGrouping();
    const auto endStep = [&] {
        if (undo)
            undo->endUndoGrouping();
    };
    int count = 0;
    for (const QString &path : paths) {
        QList<THCrittersListEntry> read;
        const THCatalogueListReader::Result result = THCatalogueListReader::readCrittersList(path, &read);
        if (result.status == THCatalogueListReader::Status::Unreadable) {
            THLog(QStringLiteral("[WC] Critters list skipped: %1").arg(result.message));
            continue;
        }
        if (result.status == THCatalogueListReader::Status::Invalid) {
            // Critters of earlier files stay in the context.
            endStep();
            THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("ImportError")), result.message);
            return;
        }
        for (const THCrittersListEntry &entry : std::as_const(read)) {
            // Only the logbook's critters are compared: a list naming one twice adds both.
            if (known.contains({entry.name, entry.species}))
                continue;
            THManagedObject *critter = context->insertNewObjectForEntityForName(THCritter::entityName());
            if (!critter) {
                THUtilities::abandonEdit(context, undo != nullptr);
                return;
            }
            critter->setValueForKey(THCritterKeys::name, entry.name);
            critter->setValueForKey(THCritterKeys::species, entry.species);
            if (entry.size > 0)
                critter->setValueForKey(THCritterKeys::size, entry.size);
            if (!entry.category.isEmpty()) {
                THManagedObject *category = nullptr;
                for (THManagedObject *candidate : std::as_const(categories)) {
                    if (candidate->valueForKey(THCritterCategoryKeys::name).toString() == entry.category) {
                        category = candidate;
                        break;
                    }
                }
                if (!category) {
                    category = context->insertNewObjectForEntityForName(THCritterCategory::entityName());
                    if (!category) {
                        THUtilities::abandonEdit(context, undo != nullptr);
                        return;
                    }
                    category->setValueForKey(THCritterCategoryKeys::name, entry.category);
                    categories.append(category);
                }
                if (category)
                    critter->setObjectForKey(THCritterKeys::relationshipCritterToCritterCategory, category);
            }
            ++count;
        }
    }
    endStep();
    const QString body = count == 1  ? THLocalized(QStringLiteral("CritterImportedOne"))
                         : count > 1 ? THLocalized(QStringLiteral("CritterImported")).arg(count)
                                     : THLocalized(QStringLiteral("CritterImportedNone"));
    THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("ImportComplete")), body);
}
