/*
 * Runs the sites page: cards, a table with a three-column browser and a map, all beside one shared
 * edit panel. Two lists feed it: the array controller m_sites holds the filtered order and the
 * selection, while m_allSites holds the sites of the search alone and feeds the browser columns
 * and the map. A changed selection goes through selectionDidChange to reloadPanel, and a change in
 * the store comes in through managedObjectsChanged, which brings both lists and the views up to
 * date. Edits to sites made here stand between beginStep and endStep, so that each is one undo
 * step.
 */
#include "THViewControllerSites.h"

#include "THSiteCollectionView.h"
#include "THSitesTableModel.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "interchange/THSitesXMLExporter.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/THError.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THCompoundPredicate.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THConversionFunctions.h"
#include "util/THExifCache.h"
#include "util/THLocationUtils.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"
#include "views/catalogue/kit/THCatalogueChanges.h"
#include "views/catalogue/kit/THCatalogueDives.h"
#include "views/catalogue/kit/THCatalogueFiles.h"
#include "views/catalogue/kit/THCollectionView.h"
#include "views/catalogue/kit/THFieldBinder.h"
#include "views/catalogue/kit/THSuperCollectionView.h"

#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The same text serves twice: here as the settings key, and in loadView as the stored value that
// stands for the card mode.
const QString kModeSetting = QStringLiteral("THSiteViewCollection");
const QString kTableSort = QStringLiteral("sitesViewTableSort");

THSettings &settings()
{
    return THSettings::shared();
}

// Knows the first row of a browser column by its opening text, which must therefore match what
// allEntry writes.
bool isAllEntry(const QString &text)
{
    return text.startsWith(QLatin1String("All ("));
}

// The first row of a browser column, before translation: 3 countries give "All (3 Countries)", 1
// gives "All (1 Country)", and 0 takes the plural. Only the noun is translated; the opening stays
// fixed because isAllEntry looks for it.
QString allEntry(qsizetype count, const QString &one, const QString &many)
{
    return QStringLiteral("All (%1 %2)").arg(count).arg(THLocalized(count == 1 ? one : many));
}

// Empty when the list is not made yet or has no current row. The callers take empty as "no choice
// in this column".
QString currentText(const QListWidget *list)
{
    return list && list->currentItem() ? list->currentItem()->text() : QString();
}

}

THViewControllerSites::THViewControllerSites()
    : THCatalogueViewController(THDiveSite::entityName(), QStringLiteral("Site Management"),
                                QStringLiteral("New Dive Site")),
      m_sites(items())
{
    // The table kit is made here and not with the table, so later code may use m_tableKit without
    // a check. Only its model can still be missing, until makeTableMode has run.
    m_tableKit.emplace(m_sites, THSitesTableModel::columnKeys(), kTableSort);
}

THViewControllerSites::~THViewControllerSites()
{
    // Observing stops first, so that no change notice reaches a controller whose lists and panel
    // are already going. The windows close before the panel they may hold is deleted.
    stopObservingChanges();
    removeWindows();
    m_allSites.clear();
    m_tappedSite = nullptr;
    // The panel may hang in an attached window: it goes with this controller.
    delete m_editPanel;
}

// ---- View -------------------------------------------------------------------------------------

QWidget *THViewControllerSites::loadView()
{
    QWidget *root = makeCataloguePage(QStringLiteral("sitesSortButton"));
    // The three pages are added in the same order as the mode names given to readMode below:
    // cards, table, map.
    m_collection = makeCollection<THSiteCollectionView>(QStringLiteral("sitesCollection"), m_sites,
                                                        QStringLiteral("CollectionNoSites"));
    addModePage(m_collection);
    addModePage(makeTableMode());
    addModePage(makeMapMode());

    makeEditPanel();

    // The sort keys and the two directions share one handler. toggleSiteSorting passes the tag on
    // to chooseSort, which gives back both the key and the direction to use.
    makeSortMenu({{"Sort by Name", SortByName},
                  {"Sort by Country", SortByCountry},
                  {"Sort by Count", SortByCount},
                  {"Sort by Rating", SortByRating},
                  {nullptr, 0},
                  {"Sort ascending", SortAscending},
                  {"Sort descending", SortDescending}},
                 [this](int tag) { toggleSiteSorting(tag); },
                 {{"Add site", [this] { addSite(); }},
                  {"Inspect Selected", [this] { getInfo(); }},
                  {"Merge Selected Sites", [this] { mergeSelectedItems(); }},
                  {"Export Selected Sites...", [this] { exportSelectedSites(); }}});

    connect(m_sites, &THArrayController::selectionChanged, this, &THViewControllerSites::selectionDidChange);
    observeChanges();

    // Any other value stored is the map's.
    readMode(
        kModeSetting,
        {QStringLiteral("THSiteViewCollection"), QStringLiteral("THSiteViewTable"), QStringLiteral("THSiteViewMap")},
        MapMode);
    showModePage();
    toggleSiteSorting();
    loadAllSitesWithPredicate(nullptr);
    // Called once by hand to give the altitude its unit text and to fill the panel, as no change
    // of the preference has happened yet.
    unitPreferencesDidChange();
    updateBottomLabelLater();
    return root;
}

