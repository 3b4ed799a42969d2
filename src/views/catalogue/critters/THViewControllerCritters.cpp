/*
 * Runs the critters page, which shows one array controller's critters either as a collection of
 * cards or as a table. A single edit panel serves both modes: it hangs at a card or in a floating
 * window, and a change of selection refills its fields, map and photo strip. Edits go back through
 * the field binder or inside a begin/end step on the managed object context. The page also opens
 * the dives of a critter, refreshes cards when a photo has been downloaded, and exports the
 * selection as XML. The view has to be loaded before the panel or the table is used, so the entry
 * points that need them call view() first.
 */
#include "THViewControllerCritters.h"

#include "THCrittersCollectionView.h"
#include "THCrittersTableModel.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "interchange/THCatalogueLists.h"
#include "model/THCritter.h"
#include "model/THCritterCategory.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"
#include "views/catalogue/kit/THCatalogueChanges.h"
#include "views/catalogue/kit/THCatalogueDives.h"
#include "views/catalogue/kit/THCatalogueFiles.h"
#include "views/catalogue/kit/THCatalogueKit.h"
#include "views/catalogue/kit/THCollectionView.h"
#include "views/catalogue/kit/THFieldBinder.h"
#include "views/catalogue/kit/THSuperCollectionView.h"
#include "views/catalogue/kit/THThumbnailLoader.h"
#include "views/map/THMapAnnotationView.h"
#include "util/THAnnotation.h"
#include "util/THImageUtils.h"

#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamWriter>
#include <algorithm>

namespace {

const QString kCrittersModeSetting = QStringLiteral("THCrittersViewDefault");
const QString kCrittersTableSort = QStringLiteral("crittersTableSort");

THSettings &crittersSettings()
{
    return THSettings::shared();
}

// The text without the characters an XML 1.0 document cannot carry (control characters other
// than tab, line feed and carriage return, U+FFFE and U+FFFF, unpaired surrogates).
QString xmlSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid surrogate pair is copied as a unit and the index moves past its second half. A
        // half without its partner falls through to the range test below, which leaves out 0xD800
        // to 0xDFFF, so it is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe += c;
            safe += text.at(++i);
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed =
            u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
        if (allowed)
            safe += c;
    }
    return safe;
}

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

}

THViewControllerCritters::THViewControllerCritters()
    : THCatalogueViewController(THCritter::entityName(), QStringLiteral("Critters"), QStringLiteral("New Critter")),
      m_critters(items())
{
    m_tableKit.emplace(m_critters, THCrittersTableModel::columnKeys(), kCrittersTableSort);
    m_categories = new THArrayController(THCritterCategory::entityName(), this);
    // Without this the category list could keep an entry selected by itself; here the categories
    // only serve as choices for the combo box.
    m_categories->setAvoidsEmptySelection(false);
    m_categories->setSortDescriptors({THSortDescriptor(THCritterCategoryKeys::name)});
}

THViewControllerCritters::~THViewControllerCritters()
{
    // Observation stops before anything is taken down, so that no change notice reaches a
    // controller whose windows and panel are already going.
    stopObservingChanges();
    removeWindows();
    // The panel may hang in an attached window: it goes with this controller.
    delete m_panel;
}

// ---- View -----------------------------------------------------------------------------------

