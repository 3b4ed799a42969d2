/*
 * Connects the concrete views to the controllers and report code that use them. Those users are
 * handed makers and drawing functions, so they need not name the view classes themselves. Content
 * views are registered by kind, each with a maker and a set of action flags, while the auto-add
 * window, the criteria editor and the PDF drawing have hooks of their own. The makers capture
 * nothing, so they depend on no state from the time of registration.
 */
#include "THContentViews.h"

#include "app/THAutoAddWindow.h"
#include "app/THViewController.h"
#include "interchange/THPDFSignature.h"
#include "views/catalogue/certs/THViewControllerCertifications.h"
#include "views/catalogue/critters/THViewControllerCritters.h"
#include "views/catalogue/divers/THViewControllerDivers.h"
#include "views/catalogue/gear/THViewControllerGear.h"
#include "views/catalogue/sites/THViewControllerSites.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THSignatureView.h"
#include "views/phone/THViewControllerPhoneSync.h"
#include "views/photos/THIdentifyCritters.h"
#include "views/photos/THViewControllerAutoAdd.h"
#include "views/search/THPredicateEditor.h"
#include "views/statistics/THLineGraph.h"

namespace THContentViews {

// Has to run before the first content view, auto-add window or PDF report is asked for, since the
// makers and painters are not in place until then. The last argument of each content view
// registration joins the kind's actions with "|", so a new action for a kind must be added to its
// flags here.
void registerContentViews()
{
    // Each content view adds its maker here as it is built; a kind without one shows a page
    // saying so.
    THViewController::registerMaker(
        THViewController::Kind::Dives, [] { return std::make_unique<THViewControllerDives>(); },
        THViewController::GetInfo | THViewController::NewItem | THViewController::AddItem
            | THViewController::DeleteSelectedItems);
    THViewControllerDives::registerPhotoOperations();
    THIdentifyCritters::registerCritterPicker();
    // The request is passed in by reference and its values are handed to the window before the
    // maker returns, so the lambda keeps no hold on it. The window gets the caller's parent and is
    // returned without being shown here.
    THAutoAddWindow::registerMaker([](const THAutoAddWindow::Request &request, QWidget *parent) -> QDialog * {
        auto *window = new THViewControllerAutoAdd(parent);
        window->setManagedObjectContext(request.context);
        window->setPaths(request.paths);
        window->setOffset(request.offset);
        window->setFilterDiver(request.filterDiver);
        // Comes after the setters so that the loading step can already work with the context,
        // paths, offset and diver filter.
        window->windowDidLoad();
        return window;
    });
    THViewController::registerMaker(
        THViewController::Kind::Gear, [] { return std::make_unique<THViewControllerGear>(); },
        THViewController::AddItem | THViewController::AddGroup | THViewController::NewItem | THViewController::GetInfo
            | THViewController::PrintData | THViewController::DeleteSelectedItems | THViewController::Search);
    THViewController::registerMaker(
        THViewController::Kind::Sites, [] { return std::make_unique<THViewControllerSites>(); },
        THViewController::AddItem | THViewController::NewItem | THViewController::GetInfo
            | THViewController::DeleteSelectedItems | THViewController::Search);
    // Certifications are registered without DeleteSelectedItems, unlike gear, sites and critters.
    THViewController::registerMaker(
        THViewController::Kind::Certifications, [] { return std::make_unique<THViewControllerCertifications>(); },
        THViewController::AddItem | THViewController::NewItem | THViewController::GetInfo | THViewController::PrintData
            | THViewController::Search);
    THViewController::registerMaker(
        THViewController::Kind::Critters, [] { return std::make_unique<THViewControllerCritters>(); },
        THViewController::NewItem | THViewController::GetInfo | THViewController::DeleteSelectedItems
            | THViewController::Search);
    // Divers offer NewItem alone; neither GetInfo nor Search is registered for them.
    THViewController::registerMaker(
        THViewController::Kind::Divers, [] { return std::make_unique<THViewControllerDivers>(); },
        THViewController::NewItem);
    THViewController::registerMaker(
        THViewController::Kind::PhoneSync, [] { return std::make_unique<THViewControllerPhoneSync>(); },
        THViewController::DeleteSelectedItems);
    // The smart-logbook sheet's criteria editor.
    THWindowController::registerPredicateEditorMaker([] { return new THPredicateEditor; });
    // The dive log PDF draws signatures with the inspector's signature drawing.
    THPDFSignature::setPainter(&THSignature::drawForReport);
    // The PDF reports draw their profile graphs with the statistics line graph.
    THLineGraph::installForReports();
}

}