QWidget *THViewControllerSites::makeTableMode()
{
    QWidget *table = m_tableKit->make<THSitesTableModel>(QStringLiteral("sitesTable"), this, [this] { getInfo(); });
    QList<QListWidget *> columns;
    QWidget *page = THCatalogueKit::makeBrowserPage(
        QStringLiteral("sitesBrowser"),
        {QStringLiteral("browserCountries"), QStringLiteral("browserLocations"), QStringLiteral("browserSites")}, table,
        1, &columns);
    // Each column reports its own row and -2 for the other two. Row 3 of the locations becomes
    // browserWasClicked(-2, 3, -2). Qt gives -1 when a list loses its current row, which is why
    // "leave as it is" needs another number.
    for (int column = 0; column < 3; ++column) {
        m_browserColumns[column] = columns.at(column);
        connect(m_browserColumns[column], &QListWidget::currentRowChanged, this, [this, column](int row) {
            browserWasClicked(column == 0 ? row : -2, column == 1 ? row : -2, column == 2 ? row : -2);
        });
    }
    return page;
}

QWidget *THViewControllerSites::makeMapMode()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("sitesMapView"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    m_mapView = new THMapView;
    m_mapView->setObjectName(QStringLiteral("sitesMap"));
    // This controller is the delegate of the panel's map as well; the callbacks tell the two maps
    // apart by comparing the pointer they are given.
    m_mapView->setDelegate(this);
    layout->addWidget(m_mapView, 1);
    return page;
}

// Builds the single panel that both the cards and the floating window show. Plain text fields are
// tied to their keys by the binder. Altitude, position and the location search are wired by hand,
// since they need converting, are read-only or start a lookup. reloadPanel fills those by hand as
// well, so a new field outside the binder needs a line there.
void THViewControllerSites::makeEditPanel()
{
    m_editPanel = THCatalogueKit::makePanel(QStringLiteral("siteEditPanel"), {600, 520}, true);
    auto *outer = new QVBoxLayout(m_editPanel);
    auto *top = new QHBoxLayout;
    outer->addLayout(top, 3);
    auto *form = new QFormLayout;
    top->addLayout(form, 3);
    // The binder gets functions and not a list, so it can ask for the selection and the context of
    // the moment; the selection changes many times while the panel lives.
    m_binder = new THFieldBinder([this] { return m_sites->selectedObjects(); },
                                 [this] { return managedObjectContext(); }, this);
    // The key is both the object name of the field and what it is bound to.
    auto line = [this](const QString &key) {
        auto *edit = new QLineEdit;
        edit->setObjectName(key);
        m_binder->bind(edit, key);
        return edit;
    };
    form->addRow(THLocalized(QStringLiteral("Site")), line(THDiveSiteKeys::name));
    form->addRow(THLocalized(QStringLiteral("Location")), line(THDiveSiteKeys::location));
    form->addRow(THLocalized(QStringLiteral("Country")), line(THDiveSiteKeys::country));
    form->addRow(THLocalized(QStringLiteral("Body of Water")), line(THDiveSiteKeys::bodyOfWater));
    form->addRow(THLocalized(QStringLiteral("Water Type")), line(THDiveSiteKeys::waterType));
    form->addRow(THLocalized(QStringLiteral("Difficulty")), line(THDiveSiteKeys::difficulty));
    auto *altitudeRow = new QHBoxLayout;
    m_altitude = new QDoubleSpinBox;
    m_altitude->setObjectName(QStringLiteral("altitude"));
    // The limits apply to the number as shown, in whichever unit is set, not to a stored value.
    m_altitude->setRange(-500, 30000);
    m_altitude->setDecimals(0);
    m_altitude->setKeyboardTracking(false);
    m_altitudeUnits = new QLabel;
    altitudeRow->addWidget(m_altitude, 1);
    altitudeRow->addWidget(m_altitudeUnits);
    form->addRow(THLocalized(QStringLiteral("Altitude")), altitudeRow);
    // editingFinished also comes when the field merely loses the focus, so this handler must find
    // out for itself whether anything was changed.
    connect(m_altitude, &QDoubleSpinBox::editingFinished, this, [this] {
        const QList<THManagedObject *> sites = selectedItems();
        if (m_loadingPanel || sites.isEmpty())
            return;
        auto *first = static_cast<THDiveSite *>(sites.first());
        // The field has no decimals, so a site at 12.3 shows 12. The difference of 0.3 is below
        // 0.5 and counts as untouched; without this test, leaving the field would round the
        // altitude and add an undo step. Typing 13 differs by 0.7 and is stored. Only the first
        // site is compared, but a new value goes to every selected site.
        if (qAbs(first->displayAltitude() - m_altitude->value()) < 0.5)
            return;
        beginStep(THLocalized(QStringLiteral("Altitude")));
        for (THManagedObject *site : sites)
            static_cast<THDiveSite *>(site)->setDisplayAltitude(m_altitude->value());
        endStep();
    });
    // Both fields only display. A position comes from the search below, from dragging the pin or
    // from a picture.
    auto *position = new QHBoxLayout;
    m_latitude = new QLineEdit;
    m_latitude->setObjectName(QStringLiteral("gpsLat"));
    m_latitude->setReadOnly(true);
    m_longitude = new QLineEdit;
    m_longitude->setObjectName(QStringLiteral("gpsLon"));
    m_longitude->setReadOnly(true);
    position->addWidget(m_latitude);
    position->addWidget(m_longitude);
    form->addRow(THLocalized(QStringLiteral("Position")), position);
    m_findField = new QLineEdit;
    m_findField->setObjectName(QStringLiteral("siteFindLocation"));
    m_findField->setPlaceholderText(THLocalized(QStringLiteral("SiteFindLocationPlaceholder")));
    connect(m_findField, &QLineEdit::returnPressed, this, [this] { findLocation(m_findField->text()); });
    form->addRow(THLocalized(QStringLiteral("Find")), m_findField);
    m_findMessage = new QLabel;
    m_findMessage->setObjectName(QStringLiteral("siteFindLocationMessage"));
    m_findMessage->setWordWrap(true);
    m_findMessage->hide();
    // A message from a failed search goes as soon as the text is edited. textEdited comes only
    // from the user's typing, not from setText in code.
    connect(m_findField, &QLineEdit::textEdited, m_findMessage, &QWidget::hide);
    form->addRow(QString(), m_findMessage);
    auto *notes = new QPlainTextEdit;
    notes->setObjectName(QStringLiteral("notes"));
    notes->setMaximumHeight(70);
    m_binder->bind(notes, THDiveSiteKeys::notes);
    form->addRow(THLocalized(QStringLiteral("Notes")), notes);
    auto *buttons = new QHBoxLayout;
    auto *dives = new QPushButton(THLocalized(QStringLiteral("View Dives")));
    connect(dives, &QPushButton::clicked, this, &THViewControllerSites::viewDivesHere);
    auto *fromPicture = new QPushButton(THLocalized(QStringLiteral("Position from Picture")));
    connect(fromPicture, &QPushButton::clicked, this, &THViewControllerSites::checkImageForCoordinates);
    buttons->addWidget(dives);
    buttons->addWidget(fromPicture);
    form->addRow(QString(), buttons);

    auto *right = new QVBoxLayout;
    top->addLayout(right, 2);
    // The well works on this controller's selection, and as its delegate the controller answers a
    // double click in imageViewDoubleClicked.
    m_well = new THImageViewSite(this);
    m_well->setObjectName(QStringLiteral("siteWell"));
    m_well->setDelegate(this);
    m_well->setMinimumSize(200, 140);
    right->addWidget(m_well, 1);
    m_inspectorMap = new THMapView;
    m_inspectorMap->setObjectName(QStringLiteral("siteInspectorMap"));
    m_inspectorMap->setMinimumSize(200, 140);
    m_inspectorMap->setDelegate(this);
    right->addWidget(m_inspectorMap, 1);

    // The photo browser is a controller with a view of its own; the placeholder keeps its place
    // and least height in the layout, and the view is attached to it below.
    m_imageBrowserPlaceholder = new QWidget;
    m_imageBrowserPlaceholder->setMinimumHeight(130);
    outer->addWidget(m_imageBrowserPlaceholder, 2);
    m_photoBrowser = std::make_unique<THViewControllerPhotoBrowser>();
    m_photoBrowser->setDelegate(this);
    m_photoBrowser->setEnableDragging(false);
    m_photoBrowser->setCellSize(QSize(140, 114));
    addEdgeConstraintsTo(m_imageBrowserPlaceholder, m_photoBrowser->view());
    // Run once at the end, when every widget it touches exists. With nothing selected it leaves
    // the altitude and search fields disabled.
    reloadPanel();
}