QWidget *THViewControllerCritters::loadView()
{
    QWidget *root = makeCataloguePage(QString(), {m_categories});
    m_collection = makeCollection<THCrittersCollectionView>(QStringLiteral("crittersCollection"), m_critters,
                                                            QStringLiteral("CollectionNoCritters"));
    addModePage(m_collection);
    m_table = m_tableKit->make<THCrittersTableModel>(QStringLiteral("crittersTable"), this, [this] { getInfo(); });
    // Only the first three columns, name, species and category, get the wide setting; size and
    // dives keep their default width.
    for (int column = 0; column < 3; ++column)
        m_table->setColumnWidth(column, 200);
    addModePage(m_table);

    makeSortMenu({{"Sort by Name", SortByName},
                  {"Sort by Species", SortBySpecies},
                  {"Sort by Category", SortByCategory},
                  {"Sort ascending", SortAscending},
                  {"Sort descending", SortDescending}},
                 [this](int tag) { toggleSorting(tag); },
                 {{"Add critter", [this] { newItem(); }},
                  {"Inspect Selected", [this] { getInfo(); }},
                  {"Export Selected Critters...", [this] { exportSelectedCritters(); }}});

    makePanel();
    // The stored mode has to be read before toggleSorting() below, which looks at m_mode to choose
    // between the table's own order and the collection's. The panel is made earlier still, because
    // reloadPanel() fills its widgets.
    readMode(kCrittersModeSetting, {QStringLiteral("THCrittersViewCollection"), QStringLiteral("THCrittersViewTable")});
    showModePage();
    connect(m_critters, &THArrayController::selectionChanged, this, &THViewControllerCritters::selectionDidChange);
    observeChanges();
    toggleSorting();
    updateBottomLabelLater();
    reloadPanel();
    return root;
}

void THViewControllerCritters::makePanel()
{
    m_panel = THCatalogueKit::makePanel(QStringLiteral("critterEditPanel"), {600, 400});
    auto *outer = new QVBoxLayout(m_panel);
    auto *top = new QHBoxLayout;
    outer->addLayout(top, 1);
    auto *form = new QFormLayout;
    top->addLayout(form, 3);
    // The binder gets functions instead of a fixed selection and context, so each use asks for the
    // critters selected at that moment.
    m_binder = new THFieldBinder([this] { return m_critters->selectedObjects(); },
                                 [this] { return managedObjectContext(); }, this);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("critterName"));
    m_binder->bind(m_name, THCritterKeys::name);
    m_species = new QLineEdit;
    m_species->setObjectName(QStringLiteral("critterSpecies"));
    m_binder->bind(m_species, THCritterKeys::species);
    // The size is a plain number, whatever the units the diver prefers.
    m_size = new QLineEdit;
    m_size->setObjectName(QStringLiteral("critterSize"));
    connect(m_size, &QLineEdit::editingFinished, this, &THViewControllerCritters::commitSize);
    m_category = new QComboBox;
    m_category->setEditable(true);
    m_category->setInsertPolicy(QComboBox::NoInsert);
    m_category->setObjectName(QStringLiteral("critterCategory"));
    // editingFinished comes both on Return and on loss of focus, even when nothing was typed. The
    // modified flag lets only typed text through, and it is cleared first so that the second
    // signal does not commit the same text again.
    connect(m_category->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!m_loadingPanel && m_category->lineEdit()->isModified()) {
            m_category->lineEdit()->setModified(false);
            setCategoryText(m_category->currentText());
        }
    });
    // activated is sent only when the user picks an entry, not when reloadPanel() sets the index.
    // Picking an entry needs no modified flag, since it is a choice in itself.
    connect(m_category, &QComboBox::activated, this, [this](int index) {
        if (!m_loadingPanel)
            setCategoryText(m_category->itemText(index));
    });
    form->addRow(THLocalized(QStringLiteral("Name")), m_name);
    form->addRow(THLocalized(QStringLiteral("Species")), m_species);
    form->addRow(THLocalized(QStringLiteral("Size")), m_size);
    form->addRow(THLocalized(QStringLiteral("Category")), m_category);
    m_mapView = new THMapView;
    m_mapView->setObjectName(QStringLiteral("critterMap"));
    m_mapView->setMapType(THMapView::MapType::Hybrid);
    m_mapView->setDelegate(this);
    m_mapView->setMinimumHeight(120);
    form->addRow(m_mapView);
    m_well = new THImageViewCritters([this] { return selectedItems(); });
    m_well->setDelegate(this);
    m_well->setMinimumSize(160, 160);
    top->addWidget(m_well, 2);

    m_imageBrowserPlaceholder = new QWidget;
    m_imageBrowserPlaceholder->setMinimumHeight(130);
    outer->addWidget(m_imageBrowserPlaceholder, 1);
    m_photoBrowser = new THViewControllerPhotoBrowser(this);
    m_photoBrowser->setDelegate(this);
    m_photoBrowser->setEnableDragging(false);
    m_photoBrowser->setShowsCaptions(false);
    m_photoBrowser->setCellSize(QSize(140, 114));
    addEdgeConstraintsTo(m_imageBrowserPlaceholder, m_photoBrowser->view());
}