// ---- Modes and sorting --------------------------------------------------------------------------

void THViewControllerSites::switchView(int segment)
{
    // The panel is handed over only while no floating window holds it. When the mode does not
    // change there is nothing more to do, and the selection stays.
    if (!changeMode(segment, m_floatingPanel.window() ? nullptr : m_editPanel))
        return;
    // A new mode starts without a selection. selectionDidChange then finds it empty and closes the
    // windows that show the panel.
    m_sites->setSelectionIndexes({});
    toggleSiteSorting();
    // finaliseAddingSite refills the browser only in table mode, so its columns may be behind when
    // the table is shown again.
    if (m_mode == TableMode)
        reloadFirstColumn();
    if (m_mode == MapMode)
        loadMap();
    updateBottomLabel();
}

// Puts the sites in order for the current mode. The table keeps an order of its own under its own
// setting, and while a usable one is stored the tag is not looked at. Otherwise the tag, together
// with the stored choice of the cards and the map, gives the order.
void THViewControllerSites::toggleSiteSorting(int tag)
{
    if (m_mode == TableMode) {
        // The table's own order as stored ("key asc|desc" lines only).
        const QList<THSortDescriptor> sort = m_tableKit->storedSort(true);
        if (!sort.isEmpty()) {
            m_tableKit->showSort(sort);
            return;
        }
        // Nothing usable stored: the table starts in the order of the other modes.
        m_tableKit->clearSortMark();
    }
    // The tag may name a key or a direction, so both are asked for together; the part the tag does
    // not name has to come from the stored setting.
    const auto [key, ascending] = THCatalogueKit::chooseSort(
        tag, QStringLiteral("siteSort"),
        {QStringLiteral("Name"), QStringLiteral("Country"), QStringLiteral("Count"), QStringLiteral("Rating")});
    QList<THSortDescriptor> sort;
    switch (key) {
    case SortByName:
        sort = {THSortDescriptor(THDiveSiteKeys::name, ascending)};
        break;
    // Many sites share a country, so the name settles the order among them; both follow the chosen
    // direction.
    case SortByCountry:
        sort = {THSortDescriptor(THDiveSiteKeys::country, ascending),
                THSortDescriptor(THDiveSiteKeys::name, ascending)};
        break;
    case SortByCount:
        sort = {THSortDescriptor(THDiveSiteKeys::diveCount, ascending)};
        break;
    case SortByRating:
        sort = {THSortDescriptor(THDiveSiteKeys::averageRating, ascending)};
        break;
    // A key that is none of the four leaves the list empty, and m_sites then gets no sort
    // descriptors.
    default:
        break;
    }
    m_sites->setSortDescriptors(sort);
    if (m_mode == MapMode)
        loadMap();
}