QList<THManagedObject *> THViewControllerCritters::selectedItems() const
{
    return m_critters->selectedObjects();
}

// With an empty selection only the panel's fields are reset. The map and the photo strip keep what
// they showed last until a critter is selected again.
void THViewControllerCritters::selectionDidChange()
{
    reloadPanel();
    if (!m_critters->selectedObjects().isEmpty()) {
        updateMap();
        refreshImages();
    }
}

// Fills the panel from the first selected critter, or empties and disables the size, category and
// picture when there is none. While m_loadingPanel is set, the size and category handlers return
// at once, so values put in here are not written back as edits.
void THViewControllerCritters::reloadPanel()
{
    if (!m_panel)
        return;
    m_loadingPanel = true;
    m_binder->reload();
    const QList<THManagedObject *> selected = m_critters->selectedObjects();
    auto *critter = selected.isEmpty() ? nullptr : static_cast<THCritter *>(selected.first());
    const QVariant size = critter ? critter->valueForKey(THCritterKeys::size) : QVariant();
    m_size->setText(size.isNull() ? QString() : QString::number(size.toDouble(), 'g', 10));
    m_size->setModified(false);
    m_size->setEnabled(critter);
    {
        // The blocker silences the combo box itself but not its line edit, which is a separate
        // object; m_loadingPanel covers that one.
        const QSignalBlocker block(m_category);
        m_category->clear();
        for (THManagedObject *category : m_categories->arrangedObjects())
            m_category->addItem(category->valueForKey(THCritterCategoryKeys::name).toString());
        THManagedObject *category =
            critter ? critter->objectForKey(THCritterKeys::relationshipCritterToCritterCategory) : nullptr;
        // The text is set as well as the index: a category that is not in the arranged list gives
        // index -1, and its name would otherwise not be shown.
        m_category->setCurrentIndex(category ? int(m_categories->arrangedObjects().indexOf(category)) : -1);
        m_category->setEditText(category ? category->valueForKey(THCritterCategoryKeys::name).toString() : QString());
        m_category->lineEdit()->setModified(false);
        m_category->setEnabled(critter);
    }
    m_well->setImageFromFile(critter ? critter->imageFullPath() : QString());
    m_well->setEnabled(critter);
    m_loadingPanel = false;
}

// Writes the typed size to the selection. Clearing the text stores an empty value, not 0, while
// text that is no number is thrown away and the stored size is shown again. With a decimal comma
// in the diver's locale, "12,5" is stored as 12.5 at the first try.
void THViewControllerCritters::commitSize()
{
    if (m_loadingPanel || !m_size->isModified())
        return;
    m_size->setModified(false);
    const QString text = m_size->text().trimmed();
    bool ok = true;
    double value = 0;
    if (!text.isEmpty()) {
        // The diver's decimal separator or a point.
        value = QLocale().toDouble(text, &ok);
        if (!ok)
            value = QLocale::c().toDouble(text, &ok);
    }
    // "inf" and "nan" can be parsed without an error, so being finite is checked separately from
    // ok.
    if (!ok || !std::isfinite(value)) {
        reloadPanel();
        return;
    }
    m_binder->setValue(THCritterKeys::size, text.isEmpty() ? QVariant() : QVariant(value),
                       THLocalized(QStringLiteral("Size")));
}

// Loading the view first makes sure that the panel exists. The caller may show the panel but must
// not delete it, as the destructor does that.
QWidget *THViewControllerCritters::editPanelView()
{
    view();
    refreshImages();
    return m_panel;
}

// ---- Commands -------------------------------------------------------------------------------------

void THViewControllerCritters::newItem()
{
    // The filter is dropped so that it cannot hide the new critter, and windows attached to the
    // collection are closed.
    const bool made = insertSelected(m_critters, THLocalized(QStringLiteral("New Critter")), [this] {
        m_critters->setFilterPredicate(nullptr);
        if (m_collection)
            m_collection->removeAttachedWindows();
    });
    if (!made)
        return;
    updateBottomLabel();
    // A failed save is shown (the window's save reports it); the critter stays and is saved later.
    THCatalogueKit::save(windowController(), managedObjectContext());
}