// ---- Filters and browser --------------------------------------------------------------------------

void THViewControllerSites::loadAllSitesWithPredicate(const THPredicatePtr &predicate)
{
    // Refills the list read by the browser and the map. It is kept apart from m_sites because the
    // browser's choices narrow m_sites, and the browser could not offer the other countries if it
    // read the narrowed list. Clearing comes before the context check, so without a store the list
    // is empty and not stale. The predicate is tested on each fetched site; null takes them all.
    m_allSites.clear();
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    THFetchRequest request(THDiveSite::entityName());
    for (THManagedObject *object : context->executeFetchRequest(request))
        if (auto *site = dynamic_cast<THDiveSite *>(object);
            site && (!predicate || predicate->evaluateWithObject(site)))
            m_allSites << site;
}

void THViewControllerSites::applyFilter(const THPredicatePtr &predicate)
{
    // Called for its effect and needed first: loadView fills m_allSites without a predicate, so a
    // page built later would undo the search set below.
    view();
    // Kept for later: browserWasClicked joins it to the browser's choices, and
    // managedObjectsChanged fetches again with it.
    m_searchPredicate = predicate;
    loadAllSitesWithPredicate(predicate);
    m_sites->setFilterPredicate(predicate);
    reloadFirstColumn();
    updateBottomLabel();
    loadMap();
}

// The distinct texts under one key among the sites of the search, sorted. An empty country or
// location, or the "All (" row, does not narrow. With two sites in Egypt/Dahab and one in
// Malta/Gozo, asking for locations in "Egypt" gives just "Dahab", once.
QStringList THViewControllerSites::sortedValuesForKey(const QString &key, const QString &country,
                                                      const QString &location) const
{
    const bool byCountry = !country.isEmpty() && !isAllEntry(country);
    const bool byLocation = !location.isEmpty() && !isAllEntry(location);
    QSet<QString> seen;
    QStringList values;
    for (THDiveSite *site : m_allSites) {
        if (byCountry && site->valueForKey(THDiveSiteKeys::country).toString() != country)
            continue;
        if (byLocation && site->valueForKey(THDiveSiteKeys::location).toString() != location)
            continue;
        const QVariant value = site->valueForKey(key);
        // A site without a value adds no row; an empty text that is stored does count as a value.
        if (!value.isValid() || value.isNull())
            continue;
        const QString text = value.toString();
        // The set is there to find repeats quickly and the list to hold the result, as a QSet has
        // no order to sort.
        if (!seen.contains(text)) {
            seen.insert(text);
            values << text;
        }
    }
    // Plain case-sensitive order (Unicode code units), as the browser lists them.
    std::sort(values.begin(), values.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseSensitive) < 0; });
    return values;
}

// The count in the first row is that of the distinct countries, not of the sites. Nothing narrows
// this column, as it is the first.
QStringList THViewControllerSites::countries() const
{
    const QStringList values = sortedValuesForKey(THDiveSiteKeys::country, QString(), QString());
    return QStringList{allEntry(values.size(), QStringLiteral("Country"), QStringLiteral("Countries"))} + values;
}

// Narrowed by the current choice of the country column, so that column must be filled and its
// choice set before this is called.
QStringList THViewControllerSites::locations() const
{
    const QStringList values =
        sortedValuesForKey(THDiveSiteKeys::location, currentText(m_browserColumns[0]), QString());
    return QStringList{allEntry(values.size(), QStringLiteral("Location"), QStringLiteral("Locations"))} + values;
}

// Narrowed by the choices of both columns before it, which must be up to date by then.
QStringList THViewControllerSites::sites() const
{
    const QStringList values =
        sortedValuesForKey(THDiveSiteKeys::name, currentText(m_browserColumns[0]), currentText(m_browserColumns[1]));
    return QStringList{allEntry(values.size(), QStringLiteral("Site"), QStringLiteral("Sites"))} + values;
}

// Despite its name it refills all three columns, and it sets again each choice that is still on
// offer. It does not touch the filter of m_sites.
void THViewControllerSites::reloadFirstColumn()
{
    // The columns exist only once makeTableMode has run.
    if (!m_browserColumns[0])
        return;
    // The choices stay where they still exist.
    QString chosen[3];
    for (int c = 0; c < 3; ++c)
        chosen[c] = currentText(m_browserColumns[c]);
    // Clearing a list and setting its current item both emit currentRowChanged. Unblocked, that
    // would call browserWasClicked and set a filter from columns only half filled.
    const QSignalBlocker a(m_browserColumns[0]), b(m_browserColumns[1]), c(m_browserColumns[2]);
    auto refill = [&](int column, const QStringList &entries) {
        QListWidget *list = m_browserColumns[column];
        list->clear();
        list->addItems(entries);
        const auto again = list->findItems(chosen[column], Qt::MatchExactly);
        // The "All (" row is not restored, since its text changes with the count. A column left
        // without a current row means the same: no narrowing.
        if (!chosen[column].isEmpty() && !isAllEntry(chosen[column]) && !again.isEmpty())
            list->setCurrentItem(again.first());
    };
    // The order matters: locations() reads the choice just restored in the first column, and
    // sites() reads those of the first two.
    refill(0, countries());
    refill(1, locations());
    refill(2, sites());
}

// Takes a choice in one browser column, refills the columns to its right and then builds the
// filter of m_sites anew from the search and all three choices.
void THViewControllerSites::browserWasClicked(int countryRow, int locationRow, int siteRow)
{
    // A row of -2 leaves that column's choice as it is; a new choice refills the columns after it.
    if (countryRow != -2 && m_browserColumns[0]) {
        // setCurrentRow and the refilling would otherwise call this method again from inside
        // itself.
        const QSignalBlocker a(m_browserColumns[0]), b(m_browserColumns[1]), c(m_browserColumns[2]);
        m_browserColumns[0]->setCurrentRow(countryRow);
        // The locations are cleared before sites() is called, which reads that column's choice.
        // After picking "Egypt" the old location is gone, so every site of Egypt is listed and not
        // just those of the former location.
        m_browserColumns[1]->clear();
        m_browserColumns[1]->addItems(locations());
        m_browserColumns[2]->clear();
        m_browserColumns[2]->addItems(sites());
    }
    // The country column is neither blocked nor refilled, as a choice of location does not change
    // what it offers.
    if (locationRow != -2 && m_browserColumns[1]) {
        const QSignalBlocker b(m_browserColumns[1]), c(m_browserColumns[2]);
        m_browserColumns[1]->setCurrentRow(locationRow);
        m_browserColumns[2]->clear();
        m_browserColumns[2]->addItems(sites());
    }
    if (siteRow != -2 && m_browserColumns[2]) {
        const QSignalBlocker c(m_browserColumns[2]);
        m_browserColumns[2]->setCurrentRow(siteRow);
    }
    // Each real choice adds one term. With no search, "Egypt" chosen, "All (3 Locations)" current
    // and no site chosen, the only term is country = "Egypt".
    QList<THPredicatePtr> terms;
    if (m_searchPredicate)
        terms << m_searchPredicate;
    const QString keys[3] = {THDiveSiteKeys::country, THDiveSiteKeys::location, THDiveSiteKeys::name};
    for (int column = 0; column < 3; ++column) {
        const QString text = currentText(m_browserColumns[column]);
        if (!text.isEmpty() && !isAllEntry(text))
            terms << THPredicate::predicateWithFormat(QStringLiteral("%K = %@"), {keys[column], text});
    }
    // No terms means no filter at all, a single term is used as it is, and several must all hold.
    m_sites->setFilterPredicate(terms.isEmpty() ? nullptr
                                : terms.size() == 1
                                    ? terms.first()
                                    : THPredicatePtr(THCompoundPredicate::andPredicateWithSubpredicates(terms)));
    updateBottomLabel();
}

// ---- Sites ---------------------------------------------------------------------------------------

QList<THManagedObject *> THViewControllerSites::selectedItems() const
{
    return m_sites->selectedObjects();
}

void THViewControllerSites::addSite()
{
    // The new site need not match the filter, and a site filtered out is not among the arranged
    // objects; so the filter goes. Open panels close because they belong to the former selection.
    const auto prepare = [this] {
        m_sites->setFilterPredicate(nullptr);
        removeWindows();
    };
    if (!insertSelected(m_sites, THLocalized(QStringLiteral("New Dive Site")), prepare))
        return;
    // The lists are read again only after the current event has been dealt with. The guarded
    // pointer covers a controller that goes before then.
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerSites>(this)] {
        if (self)
            self->finaliseAddingSite();
    });
}

void THViewControllerSites::finaliseAddingSite()
{
    // Fetched without a predicate, to match the filter that addSite has just taken off.
    loadAllSitesWithPredicate(nullptr);
    if (m_mode == TableMode)
        reloadFirstColumn();
    updateBottomLabel();
}

void THViewControllerSites::deleteSelectedItems()
{
    // In card mode this command does nothing.
    if (m_mode == CollectionMode)
        return;
    const QList<THManagedObject *> sites = selectedItems();
    THManagedObjectContext *context = managedObjectContext();
    // The question comes last, so the diver is asked only when there is something to delete and a
    // store to delete it from.
    if (sites.isEmpty() || !context || !THUtilities::confirmDelete())
        return;
    removeWindows();
    // Deleted all or none: a deletion the store refuses (what it needs could not be read) gives
    // the step up, and the diver is told why.
    const QList<THDiveSite *> shown = m_allSites;
    // Kept with the list above, because the loop may clear it and a refused deletion has to bring
    // it back.
    THDiveSite *const tapped = m_tappedSite;
    beginStep(THLocalized(QStringLiteral("Delete")));
    for (THManagedObject *site : sites) {
        // The site leaves the lists before it is deleted, so that the browser, the map and the
        // callout's button hold no pointer to a deleted object.
        m_allSites.removeAll(static_cast<THDiveSite *>(site));
        if (m_tappedSite == site)
            m_tappedSite = nullptr;
        context->deleteObject(site);
        // One refusal gives up the whole step, the sites already deleted in it included, so the
        // rest need not be tried. endStep then returns false.
        if (abandonStepIfRefused())
            break;
    }
    // A failed save is shown to the diver (the window's save reports it); without a window it is
    // logged, and the deletions stay pending for the next save.
    if (!endStep()) {
        // Nothing was deleted: the browser and the map show every site again.
        m_allSites = shown;
        m_tappedSite = tapped;
    } else if (windowController()) {
        windowController()->saveAction();
    } else if (THError error; !context->save(&error)) {
        THLog(QStringLiteral("Save Failed: %1").arg(error.toString()));
    }
    // The browser is refilled once the current event is over, from m_allSites as the branches
    // above left it.
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerSites>(this)] {
        if (self)
            self->reloadFirstColumn();
    });
}