void THViewControllerCritters::getInfo()
{
    // In the table branch below m_table must exist, and it is only made when the view is loaded.
    view();
    if (m_mode == CollectionMode) {
        if (m_collection)
            m_collection->showSelectedEditPanel();
        return;
    }
    // The panel's pictures are read again each time, whether the window is new or already open.
    m_floatingPanel.show(m_table->window(), editPanelView());
}

void THViewControllerCritters::removeCurrentPanel()
{
    m_floatingPanel.remove();
}

void THViewControllerCritters::removeWindows()
{
    if (m_collection)
        m_collection->removeAttachedWindows();
    removeCurrentPanel();
}

// Confirmation is the last of the tests, so the diver is not asked when the mode, the context or
// the selection already rules the deletion out.
void THViewControllerCritters::deleteSelectedItems()
{
    THManagedObjectContext *context = managedObjectContext();
    const QList<THManagedObject *> selected = m_critters->selectedObjects();
    // Cards delete through their close box; the command acts on the table only.
    if (m_mode != TableMode || !context || selected.isEmpty() || !THUtilities::confirmDelete())
        return;
    // The panel edits the selected critters, so it is closed before they are deleted.
    removeCurrentPanel();
    // Deleted all or none: a deletion the store refuses gives the step up (the diver is told why).
    beginStep(THLocalized(QStringLiteral("Delete")));
    // The loop runs over a list taken beforehand, because deleting critters can change the
    // controller's selection. After a refusal the rest are not tried, but endStep() is still
    // reached to close the step.
    for (THManagedObject *critter : selected) {
        context->deleteObject(critter);
        if (abandonStepIfRefused())
            break;
    }
    endStep();
    updateBottomLabel();
}

// The two modes share the array controller but not their order, so the sorting is applied again
// after the mode has changed. The selection is cleared, and with it goes the target of any panel
// edit.
void THViewControllerCritters::switchView(int segment)
{
    view();
    // The panel is passed along only while no floating window exists for it.
    changeMode(segment, m_floatingPanel.window() ? nullptr : m_panel);
    m_critters->setSelectionIndexes({});
    toggleSorting();
    updateBottomLabel();
}

// Applies the order that belongs to the current mode. In table mode the tag has no effect, since
// the table uses its stored column sort; in collection mode the tag goes to chooseSort(), which
// gives the key and the direction.
void THViewControllerCritters::toggleSorting(int tag)
{
    if (m_mode == TableMode) {
        // The table's own order as stored; none yet: the table shows the collection's, without a
        // column mark.
        const QList<THSortDescriptor> sort = m_tableKit->storedSort();
        if (sort.isEmpty())
            m_tableKit->clearSortMark();
        else
            m_tableKit->showSort(sort);
        return;
    }
    const auto [index, ascending] =
        THCatalogueKit::chooseSort(tag, QStringLiteral("crittersSort"),
                                   {QStringLiteral("Name"), QStringLiteral("Species"), QStringLiteral("Category")});
    // Many critters can share a category, so sorting by category needs a second key: two critters
    // in "Fish" follow each other by display name. The chosen direction applies to both keys, so a
    // descending sort also reverses the names inside a category.
    QList<THSortDescriptor> sort;
    if (index == SortByName)
        sort = {THSortDescriptor(THCritterKeys::displayName, ascending)};
    else if (index == SortBySpecies)
        sort = {THSortDescriptor(THCritterKeys::displaySpecies, ascending)};
    else if (index == SortByCategory)
        sort = {
            THSortDescriptor(THCritterKeys::relationshipCritterToCritterCategory + u'.' + THCritterCategoryKeys::name,
                             ascending),
            THSortDescriptor(THCritterKeys::displayName, ascending)};
    m_critters->setSortDescriptors(sort);
}

void THViewControllerCritters::updateBottomLabel()
{
    THCatalogueKit::showCount(this, m_critters->count(), QStringLiteral("ShowingCritter"),
                              QStringLiteral("ShowingCritters"));
}