// Moves the dives of the selected sites to one of them and deletes the others. The remaining site
// keeps its own name, place and other values; nothing but the dives is taken over from the others.
void THViewControllerSites::mergeSelectedItems()
{
    // Which site remains depends on the order of the rows, so merging is offered only where the
    // rows are seen.
    if (m_mode != TableMode)
        return;
    QList<THManagedObject *> selected = selectedItems();
    if (selected.size() < 2)
        return;
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // The selection need not come in the order of the rows, so it is sorted by row first. With
    // rows 5, 2 and 9 selected, the site of row 2 remains and takes the dives of rows 5 and 9.
    std::sort(selected.begin(), selected.end(), [this](THManagedObject *a, THManagedObject *b) {
        return m_sites->indexOfArrangedObject(a) < m_sites->indexOfArrangedObject(b);
    });
    THManagedObject *target = selected.takeFirst();
    removeWindows();
    const QList<THDiveSite *> shown = m_allSites;
    THDiveSite *const tapped = m_tappedSite;
    beginStep(THLocalized(QStringLiteral("Merge Sites")));
    for (THManagedObject *site : selected) {
        // The dives go to the target before their site is deleted, so they already belong to it
        // when the old site goes.
        for (THDive *dive : static_cast<THDiveSite *>(site)->dives())
            dive->setObjectForKey(THDiveKeys::relationshipDiveSite, target);
        m_allSites.removeAll(static_cast<THDiveSite *>(site));
        if (m_tappedSite == site)
            m_tappedSite = nullptr;
        context->deleteObject(site);
        // As in deleteSelectedItems, a refusal ends the loop and endStep reports it; the saved
        // list and tapped site are then put back.
        if (abandonStepIfRefused())
            break;
    }
    if (!endStep()) {
        // Nothing was merged: every site is there again.
        m_allSites = shown;
        m_tappedSite = tapped;
        return;
    }
    // The other selected sites are gone, so the selection is set to the one that took their dives.
    m_sites->setSelectedObjects({target});
}

// ---- Export ---------------------------------------------------------------------------------------

void THViewControllerSites::exportSelectedSites()
{
    const QList<THManagedObject *> selected = selectedItems();
    if (selected.isEmpty())
        return;
    const QString path = THUtilities::getTargetFilenameWithExtension(
        QStringLiteral("xml"), settings().stringValue(QStringLiteral("defaultSaveDirectory")));
    // An empty path means that no file was chosen, and the export ends without a message.
    if (path.isEmpty())
        return;
    exportSitesToPath(selected, path);
}

// Writes the sites to a path already known, apart from the asking. Objects that are not sites are
// passed over. False means that nothing was written because there was no site, or that writing
// failed, in which case the alert has already been shown.
bool THViewControllerSites::exportSitesToPath(const QList<THManagedObject *> &objects, const QString &path)
{
    QList<THDiveSite *> sites;
    for (THManagedObject *object : objects)
        if (auto *site = dynamic_cast<THDiveSite *>(object))
            sites << site;
    if (sites.isEmpty())
        return false;
    THLog(QStringLiteral("[Sites] Exporting %1 sites to %2.").arg(sites.size()).arg(path));
    QString error;
    // The file takes its order from sortedSites, not from the selection.
    if (!THSitesXMLExporter::writeSites(THSitesXMLExporter::sortedSites(sites), path, &error)) {
        THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("ErrorWritingXML")),
                                             THLocalized(QStringLiteral("ErrorWritingXMLMsg")).arg(error));
        return false;
    }
    const QString body = sites.size() == 1 ? THLocalized(QStringLiteral("SiteExportCompleteOne"))
                                           : THLocalized(QStringLiteral("SiteExportComplete")).arg(sites.size());
    THUtilities::postNotificationWithTitle(THLocalized(QStringLiteral("ExportComplete")), body);
    return true;
}

// ---- Dive list ------------------------------------------------------------------------------------

void THViewControllerSites::showDives(const THPredicatePtr &predicate, int count, const QString &name)
{
    // arg fills the lowest-numbered place marker first, so the count takes it and the name the
    // next. With the name put in last, a percent sign in it cannot be mistaken for a marker.
    const QString text = count == 1 ? THLocalized(QStringLiteral("OneDiveMadeWithSite")).arg(name)
                                    : THLocalized(QStringLiteral("DivesMadeWithSite")).arg(count).arg(name);
    // The panels close before the main window turns to the dives.
    removeWindows();
    THCatalogueDives::showDives(windowController(), predicate, text);
}

void THViewControllerSites::viewDivesFromSite(THDiveSite *site)
{
    if (!site)
        return;
    // Dives of every site with the same country, location and name.
    const THPredicatePtr predicate = THPredicate::predicateWithFormat(
        QStringLiteral("(%K.%K = %@) AND (%K.%K = %@) AND (%K.%K = %@)"),
        {THDiveKeys::relationshipDiveSite, THDiveSiteKeys::country, site->valueForKey(THDiveSiteKeys::country),
         THDiveKeys::relationshipDiveSite, THDiveSiteKeys::location, site->valueForKey(THDiveSiteKeys::location),
         THDiveKeys::relationshipDiveSite, THDiveSiteKeys::name, site->valueForKey(THDiveSiteKeys::name)});
    showDives(predicate, site->diveCount(), site->valueForKey(THDiveSiteKeys::name).toString());
}

void THViewControllerSites::viewDivesHere()
{
    // With several sites selected, only the first one's dives are shown.
    const QList<THManagedObject *> selected = selectedItems();
    if (!selected.isEmpty())
        viewDivesFromSite(static_cast<THDiveSite *>(selected.first()));
}

void THViewControllerSites::viewDivesFromMap(const QString &uuid)
{
    // Searches the sites of the current search only; a uuid outside it does nothing. Unlike
    // viewDivesFromSite, the predicate goes by uuid, so another site of the same name and place is
    // left out.
    for (THDiveSite *site : m_allSites)
        if (site->valueForKey(THDiveSiteKeys::uuid).toString() == uuid) {
            showDives(THPredicate::predicateWithFormat(QStringLiteral("(%K.%K = %@)"),
                                                       {THDiveKeys::relationshipDiveSite, THDiveSiteKeys::uuid, uuid}),
                      site->diveCount(), site->valueForKey(THDiveSiteKeys::name).toString());
            return;
        }
}

void THViewControllerSites::loadDivesForSite()
{
    // The site was set when its pin was chosen on the map. It is a plain pointer, which is why
    // deleting, merging and store changes clear it once the site has gone.
    if (!m_tappedSite)
        return;
    showDives(THPredicate::predicateWithFormat(QStringLiteral("(%K.%K = %@)"),
                                               {THDiveKeys::relationshipDiveSite, THDiveSiteKeys::uuid,
                                                m_tappedSite->valueForKey(THDiveSiteKeys::uuid)}),
              m_tappedSite->diveCount(), m_tappedSite->valueForKey(THDiveSiteKeys::name).toString());
}

// ---- Positions --------------------------------------------------------------------------------------

void THViewControllerSites::checkImageForCoordinates()
{
    // Goes to the first selected site that has a picture and stops there, whether or not that
    // picture holds a position. If A has no picture while B and C have one, only B can change.
    for (THManagedObject *object : selectedItems()) {
        auto *site = static_cast<THDiveSite *>(object);
        const QString path = site->imageFullPath();
        if (path.isEmpty())
            continue;
        const std::optional<QVariantMap> gps = THExifCache(path).gps();
        if (!gps)
            return;
        // Latitude and longitude are set in one step, so that a single undo takes back both.
        beginStep(THLocalized(QStringLiteral("Position from Picture")));
        site->setValueForKey(THDiveSiteKeys::gpsLat, gps->value(QStringLiteral("latitude")).toDouble());
        site->setValueForKey(THDiveSiteKeys::gpsLon, gps->value(QStringLiteral("longitude")).toDouble());
        endStep();
        refreshInspectorMapWithSite(site);
        return;
    }
}

// ---- Panels -------------------------------------------------------------------------------------------

QWidget *THViewControllerSites::editPanelSitesView()
{
    // Makes sure that the page, and with it the panel, has been built before the panel is given
    // out.
    view();
    // selectionDidChange leaves the photos alone while the panel is hidden, so they are brought up
    // to date here, just before it is shown.
    if (m_photoBrowser)
        m_photoBrowser->setImages(imagesForCurrentView());
    return m_editPanel;
}

void THViewControllerSites::removeCurrentPanel()
{
    m_floatingPanel.remove();
}

void THViewControllerSites::removeWindows()
{
    // The panel can be open in two ways: attached to a card, or in the floating window that
    // getInfo opens for the table. Both are closed here.
    if (m_collection)
        m_collection->removeAttachedWindows();
    removeCurrentPanel();
}

void THViewControllerSites::getInfo()
{
    if (m_mode == MapMode)
        return;
    // Cards show the panel attached to themselves, so the collection opens it; the table uses the
    // floating window below. The map has returned already, as it shows no panel.
    if (m_mode == CollectionMode) {
        if (m_collection)
            m_collection->showSelectedEditPanel();
        return;
    }
    m_floatingPanel.show(view()->window(), m_editPanel);
    m_photoBrowser->setImages(imagesForCurrentView());
}

QList<THDiveImage *> THViewControllerSites::imagesForCurrentView() const
{
    QList<THDiveImage *> images;
    // A photo may belong to more than one of the selected sites. It is listed once, at the place
    // where it first comes up.
    QSet<THDiveImage *> seen;
    for (THManagedObject *site : selectedItems())
        for (THDiveImage *image : static_cast<THDiveSite *>(site)->images())
            if (!seen.contains(image)) {
                seen.insert(image);
                images << image;
            }
    return images;
}