void THViewControllerCritters::viewDivesForSelectedCritter()
{
    const QList<THManagedObject *> selected = m_critters->selectedObjects();
    if (!selected.isEmpty())
        viewDivesForCritter(static_cast<THCritter *>(selected.first()));
}

// Turns the critter's dives into a predicate on their uuids and has the dives shown with a line of
// text that says why. The uuids are collected now, so the predicate stands for the dives the
// critter had at the time of the call.
void THViewControllerCritters::viewDivesForCritter(THCritter *critter)
{
    if (!critter)
        return;
    const QList<THDive *> dives = critter->dives();
    QVariantList uuids;
    for (THDive *dive : dives)
        uuids << dive->valueForKey(THDiveKeys::uuid);
    const THPredicatePtr predicate =
        THPredicate::predicateWithFormat(QStringLiteral("%K IN %@"), {THDiveKeys::uuid, QVariant(uuids)});
    const QString name = critter->displayName();
    // One dive has its own text, which takes only the name. Otherwise the count is filled in first
    // and the name last, so that a critter name containing something like "%1" is not mistaken for
    // a place to fill.
    const QString text = dives.size() == 1
                             ? THLocalized(QStringLiteral("OneDiveMadeWithCritter")).arg(name)
                             : THLocalized(QStringLiteral("DivesMadeWithCritter")).arg(dives.size()).arg(name);
    if (m_collection)
        m_collection->removeAttachedWindows();
    THCatalogueDives::showDives(windowController(), predicate, text);
}

// Gives all selected critters the category with this name, making the category if none matches.
// The comparison is exact, so "fish" does not find "Fish" and becomes a category of its own.
void THViewControllerCritters::setCategoryText(const QString &text)
{
    THManagedObjectContext *context = managedObjectContext();
    const QList<THManagedObject *> selected = m_critters->selectedObjects();
    if (!context || selected.isEmpty())
        return;
    THManagedObject *category = nullptr;
    for (THManagedObject *candidate : m_categories->arrangedObjects())
        if (candidate->valueForKey(THCritterCategoryKeys::name).toString() == text) {
            category = candidate;
            break;
        }
    // Making a new category and assigning it belong to the same step, so they are kept or given up
    // together.
    beginStep(THLocalized(QStringLiteral("Category")));
    if (!category) {
        category = context->insertNewObjectForEntityForName(THCritterCategory::entityName());
        if (!category) {
            endStep(); // given up: the diver is told why
            return;
        }
        category->setValueForKey(THCritterCategoryKeys::name, text);
    }
    for (THManagedObject *critter : selected)
        critter->setObjectForKey(THCritterKeys::relationshipCritterToCritterCategory, category);
    endStep();
    // A new category has to take its place in the sorted list before reloadPanel() fills the combo
    // box from that list.
    m_categories->rearrangeObjects();
    reloadPanel();
}

// ---- Photos ---------------------------------------------------------------------------------------

QList<THDiveImage *> THViewControllerCritters::photosInOrder(const QList<THManagedObject *> &critters)
{
    // A photo that shows several of the given critters is listed once, at its first appearance;
    // the set only answers whether it was seen.
    QList<THDiveImage *> photos;
    QSet<THManagedObject *> seen;
    for (THManagedObject *critter : critters)
        for (THManagedObject *photo : critter->objectsForKey(THCritterKeys::relationshipCritterToDiveImage))
            if (!seen.contains(photo)) {
                seen.insert(photo);
                photos << static_cast<THDiveImage *>(photo);
            }
    struct Key {
        QDateTime date;
        const THManagedObject *dive;
        bool marked;
        double time;
        QString file;
    };
    // The sort compares each photo many times, so the values it needs are read once per photo
    // beforehand. The dive pointer tells whether two photos share a dive, and marked records
    // whether the photo has an event, because a time of 0 could also be a real one.
    QHash<const THDiveImage *, Key> keys;
    for (THDiveImage *photo : photos) {
        THDive *dive = photo->dive();
        THEvent *event = photo->event();
        keys.insert(photo, {dive ? dive->valueForKey(THDiveKeys::date).toDateTime() : QDateTime(), dive,
                            event != nullptr, event ? event->valueForKey(THEventKeys::time).toDouble() : 0.0,
                            lastComponent(photo->valueForKey(THDiveImageKeys::originalPath).toString())});
    }
    std::stable_sort(photos.begin(), photos.end(), [&](const THDiveImage *a, const THDiveImage *b) {
        const Key &ka = keys[a], &kb = keys[b];
        if (ka.dive != kb.dive) {
            // The later dive first (dives without a date last).
            if (ka.date != kb.date)
                return ka.date.isValid() && (!kb.date.isValid() || ka.date > kb.date);
            return false;
        }
        // Within one dive, photos without an event come first by file name, followed by those with
        // an event by time. A photo "b.jpg" without an event and two with events at 300 and 120
        // come out as b.jpg, 120, 300.
        if (ka.marked && kb.marked)
            return ka.time < kb.time;
        if (ka.marked != kb.marked)
            return !ka.marked;
        return ka.file < kb.file;
    });
    return photos;
}

void THViewControllerCritters::refreshImages()
{
    if (m_photoBrowser)
        m_photoBrowser->setImages(photosInOrder(m_critters->selectedObjects()));
}

bool THViewControllerCritters::photoBrowserDidRightClickImage(THViewControllerPhotoBrowser *, THDiveImage *,
                                                              const QPoint &globalPos)
{
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself when it closes.
    auto *menu = new QMenu(m_imageBrowserPlaceholder);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(THLocalized(QStringLiteral("Remove identification from this image"))), &QAction::triggered,
            this, &THViewControllerCritters::removeIdentification);
    menu->popup(globalPos);
    return true;
}

// Takes every selected critter off every photo selected in the strip, whichever photo the menu was
// opened on. The strip is then read again, and the photos that lost their link disappear from it.
void THViewControllerCritters::removeIdentification()
{
    THManagedObjectContext *context = managedObjectContext();
    const QList<THDiveImage *> photos = m_photoBrowser ? m_photoBrowser->selectedImages() : QList<THDiveImage *>();
    if (!context || photos.isEmpty())
        return;
    beginStep(THLocalized(QStringLiteral("Remove identification from this image")));
    for (THManagedObject *critter : m_critters->selectedObjects())
        for (THDiveImage *photo : photos)
            photo->removeObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter);
    endStep();
    refreshImages();
}

// Goes from the photo's uuid to the critters identified on it and refreshes the card of each. An
// unknown uuid, or a collection that has not been made yet, leaves nothing to do.
void THViewControllerCritters::imageDownloadCompleted(const QString &imageUuid)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context || !m_collection)
        return;
    THFetchRequest request(THDiveImage::entityName());
    request.setPredicate(
        THPredicate::predicateWithFormat(QStringLiteral("%K == %@"), {THDiveImageKeys::uuid, imageUuid}));
    const QList<THManagedObject *> found = context->executeFetchRequest(request);
    if (found.isEmpty())
        return;
    for (THManagedObject *critter : found.first()->objectsForKey(THDiveImageKeys::relationshipDiveImageToCritter))
        refreshThumbnailForObjectWithId(critter->valueForKey(THCritterKeys::uuid).toString());
}

void THViewControllerCritters::refreshThumbnailForObjectWithId(const QString &uuid)
{
    if (m_collection)
        m_collection->refreshCardImage(uuid);
}

bool THViewControllerCritters::imageViewDoubleClicked(THImageView *)
{
    return THCatalogueFiles::openPictureOfOnly(
        m_critters->selectedObjects(),
        [](THManagedObject *critter) { return static_cast<THCritter *>(critter)->imageFullPath(); },
        THUtilities::critterImageFolder(), fileOpener);
}

// ---- Map ------------------------------------------------------------------------------------------