// Fills the panel from the selection. The fields set by hand show the first selected site, and
// with none selected they are blank or disabled. It runs after every selection or store change, so
// it must not itself change a site.
void THViewControllerSites::reloadPanel()
{
    if (!m_editPanel)
        return;
    // While this is set, the altitude handler stores nothing, so filling the field is not taken
    // for an edit by the diver.
    m_loadingPanel = true;
    m_binder->reload();
    const QList<THManagedObject *> selected = selectedItems();
    auto *site = selected.isEmpty() ? nullptr : static_cast<THDiveSite *>(selected.first());
    m_altitude->setEnabled(site);
    m_findField->setEnabled(site);
    {
        const QSignalBlocker block(m_altitude);
        m_altitude->setValue(site ? site->displayAltitude() : 0);
    }
    m_latitude->setText(site ? site->displayLatitude() : QString());
    m_longitude->setText(site ? site->displayLongitude() : QString());
    // An empty path leaves the well without a picture.
    m_well->setImageFromFile(site && site->hasImage() ? site->imageFullPath() : QString());
    // For a site without a position this starts a lookup of its country and location, whose answer
    // arrives later and is used only if the site is still the one shown.
    refreshInspectorMapWithSite(site);
    m_loadingPanel = false;
}

void THViewControllerSites::selectionDidChange()
{
    reloadPanel();
    // Photos are gathered from all selected sites, so this is done only while the panel can be
    // seen; editPanelSitesView and getInfo make up for it on opening.
    if (m_photoBrowser && (m_floatingPanel.window() || (m_editPanel && m_editPanel->isVisible())))
        m_photoBrowser->setImages(imagesForCurrentView());
    // Without a site the panel has nothing to show, so its windows close.
    if (selectedItems().isEmpty())
        removeWindows();
}

void THViewControllerSites::refreshThumbnailForObjectWithId(const QString &uuid)
{
    if (m_collection)
        m_collection->refreshCardImage(uuid);
}

bool THViewControllerSites::imageViewDoubleClicked(THImageView *)
{
    // The picture is found through the selection, not through the view that was double-clicked,
    // hence the unnamed parameter.
    return THCatalogueFiles::openPictureOfOnly(
        selectedItems(), [](THManagedObject *site) { return static_cast<THDiveSite *>(site)->imageFullPath(); },
        THUtilities::siteImageFolder(), fileOpener);
}

// ---- Labels and changes -------------------------------------------------------------------------------

void THViewControllerSites::updateBottomLabel()
{
    // The map counts the sites with a position, the other modes the sites that pass the filter. Of
    // 40 sites with 25 positions, the map shows 25 and the cards 40.
    THCatalogueKit::showCount(this, m_mode == MapMode ? int(m_mapPins.size()) : m_sites->count(),
                              QStringLiteral("SiteStatsOne"), QStringLiteral("SiteStats"));
}

void THViewControllerSites::unitPreferencesDidChange()
{
    // Altitude is shown in the same unit as depth, so it borrows the depth texts; 0 stands for
    // metric.
    if (m_altitudeUnits)
        m_altitudeUnits->setText(THLocalized(THConversionFunctions::currentUnits() == 0
                                                 ? QStringLiteral("DepthMetric")
                                                 : QStringLiteral("DepthImperial")));
    // The altitude in the field is a converted figure and must be read again, as must the cards
    // and the table.
    reloadPanel();
    if (m_collection)
        m_collection->viewport()->update();
    if (m_tableKit->model())
        m_tableKit->model()->refresh();
}

// Brings the page in line with a change in the store, wherever it was made. The lists are put
// right first, because the browser, the map and the panel read them afterwards.
void THViewControllerSites::managedObjectsChanged(const QVariantMap &userInfo)
{
    const bool label = THCatalogueChanges::insertsOrDeletes(userInfo, {THDiveSite::entityName()});
    bool sitesChanged = false, divesChanged = false;
    // The entity name in the object's id is enough here, so the changed objects themselves are not
    // looked up.
    for (const QVariant &id : userInfo.value(QStringLiteral("updated")).toList()) {
        const QString entity = id.value<THManagedObjectID>().entityName();
        sitesChanged |= entity == THDiveSite::entityName();
        divesChanged |= entity == THDive::entityName();
    }
    if (label) {
        // Deleted sites leave the lists the browser and the map read.
        loadAllSitesWithPredicate(m_searchPredicate);
        // contains compares pointers only, so a site already deleted is not touched. A site that
        // has dropped out of the search is let go as well.
        if (m_tappedSite && !m_allSites.contains(m_tappedSite))
            m_tappedSite = nullptr;
    }
    if (sitesChanged || divesChanged || label) {
        // Ratings, counts and names feed the order and the cards.
        m_sites->rearrangeObjects();
        if (m_collection)
            m_collection->viewport()->update();
        if (m_tableKit->model())
            m_tableKit->model()->refresh();
    }
    // The columns list texts held by the sites themselves, so a change to dives alone does not
    // refill them.
    if (sitesChanged || label)
        reloadFirstColumn();
    if (m_mode == MapMode && (sitesChanged || label))
        loadMap();
    // Run for every change, whatever the entity, so that an undo or an edit made elsewhere shows
    // in the panel too.
    reloadPanel();
    if (label)
        updateBottomLabelLater();
}