void THViewControllerCritters::updateMap()
{
    // Sites are gathered without duplicates, so two critters seen at the same site give one pin.
    // m_mapSites is brought up to date even when there is no map view.
    m_mapSites.clear();
    QSet<THDiveSite *> seen;
    for (THManagedObject *critter : m_critters->selectedObjects())
        for (THDiveSite *site : static_cast<THCritter *>(critter)->locations())
            if (!seen.contains(site)) {
                seen.insert(site);
                m_mapSites << site;
            }
    if (!m_mapView)
        return;
    m_mapView->removeAllAnnotations();
    for (THDiveSite *site : std::as_const(m_mapSites)) {
        auto annotation = std::make_shared<THAnnotation>(site);
        annotation->guessCoordinate({site->valueForKey(THDiveSiteKeys::gpsLat).toDouble(),
                                     site->valueForKey(THDiveSiteKeys::gpsLon).toDouble()});
        m_mapView->addAnnotation(annotation);
    }
    m_mapView->showAnnotations(m_mapView->annotations(), true);
    // Fitting the map to one pin, or to pins close together, can bring the camera very near. The
    // camera is read back, only its altitude is raised to the minimum, and the centre found by the
    // fit stays.
    if (m_mapView->camera().altitude < minimumMapAltitude) {
        THMapCamera camera = m_mapView->camera();
        camera.altitude = minimumMapAltitude;
        m_mapView->setCamera(camera);
    }
}

std::unique_ptr<THMapAnnotationView> THViewControllerCritters::viewForAnnotation(
    THMapView *map, const std::shared_ptr<THAnnotation> &annotation)
{
    const QString identifier = QStringLiteral("MapPin");
    // A reused view already has its image, offset and accessory and only needs the new annotation.
    // Its callout picture is replaced when the pin is selected.
    std::unique_ptr<THMapAnnotationView> view = map->dequeueReusableAnnotationViewWithIdentifier(identifier);
    if (view) {
        view->setAnnotation(annotation);
        return view;
    }
    view = std::make_unique<THMapAnnotationView>(annotation, identifier);
    view->setImageNamed(QStringLiteral("map_pin"));
    // Views are centred on their coordinate, so the pin is moved up by half its height to put its
    // lower edge on the spot: a picture 40 high is moved by -20.
    view->setCenterOffset(QPointF(0, -view->image().deviceIndependentSize().height() / 2));
    view->setCanShowCallout(true);
    auto *accessory = new QWidget;
    accessory->setFixedSize(50, 50);
    auto *picture = new QLabel(accessory);
    // didSelectAnnotationView() finds the label by this name, so the two must stay the same.
    picture->setObjectName(QStringLiteral("calloutPicture"));
    picture->setGeometry(5, 5, 40, 40);
    picture->setScaledContents(true);
    view->setLeftCalloutAccessoryView(accessory);
    return view;
}

// Loads the site's picture only when its pin is selected, so that a map with many pins does not
// read a file for each.
void THViewControllerCritters::didSelectAnnotationView(THMapView *, THMapAnnotationView *view)
{
    QWidget *accessory = view ? view->leftCalloutAccessoryView() : nullptr;
    auto *label = accessory ? accessory->findChild<QLabel *>(QStringLiteral("calloutPicture")) : nullptr;
    auto *site = view && view->annotation() ? dynamic_cast<THDiveSite *>(view->annotation()->site()) : nullptr;
    if (!label || !site)
        return;
    // The picture is made at twice the label's width and scaled down by the label, which keeps it
    // sharp on dense screens. A label 40 wide gives a side of 80 and a corner radius of 40, which
    // is a full circle.
    const int side = 2 * label->width();
    const QString path = site->displayImageFullPath();
    if (path.isEmpty()) {
        const QImage none = QIcon(QStringLiteral(":/icons/no_image_available.svg")).pixmap(QSize(side, side)).toImage();
        label->setPixmap(QPixmap::fromImage(THImageUtils::roundCornersImage(none, side / 2, QSize(side, side))));
        return;
    }
    // An unreadable file leaves the callout without a picture.
    label->clear();
    // The picture can arrive after the callout has been destroyed; the guarded pointer is then
    // null and the image is dropped.
    QPointer<QLabel> target(label);
    // The request key names both the side and the path, the two things the thumbnail depends on,
    // so a picture made at another size is not taken for this one.
    THThumbnailLoader::shared().request(
        QStringLiteral("mapcallout|%1|%2").arg(side).arg(path), path,
        [side](const QString &file) { return THImageUtils::thumbnailForFile(file, QSize(side, side), side / 2); },
        label,
        [target](const QImage &image) {
            if (target && !image.isNull())
                target->setPixmap(QPixmap::fromImage(image));
        });
}

// ---- Critters list --------------------------------------------------------------------------------

QByteArray THViewControllerCritters::crittersListDocument(const QList<THManagedObject *> &critters)
{
    // A copy is sorted, so the caller's list keeps its order. The names are compared by character
    // code and not by the rules of a language: "Zebra" comes before "angelfish".
    QList<THManagedObject *> ordered = critters;
    std::stable_sort(ordered.begin(), ordered.end(), [](THManagedObject *a, THManagedObject *b) {
        return static_cast<THCritter *>(a)->displayName() < static_cast<THCritter *>(b)->displayName();
    });
    QByteArray document;
    QXmlStreamWriter xml(&document);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeDTD(QStringLiteral("<!DOCTYPE %1 SYSTEM \"%2\">")
                     .arg(QLatin1String(THCrittersList::rootElement), THCrittersList::doctypeSystemIdentifier));
    xml.writeStartElement(QLatin1String(THCrittersList::rootElement));
    xml.writeTextElement(QStringLiteral("schema"), QStringLiteral("1.0.0"));
    for (THManagedObject *critter : ordered) {
        xml.writeStartElement(QLatin1String(THCrittersList::critterElement));
        // The writer escapes markup characters such as < and & itself, but characters that XML
        // forbids have to be removed before it gets the text.
        xml.writeTextElement(QStringLiteral("name"), xmlSafe(critter->valueForKey(THCritterKeys::name).toString()));
        xml.writeTextElement(QStringLiteral("species"),
                             xmlSafe(critter->valueForKey(THCritterKeys::species).toString()));
        const QVariant size = critter->valueForKey(THCritterKeys::size);
        // asprintf writes a decimal point whatever the diver's locale is. A size of 12.5 becomes
        // 12.50, and an unset size becomes 0.00, so the element always holds a number.
        xml.writeTextElement(QStringLiteral("size"), QString::asprintf("%.2f", size.isNull() ? 0.0 : size.toDouble()));
        THManagedObject *category = critter->objectForKey(THCritterKeys::relationshipCritterToCritterCategory);
        // The element is written even for a critter without a category, and is then empty.
        xml.writeTextElement(
            QStringLiteral("category"),
            xmlSafe(category ? category->valueForKey(THCritterCategoryKeys::name).toString() : QString()));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return document;
}

bool THViewControllerCritters::writeSelectedCritters(const QString &path)
{
    const QList<THManagedObject *> selected = m_critters->selectedObjects();
    if (selected.isEmpty() || path.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // export leaves an earlier file at that path as it was.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written)
        written = file.write(crittersListDocument(selected)) >= 0;
    // commit() can fail even when every write went through, for example if the target cannot be
    // replaced, so its result decides whether the export is reported as complete.
    if (written)
        written = file.commit();
    else
        file.cancelWriting();
    if (!written) {
        THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("ErrorWritingXML")),
                                             THLocalized(QStringLiteral("ErrorWritingXMLMsg")).arg(file.errorString()));
        return false;
    }
    const int n = int(selected.size());
    THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("ExportComplete")),
                                           n == 1 ? THLocalized(QStringLiteral("CritterExportCompleteOne"))
                                                  : THLocalized(QStringLiteral("CritterExportComplete")).arg(n));
    return true;
}

void THViewControllerCritters::exportSelectedCritters()
{
    // Nothing selected: nothing to ask for.
    if (m_critters->selectedObjects().isEmpty())
        return;
    // The dialog is given the default folder from the settings. An empty path means that no file
    // was chosen, and the export ends without a message.
    const QString path = THUtilities::getTargetFilenameWithExtension(
        QStringLiteral("xml"), crittersSettings().stringValue(QStringLiteral("defaultSaveDirectory")));
    if (!path.isEmpty())
        writeSelectedCritters(path);
}
