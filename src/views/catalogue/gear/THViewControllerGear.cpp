/*
 * Runs the gear management view, which shows gear either as cards beside the groups or as a table
 * with manufacturer and type browsers. The gear controller holds the items, filter, order and
 * selection for both modes, and most methods work on its selection. Edits are wrapped in beginStep
 * and endStep; changes in the store come back through managedObjectsChanged, which arranges the
 * items again and refills the panels. The edit panels are built once in loadView and moved between
 * the cards' attached windows and a floating window. Methods that can run before loadView test
 * their widgets for null.
 */
#include "THViewControllerGear.h"

#include "THGearCollectionView.h"
#include "THGearTableModel.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "interchange/THPDFExporterGear.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "model/THServiceRecord.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THCompoundPredicate.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"
#include "views/catalogue/kit/THCatalogueChanges.h"
#include "views/catalogue/kit/THAttachedWindow.h"
#include "views/catalogue/kit/THCatalogueFiles.h"
#include "views/catalogue/kit/THCollectionView.h"
#include "views/catalogue/kit/THSuperCollectionView.h"
#include "views/catalogue/kit/THCatalogueDives.h"
#include "views/catalogue/kit/THFieldBinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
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
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kGearModeSetting = QStringLiteral("THGearViewDefault");
const QString kShowDisabled = QStringLiteral("THPreferenceShowDisabledGear");
const QString kGearTableSort = QStringLiteral("gearViewTableSort");
const QString kSplit = QStringLiteral("THGearCollectionSplitView");

THSettings &gearSettings()
{
    return THSettings::shared();
}

// Text of the first row of a browser column. The code that reads the rows recognises this one by
// the prefix "All (", so the prefix is not localised and must stay the same in both places. A
// count of 1 takes the singular word.
QString gearAllEntry(qsizetype count, const QString &one, const QString &many)
{
    return QStringLiteral("All (%1 %2)").arg(count).arg(THLocalized(count == 1 ? one : many));
}

// The distinct non-empty values of key over the objects, sorted.
QStringList distinctValues(const QList<THManagedObject *> &objects, const QString &key)
{
    QStringList values;
    for (THManagedObject *object : objects) {
        const QVariant value = object->valueForKey(key);
        // Invalid and null values are passed over, so items that never had the field set add no
        // row.
        if (value.isValid() && !value.isNull() && !values.contains(value.toString()))
            values << value.toString();
    }
    // The default sort is case sensitive, so capitals come before small letters: "Zoom" stands
    // before "apex".
    values.sort();
    return values;
}

// A safe file extension: letters and digits only.
bool isSafeExtension(const QString &suffix)
{
    // No suffix or one over ten characters is refused, and the caller then names the file without
    // an extension.
    if (suffix.isEmpty() || suffix.size() > 10)
        return false;
    // isLetterOrNumber also accepts letters of other scripts; the code point limit narrows it to
    // ASCII, so "jpg" passes and a suffix with "é" (233) does not.
    for (const QChar c : suffix)
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return false;
    return true;
}

}

// The gear controller is the base class's own, kept here under a second name; the groups
// controller is made here and goes with this object as its child.
THViewControllerGear::THViewControllerGear()
    : THCatalogueViewController(THGearItem::entityName(), QStringLiteral("Gear Management"),
                                QStringLiteral("New Gear Item")),
      m_gearController(items()),
      m_groupsController(new THArrayController(THGearGroup::entityName(), this))
{
    m_tableKit.emplace(m_gearController, THGearTableModel::columnKeys(), kGearTableSort);
    // Groups may stand with none selected, and the panel code copes with an empty selection.
    m_groupsController->setAvoidsEmptySelection(false);
    m_groupsController->setSortDescriptors({THSortDescriptor(THGearGroupKeys::name)});
}

THViewControllerGear::~THViewControllerGear()
{
    // Observation stops first, so that no change notice reaches the controller while it is taken
    // apart. The windows go next, because they may still be showing the panels deleted below.
    stopObservingChanges();
    removeWindows();
    // The panels may hang in attached windows: they go with this controller.
    delete m_editPanel;
    delete m_editPanelGroups;
}

// ---- View -----------------------------------------------------------------------------------

QWidget *THViewControllerGear::loadView()
{
    QWidget *root = makeCataloguePage(QStringLiteral("gearSortButton"), {m_groupsController});
    m_split = new QSplitter(Qt::Horizontal);
    m_split->setObjectName(QStringLiteral("gearCollectionSplit"));
    m_gearCollection = makeCollection<THGearCollectionView>(QStringLiteral("gearCollection"), m_gearController,
                                                            QStringLiteral("CollectionNoGear"));
    m_groupCollection = makeCollection<THGroupCollectionView>(QStringLiteral("groupCollection"), m_groupsController,
                                                              QStringLiteral("CollectionNoGroups"));
    // Both collections get both controllers, since a card view for gear also has to know the
    // groups and the other way round.
    for (THCollectionView *view : {m_gearCollection, m_groupCollection}) {
        view->setGearController(m_gearController);
        view->setGroupController(m_groupsController);
        m_split->addWidget(view);
    }
    // Two to one in favour of the gear, until stored divider positions replace it.
    m_split->setStretchFactor(0, 2);
    m_split->setStretchFactor(1, 1);
    // Written by autosaveSplitview as base64 text. With nothing stored the decoded array is empty
    // and the stretch factors above stand.
    const QByteArray dividers = QByteArray::fromBase64(gearSettings().stringValue(kSplit).toLatin1());
    if (!dividers.isEmpty())
        m_split->restoreState(dividers);
    // The pages are added in the order in which readMode below names the modes: collection, then
    // table.
    addModePage(m_split);
    addModePage(makeTableMode());

    // The panels get no place in the page; they are shown in windows of their own. They must exist
    // before the first reloadPanels, which returns at once without them.
    makeEditPanel();
    makeGroupPanel();

    makeSortMenu({{"Sort by Name", SortByName},
                  {"Sort by Manufacturer", SortByManufacturer},
                  {"Sort by Count", SortByCount},
                  {nullptr, 0},
                  {"Sort ascending", SortAscending},
                  {"Sort descending", SortDescending}},
                 [this](int tag) { toggleGearSorting(tag); },
                 {{"Toggle disabled gear",
                   [this] {
                       // The setting is flipped first, because toggleDisabledGear reads it again
                       // through updatePredicate.
                       gearSettings().setValue(kShowDisabled, !gearSettings().boolValue(kShowDisabled));
                       toggleDisabledGear();
                   }},
                  {"Add gear", [this] { addGear(); }},
                  {"Inspect Selected", [this] { getInfo(); }}});

    // An edit window with nothing selected would have nothing to edit, so an empty gear selection
    // closes the windows.
    connect(m_gearController, &THArrayController::selectionChanged, this, [this] {
        reloadPanels();
        if (m_gearController->selectedObjects().isEmpty())
            removeWindows();
    });
    connect(m_groupsController, &THArrayController::selectionChanged, this, &THViewControllerGear::reloadPanels);
    observeChanges();

    // The stored mode has to be read before the page is shown and the order is set, as the sorting
    // branches on the mode.
    readMode(kGearModeSetting, {QStringLiteral("THGearViewCollection"), QStringLiteral("THGearViewTable")});
    showModePage();
    toggleGearSorting();
    // Put off until control is back in the event loop, so that the first filter and status text
    // are set after loadView has returned. The pointer guards against the controller being gone by
    // then.
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerGear>(this)] {
        if (self)
            self->toggleDisabledGear();
    });
    unitPreferencesDidChange();
    reloadPanels();
    return root;
}

QWidget *THViewControllerGear::makeTableMode()
{
    QWidget *table = m_tableKit->make<THGearTableModel>(QStringLiteral("gearTable"), this, [this] { getInfo(); });
    QList<QListWidget *> columns;
    QWidget *page = THCatalogueKit::makeBrowserPage(
        QString(), {QStringLiteral("browserManufacturers"), QStringLiteral("browserTypes")}, table, 0, &columns);
    m_manufacturers = columns.at(0);
    m_types = columns.at(1);
    // The lists have already moved when they signal, so browserWasClicked finds the rows current
    // and goes straight to filtering.
    auto clicked = [this] { browserWasClicked(m_manufacturers->currentRow(), m_types->currentRow()); };
    connect(m_manufacturers, &QListWidget::currentRowChanged, this, [this, clicked](int) {
        // A new manufacturer offers its own types.
        const QSignalBlocker block(m_types);
        // Clearing the types would signal a row change of its own, hence the blocker. Afterwards
        // no type is current, so the filter that follows goes by manufacturer alone.
        m_types->clear();
        m_types->addItems(typeColumn());
        clicked();
    });
    connect(m_types, &QListWidget::currentRowChanged, this, [clicked](int) { clicked(); });
    return page;
}

void THViewControllerGear::makeEditPanel()
{
    // Builds the gear panel once; reloadPanels fills it. Most fields are tied to a model key
    // through the binder, while the owner and the service record date have handlers of their own,
    // which must honour m_loadingPanel.
    m_editPanel = THCatalogueKit::makePanel(QStringLiteral("gearEditPanel"), {600, 520}, true);
    auto *outer = new QHBoxLayout(m_editPanel);
    auto *form = new QFormLayout;
    outer->addLayout(form, 3);
    GearFields &f = m_fields;
    // The item fields write only what the diver changed, into every selected item.
    m_binder =
        new THFieldBinder([this] { return selectedItemObjects(); }, [this] { return managedObjectContext(); }, this);
    auto line = [this](const QString &key) {
        auto *edit = new QLineEdit;
        edit->setObjectName(key);
        m_binder->bind(edit, key);
        return edit;
    };
    f.name = line(THGearItemKeys::name);
    f.manufacturer = line(THGearItemKeys::manufacturer);
    f.serial = line(THGearItemKeys::serial);
    f.purchasedFrom = line(THGearItemKeys::purchasedFrom);
    f.warranty = line(THGearItemKeys::warranty);
    f.url = line(THGearItemKeys::url);
    f.currency = line(THGearItemKeys::currency);
    f.type = new QComboBox;
    f.type->setObjectName(QStringLiteral("type"));
    f.type->setEditable(true);
    // A typed type is not added by the combo box itself; it turns up in the list once an item
    // holds it, because gearTypes adds the stored types.
    f.type->setInsertPolicy(QComboBox::NoInsert);
    m_binder->bind(f.type, THGearItemKeys::type);
    f.owner = new QComboBox;
    f.owner->setObjectName(QStringLiteral("owner"));
    // activated is sent when the user picks an entry, not when code sets the index, so filling the
    // panel writes nothing.
    connect(f.owner, &QComboBox::activated, this, [this](int index) {
        if (m_loadingPanel)
            return;
        // The blank first entry carries an empty uuid and stands for no owner.
        const QString uuid = m_fields.owner->itemData(index).toString();
        THManagedObject *diver = uuid.isEmpty() || !windowController()
                                     ? nullptr
                                     : windowController()->objectOfType(THDiver::entityName(), uuid);
        // Items that already have this owner are left out, and when none remain no step is opened,
        // so picking the same owner again leaves nothing to undo.
        QList<THManagedObject *> changing;
        for (THManagedObject *item : selectedItemObjects())
            if (item->objectForKey(THGearItemKeys::relationshipOwner) != diver)
                changing << item;
        if (changing.isEmpty())
            return;
        beginStep(THLocalized(QStringLiteral("Owner")));
        for (THManagedObject *item : std::as_const(changing))
            item->setObjectForKey(THGearItemKeys::relationshipOwner, diver);
        endStep();
    });
    auto date = [this](const QString &key) {
        auto *edit = new QDateEdit;
        edit->setObjectName(key);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        m_binder->bind(edit, key);
        return edit;
    };
    f.datePurchase = date(THGearItemKeys::datePurchase);
    f.dateNextService = date(THGearItemKeys::dateNextService);
    f.price = new QDoubleSpinBox;
    f.price->setObjectName(QStringLiteral("price"));
    f.price->setRange(0, 1e9);
    f.price->setDecimals(2);
    m_binder->bind(f.price, THGearItemKeys::price);
    f.weight = new QDoubleSpinBox;
    f.weight->setObjectName(QStringLiteral("weight"));
    f.weight->setRange(0, 1e6);
    f.weight->setDecimals(2);
    // The weight is shown and typed in the diver's units.
    m_binder->bind(f.weight, THGearItemKeys::weight, THLocalized(QStringLiteral("Weight")),
                   {[](THManagedObject *item) { return QVariant(static_cast<THGearItem *>(item)->displayWeight()); },
                    [](THManagedObject *item, const QVariant &value) {
                        static_cast<THGearItem *>(item)->setDisplayWeight(value.toDouble());
                    }});
    f.weightUnits = new QLabel;
    f.startingNumber = new QSpinBox;
    f.startingNumber->setObjectName(QStringLiteral("startingDiveNumber"));
    f.startingNumber->setRange(0, 1000000);
    m_binder->bind(f.startingNumber, THGearItemKeys::startingDiveNumber);
    f.renumber = new QPushButton(THLocalized(QStringLiteral("Renumber Dives")));
    connect(f.renumber, &QPushButton::clicked, this, &THViewControllerGear::renumberDives);
    f.openSite = new QPushButton(THLocalized(QStringLiteral("Open")));
    connect(f.openSite, &QPushButton::clicked, this, &THViewControllerGear::openManufacturerSite);
    f.disabled = new QCheckBox(THLocalized(QStringLiteral("Retired")));
    f.disabled->setObjectName(QStringLiteral("disabled"));
    m_binder->bind(f.disabled, THGearItemKeys::disabled);
    f.automatic = new QCheckBox(THLocalized(QStringLiteral("Add to every new dive")));
    f.automatic->setObjectName(QStringLiteral("automaticallyAddsToAllDives"));
    m_binder->bind(f.automatic, THGearItemKeys::automaticallyAddsToAllDives);
    f.notes = new QPlainTextEdit;
    f.notes->setObjectName(QStringLiteral("notes"));
    f.notes->setMaximumHeight(70);
    m_binder->bind(f.notes, THGearItemKeys::notes);
    f.choose = new QPushButton(THLocalized(QStringLiteral("Choose")));
    connect(f.choose, &QPushButton::clicked, this, &THViewControllerGear::chooseNextServiceDate);
    f.clear = new QPushButton(THLocalized(QStringLiteral("Clear")));
    connect(f.clear, &QPushButton::clicked, this, &THViewControllerGear::clearNextServiceDate);

    form->addRow(THLocalized(QStringLiteral("Name")), f.name);
    form->addRow(THLocalized(QStringLiteral("Manufacturer")), f.manufacturer);
    auto *urlRow = new QHBoxLayout;
    urlRow->addWidget(f.url);
    urlRow->addWidget(f.openSite);
    form->addRow(THLocalized(QStringLiteral("Web Site")), urlRow);
    form->addRow(THLocalized(QStringLiteral("Type")), f.type);
    form->addRow(THLocalized(QStringLiteral("Serial")), f.serial);
    form->addRow(THLocalized(QStringLiteral("Owner")), f.owner);
    form->addRow(THLocalized(QStringLiteral("Purchased")), f.datePurchase);
    form->addRow(THLocalized(QStringLiteral("Purchased From")), f.purchasedFrom);
    auto *priceRow = new QHBoxLayout;
    priceRow->addWidget(f.price);
    priceRow->addWidget(f.currency);
    f.currency->setMaximumWidth(60);
    form->addRow(THLocalized(QStringLiteral("Price")), priceRow);
    form->addRow(THLocalized(QStringLiteral("Warranty")), f.warranty);
    auto *weightRow = new QHBoxLayout;
    weightRow->addWidget(f.weight);
    weightRow->addWidget(f.weightUnits);
    form->addRow(THLocalized(QStringLiteral("Weight")), weightRow);
    auto *numberRow = new QHBoxLayout;
    numberRow->addWidget(f.startingNumber);
    numberRow->addWidget(f.renumber);
    f.startingNumberLabel = new QLabel(THLocalized(QStringLiteral("Starting Dive Number")));
    // The longest label, shown for computers only: it wraps rather than being cut off in the
    // panel's fixed width.
    f.startingNumberLabel->setWordWrap(true);
    form->addRow(f.startingNumberLabel, numberRow);
    auto *serviceRow = new QHBoxLayout;
    serviceRow->addWidget(f.dateNextService);
    serviceRow->addWidget(f.choose);
    serviceRow->addWidget(f.clear);
    f.nextServiceLabel = new QLabel(THLocalized(QStringLiteral("Next Service")));
    form->addRow(f.nextServiceLabel, serviceRow);
    form->addRow(QString(), f.disabled);
    form->addRow(QString(), f.automatic);
    form->addRow(THLocalized(QStringLiteral("Notes")), f.notes);

    auto *side = new QVBoxLayout;
    outer->addLayout(side, 2);
    // The well is given a function rather than a list, so it asks for the selection at the moment
    // it needs it. As its delegate, this controller receives the double click.
    f.image = new THImageViewGear([this] { return selectedItemObjects(); });
    f.image->setDelegate(this);
    f.image->setMinimumSize(200, 150);
    side->addWidget(f.image);
    side->addWidget(new QLabel(THLocalized(QStringLiteral("Service History"))));
    f.serviceHistory = new QListWidget;
    f.serviceHistory->setObjectName(QStringLiteral("serviceHistory"));
    side->addWidget(f.serviceHistory, 1);
    auto *recordRow = new QHBoxLayout;
    f.recordDate = new QDateEdit(QDate::currentDate());
    f.recordDate->setCalendarPopup(true);
    f.recordDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    f.recordDate->setObjectName(QStringLiteral("recordDate"));
    // The date field shows the chosen record's date (or the date a new record gets) and
    // re-dates the chosen record only when the diver changed it.
    connect(f.serviceHistory, &QListWidget::currentItemChanged, this, [this] {
        // Setting the date in code does not send editingFinished, so choosing a record does not
        // re-date it. Without a current record the field keeps its date, which is the one a new
        // record will get.
        if (THManagedObject *record = currentServiceRecord())
            m_fields.recordDate->setDate(
                record->valueForKey(THServiceRecordKeys::serviceDate).toDateTime().toLocalTime().date());
    });
    // This also fires when the field merely loses the focus, so the chosen day is compared with
    // the stored one before anything is written.
    connect(f.recordDate, &QDateEdit::editingFinished, this, [this] {
        THManagedObject *record = m_loadingPanel ? nullptr : currentServiceRecord();
        const QDate chosen = m_fields.recordDate->date();
        if (!record
            || record->valueForKey(THServiceRecordKeys::serviceDate).toDateTime().toLocalTime().date() == chosen)
            return;
        beginStep(THLocalized(QStringLiteral("Service Date")));
        // Noon keeps the day steady between time zones. Noon at UTC+2 is 10:00 UTC and reads as
        // 05:00 of the same day at UTC-5, whereas midnight would read as 17:00 of the day before.
        record->setValueForKey(THServiceRecordKeys::serviceDate, QDateTime(chosen, QTime(12, 0)));
        endStep();
    });
    f.addRecord = new QPushButton(QStringLiteral("+"));
    f.removeRecord = new QPushButton(QStringLiteral("−"));
    connect(f.addRecord, &QPushButton::clicked, this, &THViewControllerGear::addServiceRecord);
    connect(f.removeRecord, &QPushButton::clicked, this, &THViewControllerGear::removeSelectedServiceRecord);
    recordRow->addWidget(f.recordDate, 1);
    recordRow->addWidget(f.addRecord);
    recordRow->addWidget(f.removeRecord);
    side->addLayout(recordRow);
}

void THViewControllerGear::makeGroupPanel()
{
    m_editPanelGroups = THCatalogueKit::makePanel(QStringLiteral("groupEditPanel"), {480, 360});
    auto *layout = new QHBoxLayout(m_editPanelGroups);
    auto *left = new QVBoxLayout;
    auto *form = new QFormLayout;
    m_groupName = new QLineEdit;
    // editingFinished also comes when the focus leaves an untouched field. isModified is true
    // after typing and not after setText; without this test, passing through the field would give
    // every selected group the first one's name.
    connect(m_groupName, &QLineEdit::editingFinished, this, [this] {
        if (m_loadingPanel || !m_groupName->isModified())
            return;
        // Reset before the step, so that Return followed by loss of focus does not write a second
        // time.
        m_groupName->setModified(false);
        beginStep(THLocalized(QStringLiteral("Name")));
        for (THManagedObject *group : selectedGroupObjects())
            group->setValueForKey(THGearGroupKeys::name, m_groupName->text());
        endStep();
    });
    form->addRow(THLocalized(QStringLiteral("Name")), m_groupName);
    left->addLayout(form);
    m_groupImage = new THImageViewGearGroup([this] { return selectedGroupObjects(); });
    m_groupImage->setMinimumSize(180, 140);
    left->addWidget(m_groupImage, 1);
    layout->addLayout(left, 1);
    m_groupContents = new QListWidget;
    m_groupContents->setObjectName(QStringLiteral("groupContents"));
    layout->addWidget(m_groupContents, 1);
}

// ---- Panels -------------------------------------------------------------------------------------

QList<THManagedObject *> THViewControllerGear::selectedItemObjects() const
{
    return m_gearController->selectedObjects();
}

QList<THManagedObject *> THViewControllerGear::selectedGroupObjects() const
{
    return m_groupsController->selectedObjects();
}

THManagedObject *THViewControllerGear::currentServiceRecord() const
{
    // A row holds the record's uuid, not a pointer, and the record is looked up at each use. The
    // result is null without a current row or a window controller, so callers test it.
    QListWidgetItem *row = m_fields.serviceHistory ? m_fields.serviceHistory->currentItem() : nullptr;
    THWindowController *wc = windowController();
    return row && wc ? wc->objectOfType(THServiceRecord::entityName(), row->data(Qt::UserRole).toString()) : nullptr;
}

void THViewControllerGear::setSelectedItemsValue(const QString &key, const QVariant &value)
{
    // Only items whose value differs are touched. If there are none, no step is opened and the
    // undo list stays as it was.
    QList<THManagedObject *> changing;
    for (THManagedObject *item : selectedItemObjects())
        if (item->valueForKey(key) != value)
            changing << item;
    if (changing.isEmpty())
        return;
    beginStep(THLocalized(QStringLiteral("Edit")));
    for (THManagedObject *item : std::as_const(changing))
        item->setValueForKey(key, value);
    // A value the store refused is taken back: the fields show what stands.
    if (!endStep())
        reloadPanels();
}

void THViewControllerGear::reloadPanels()
{
    // Selection and unit changes may arrive before the view is loaded, when there are no fields to
    // fill.
    if (!m_editPanel)
        return;
    // While this is set, the owner, record date and group name handlers ignore their signals. It
    // is cleared on the last line, so a return added in between would leave those handlers dead.
    m_loadingPanel = true;
    GearFields &f = m_fields;
    const QList<THManagedObject *> items = selectedItemObjects();
    // The fields handled here show the first selected item, even when edits go into the whole
    // selection.
    auto *item = items.isEmpty() ? nullptr : static_cast<THGearItem *>(items.first());
    f.type->clear();
    f.type->addItems(gearTypes());
    f.owner->clear();
    // Row 0 is the blank entry for no owner, which the index chosen below falls back to.
    f.owner->addItem(QString(), QString());
    if (THManagedObjectContext *context = managedObjectContext()) {
        THFetchRequest request(THDiver::entityName());
        for (THManagedObject *diver : context->executeFetchRequest(request))
            f.owner->addItem(static_cast<THDiver *>(diver)->displayName(), diver->valueForKey(THDiverKeys::uuid));
    }
    THManagedObject *owner = item ? item->objectForKey(THGearItemKeys::relationshipOwner) : nullptr;
    // findData gives -1 for an owner that is not in the list; the max turns that into row 0.
    f.owner->setCurrentIndex(owner ? std::max(0, f.owner->findData(owner->valueForKey(THDiverKeys::uuid))) : 0);
    f.owner->setEnabled(item != nullptr);
    // Comes after the type list is refilled, because clearing the combo box also empties the text
    // it shows.
    m_binder->reload();
    // Dive computers only: the starting number and renumbering.
    const bool computer = item && item->isComputer();
    for (QWidget *w : std::initializer_list<QWidget *>{f.startingNumber, f.renumber, f.startingNumberLabel})
        w->setVisible(computer);
    // The next service date: shown while every selected item has one.
    const bool hide = shouldHideServiceDate();
    // With nothing selected shouldHideServiceDate is false, so the item test is what keeps the
    // date field hidden. With two items of which one has no date, the field gives way to the
    // Choose button.
    f.dateNextService->setVisible(!hide && item);
    f.choose->setVisible(hide);
    f.clear->setVisible(!hide);
    // The rows are rebuilt on every reload, so the record chosen before is no longer current
    // afterwards.
    f.serviceHistory->clear();
    if (item)
        for (THServiceRecord *record : item->serviceRecords()) {
            auto *row = new QListWidgetItem(QLocale().toString(record->serviceDate().date(), QLocale::LongFormat));
            row->setData(Qt::UserRole, record->valueForKey(THServiceRecordKeys::uuid));
            f.serviceHistory->addItem(row);
        }
    f.image->setImageFromFile(item && item->hasImage() ? item->imageFullPath() : QString());

    const QList<THManagedObject *> groups = selectedGroupObjects();
    auto *group = groups.isEmpty() ? nullptr : static_cast<THGearGroup *>(groups.first());
    m_groupName->setText(group ? group->valueForKey(THGearGroupKeys::name).toString() : QString());
    m_groupName->setModified(false);
    m_groupContents->clear();
    if (group) {
        QList<THManagedObject *> contents;
        for (THGearItem *i : group->items())
            contents << i;
        // The same order as on the group's card, which sorts by the same descriptors.
        THSortDescriptor::sortObjects(contents, THUtilities::gearDescriptorArray());
        for (THManagedObject *i : contents)
            m_groupContents->addItem(static_cast<THGearItem *>(i)->displayValue());
    }
    m_groupImage->setImageFromFile(group ? group->imageFullPath() : QString());
    m_loadingPanel = false;
}

QWidget *THViewControllerGear::currentPanel() const
{
    return m_floatingPanel.window();
}

void THViewControllerGear::removeCurrentPanel()
{
    m_floatingPanel.remove();
}

// Closes the edit windows of both collections and the floating one. Run it before items are hidden
// or deleted, so that no panel is left editing something out of sight.
void THViewControllerGear::removeWindows()
{
    if (m_gearCollection)
        m_gearCollection->removeAttachedWindows();
    if (m_groupCollection)
        m_groupCollection->removeAttachedWindows();
    removeCurrentPanel();
}

void THViewControllerGear::getInfo()
{
    // In the collection the selected card shows the panel next to itself. In the table there is no
    // card to attach to, so the same panel goes into a floating window.
    if (m_mode == CollectionMode) {
        if (m_gearCollection)
            m_gearCollection->showSelectedEditPanel();
        return;
    }
    m_floatingPanel.show(view()->window(), m_editPanel);
}

// ---- Modes, sort, filter --------------------------------------------------------------------------

void THViewControllerGear::switchView(int segment)
{
    // The mode changes first, because the filter, status text and order set below each depend on
    // it. The edit panel is passed along just when no floating window holds it.
    changeMode(segment, m_floatingPanel.window() ? nullptr : m_editPanel);
    // The two modes do not show the same items, so the selection is not carried over. An emptied
    // gear selection also closes the edit windows through the selectionChanged handler.
    m_gearController->setSelectionIndexes({});
    m_groupsController->setSelectionIndexes({});
    updatePredicate();
    updateBottomLabel();
    toggleGearSorting();
}

void THViewControllerGear::toggleGearSorting(int tag)
{
    // The sort menu's tag has no effect in this mode.
    if (m_mode == TableMode) {
        // The table's own order, as stored; nothing stored yet: by manufacturer, then name.
        QList<THSortDescriptor> sort = m_tableKit->storedSort();
        if (sort.isEmpty())
            sort = THUtilities::gearDescriptorArray();
        m_tableKit->showSort(sort);
        return;
    }
    // The names listed here stand in the order of the sort keys handled below.
    const auto [key, ascending] = THCatalogueKit::chooseSort(
        tag, QStringLiteral("gearSort"), {QStringLiteral("Name"), QStringLiteral("Man"), QStringLiteral("Count")});
    QList<THSortDescriptor> sort;
    switch (key) {
    case SortByName:
        sort = {THSortDescriptor(THGearItemKeys::name, ascending)};
        break;
    // The direction applies to both descriptors, so descending also reverses the names within a
    // manufacturer.
    case SortByManufacturer:
        sort = {THSortDescriptor(THGearItemKeys::manufacturer, ascending),
                THSortDescriptor(THGearItemKeys::name, ascending)};
        break;
    case SortByCount:
        // The direction applies to the count alone. Two items with 12 dives each stay in ascending
        // order by manufacturer and name, even when the highest count comes first.
        sort = {THSortDescriptor(THGearItemKeys::diveCount, ascending), THSortDescriptor(THGearItemKeys::manufacturer),
                THSortDescriptor(THGearItemKeys::name)};
        break;
    default:
        break;
    }
    m_gearController->setSortDescriptors(sort);
}

void THViewControllerGear::applyFilter(const THPredicatePtr &predicate)
{
    // The windows go first, since the cards they hang on may be filtered away.
    removeWindows();
    // Kept so that later calls of updatePredicate can combine it with the setting for retired
    // items. Null means no search.
    m_currentFilter = predicate;
    updatePredicate();
    updateBottomLabel();
}

void THViewControllerGear::updatePredicate()
{
    // The collections are told about the search alone; hiding retired gear does not count as
    // filtering here.
    if (m_gearCollection)
        m_gearCollection->setGearListFilteredBySearch(m_currentFilter != nullptr);
    if (m_groupCollection)
        m_groupCollection->setGearListFilteredBySearch(m_currentFilter != nullptr);
    // The table lists retired items too, so the setting is not consulted and the search is the
    // whole filter. The browser columns are rebuilt to match the content.
    if (m_mode == TableMode) {
        m_gearController->setFilterPredicate(m_currentFilter);
        reloadBrowser();
        return;
    }
    QList<THPredicatePtr> terms;
    if (m_currentFilter)
        terms << m_currentFilter;
    // Items never marked keep no value: they count as in use.
    if (!gearSettings().boolValue(kShowDisabled))
        terms << THPredicate::predicateWithFormat(QStringLiteral("%K != YES"), {THGearItemKeys::disabled});
    // With no search and retired gear shown there is no filter, and an empty collection is
    // described as having no gear. In the other cases the text speaks of no match, as items may
    // exist but be hidden.
    if (terms.isEmpty()) {
        m_gearController->setFilterPredicate(nullptr);
        if (m_gearCollection)
            m_gearCollection->setEmptyText(THLocalized(QStringLiteral("CollectionNoGear")));
    } else {
        // A single term is used as it stands; a search together with hidden retired gear makes two
        // terms that must both hold.
        m_gearController->setFilterPredicate(
            terms.size() == 1 ? terms.first()
                              : THPredicatePtr(THCompoundPredicate::andPredicateWithSubpredicates(terms)));
        if (m_gearCollection)
            m_gearCollection->setEmptyText(THLocalized(QStringLiteral("CollectionNoGearMatch")));
    }
}

void THViewControllerGear::toggleDisabledGear()
{
    // If the first selected item is retired, its card may be about to disappear, so the windows
    // are closed before the filter changes.
    const QList<THManagedObject *> selected = selectedItemObjects();
    if (!selected.isEmpty() && selected.first()->valueForKey(THGearItemKeys::disabled).toBool())
        removeWindows();
    updatePredicate();
    updateBottomLabel();
}

QStringList THViewControllerGear::manufacturerColumn() const
{
    // Taken from the controller's content, not its arranged objects, so that choosing a row does
    // not shorten the list it was chosen from. The number in the first row counts distinct values,
    // not gear items.
    const QStringList values = distinctValues(m_gearController->content(), THGearItemKeys::manufacturer);
    return QStringList{gearAllEntry(values.size(), QStringLiteral("Manufacturer"), QStringLiteral("Manufacturers"))}
           + values;
}

QStringList THViewControllerGear::typeColumn() const
{
    QList<THManagedObject *> objects = m_gearController->content();
    // The result depends on the current manufacturer row, so that row must be set before this is
    // called.
    const QString chosen =
        m_manufacturers && m_manufacturers->currentItem() ? m_manufacturers->currentItem()->text() : QString();
    // No choice, or the "All" row, leaves the items of every manufacturer in.
    if (!chosen.isEmpty() && !chosen.startsWith(QLatin1String("All (")))
        objects.removeIf([&chosen](THManagedObject *o) {
            return o->valueForKey(THGearItemKeys::manufacturer).toString() != chosen;
        });
    const QStringList values = distinctValues(objects, THGearItemKeys::type);
    return QStringList{gearAllEntry(values.size(), QStringLiteral("Type"), QStringLiteral("Types"))} + values;
}

void THViewControllerGear::reloadBrowser()
{
    if (!m_manufacturers)
        return;
    // The choices are remembered as text, because row numbers shift when a manufacturer or type is
    // added or goes away.
    const QString manufacturer = m_manufacturers->currentItem() ? m_manufacturers->currentItem()->text() : QString();
    const QString type = m_types->currentItem() ? m_types->currentItem()->text() : QString();
    // Both lists stay silent until the method ends. Otherwise refilling them would run
    // browserWasClicked and replace the filter that updatePredicate has just set.
    const QSignalBlocker a(m_manufacturers), b(m_types);
    m_manufacturers->clear();
    m_manufacturers->addItems(manufacturerColumn());
    // A manufacturer that no longer occurs is simply not selected again. The "All" row is not
    // reselected either; no current row means the same to the code that reads it.
    const auto again = m_manufacturers->findItems(manufacturer, Qt::MatchExactly);
    if (!again.isEmpty() && !manufacturer.startsWith(QLatin1String("All (")))
        m_manufacturers->setCurrentItem(again.first());
    // The types follow the manufacturer, since typeColumn reads the row restored above.
    m_types->clear();
    m_types->addItems(typeColumn());
    const auto typeAgain = m_types->findItems(type, Qt::MatchExactly);
    if (!typeAgain.isEmpty() && !type.startsWith(QLatin1String("All (")))
        m_types->setCurrentItem(typeAgain.first());
}

// Filters the table by the two rows given, where -1 means no choice. It serves the lists' own
// signals and also direct calls, for which it first moves the lists to those rows.
void THViewControllerGear::browserWasClicked(int manufacturerRow, int typeRow)
{
    if (m_manufacturers && manufacturerRow >= 0 && manufacturerRow != m_manufacturers->currentRow()) {
        const QSignalBlocker block(m_manufacturers);
        m_manufacturers->setCurrentRow(manufacturerRow);
        // A different manufacturer has other types, so the list is refilled without signalling and
        // starts with no current row.
        const QSignalBlocker blockTypes(m_types);
        m_types->clear();
        m_types->addItems(typeColumn());
    }
    if (m_types && typeRow >= 0 && typeRow != m_types->currentRow()) {
        const QSignalBlocker block(m_types);
        m_types->setCurrentRow(typeRow);
    }
    // Built again after the lists have been set, so that the row numbers index the same texts the
    // lists show.
    const QStringList manufacturers = manufacturerColumn();
    const QStringList types = typeColumn();
    // value() gives an empty string for a row past the end, which then adds no term.
    const QString manufacturer = manufacturerRow >= 0 ? manufacturers.value(manufacturerRow) : QString();
    const QString type = typeRow >= 0 ? types.value(typeRow) : QString();
    QList<THPredicatePtr> terms;
    // Row 0 is the "All" entry and adds no term. Manufacturer row 2 with type row 0 therefore
    // filters by the manufacturer alone.
    if (!manufacturer.isEmpty() && !manufacturer.startsWith(QLatin1String("All (")))
        terms << THPredicate::predicateWithFormat(QStringLiteral("%K = %@"),
                                                  {THGearItemKeys::manufacturer, manufacturer});
    if (!type.isEmpty() && !type.startsWith(QLatin1String("All (")))
        terms << THPredicate::predicateWithFormat(QStringLiteral("%K = %@"), {THGearItemKeys::type, type});
    // This replaces the controller's whole filter, until the next updatePredicate sets it anew.
    m_gearController->setFilterPredicate(
        terms.isEmpty() ? nullptr : THPredicatePtr(THCompoundPredicate::andPredicateWithSubpredicates(terms)));
    updateBottomLabel();
}

QStringList THViewControllerGear::gearTypes() const
{
    // The built-in types come first, then those stored on items that are not among them, so a type
    // the diver typed once is offered again. Sorting mixes the two.
    QStringList types = THGearItem::gearTypes();
    for (const QString &stored : distinctValues(m_gearController->content(), THGearItemKeys::type))
        if (!stored.isEmpty() && !types.contains(stored))
            types << stored;
    types.sort();
    return types;
}

// ---- Adding, duplicating, deleting ----------------------------------------------------------------

void THViewControllerGear::addGear()
{
    const auto prepare = [this] {
        // A new item would hardly match a search in force, so the filter is lifted for the
        // inserted item to appear and be selected.
        m_gearController->setFilterPredicate(nullptr);
        if (m_gearCollection)
            m_gearCollection->removeAttachedWindows();
    };
    // A refused insertion ends here: nothing is saved and the search is kept.
    if (!insertSelected(m_gearController, THLocalized(QStringLiteral("Add gear")), prepare))
        return;
    // The search is dropped for good and the setting for retired items applied again once control
    // is back in the event loop.
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerGear>(this)] {
        if (self)
            self->finaliseAddingGear();
    });
    THCatalogueKit::save(windowController(), managedObjectContext());
}

void THViewControllerGear::finaliseAddingGear()
{
    // Forgetting the search keeps the new item in view; updatePredicate would otherwise bring the
    // old filter back.
    m_currentFilter = nullptr;
    updatePredicate();
    if (m_mode == TableMode)
        reloadBrowser();
    updateBottomLabel();
}

void THViewControllerGear::addGroup()
{
    // Unlike addGear there is no filter to lift, because this controller sets none on the groups.
    const auto prepare = [this] {
        if (m_groupCollection)
            m_groupCollection->removeAttachedWindows();
    };
    if (!insertSelected(m_groupsController, THLocalized(QStringLiteral("New Gear Group")), prepare))
        return;
    THCatalogueKit::save(windowController(), managedObjectContext());
    updateBottomLabel();
}

// Returns the copy, or null when there is no item, no context or the insertion was refused. It
// opens no step itself; duplicateSelectedItems wraps its calls in one.
THGearItem *THViewControllerGear::duplicateGear(THGearItem *item)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!item || !context)
        return nullptr;
    auto *copy = dynamic_cast<THGearItem *>(context->insertNewObjectForEntityForName(THGearItem::entityName()));
    if (!copy)
        return nullptr;
    // Keys that are not listed, such as the owner, the next service date and the starting dive
    // number, keep the values of a new item.
    for (const QString &key :
         {THGearItemKeys::disabled, THGearItemKeys::manufacturer, THGearItemKeys::name, THGearItemKeys::notes,
          THGearItemKeys::price, THGearItemKeys::datePurchase, THGearItemKeys::purchasedFrom, THGearItemKeys::serial,
          THGearItemKeys::type, THGearItemKeys::url, THGearItemKeys::warranty, THGearItemKeys::weight})
        copy->setValueForKey(key, item->valueForKey(key));
    // The picture file is copied under a fresh name, so that the two items do not share one file.
    // A "jpg" source gives a unique id with ".jpg"; a suffix that isSafeExtension refuses is left
    // off.
    if (item->hasImage()) {
        const QString source = item->imageFullPath();
        const QString suffix = QFileInfo(source).suffix();
        const QString folder = THUtilities::gearImageFolder();
        const QString name = isSafeExtension(suffix)
                                 ? QStringLiteral("%1.%2").arg(THUtilities::generateUniqueID(), suffix)
                                 : THUtilities::generateUniqueID();
        const QString target = folder.isEmpty() ? QString() : QDir(folder).filePath(name);
        // QFile::copy does not overwrite an existing file. When the copy fails, or there is no
        // image folder, the failure is logged and the new item is still returned, without a
        // picture.
        QFile file(source);
        if (!source.isEmpty() && !target.isEmpty() && file.copy(target))
            copy->setValueForKey(THGearItemKeys::image, name);
        else
            THLog(QStringLiteral("ERROR: failed to copy image: %1").arg(file.errorString()));
    }
    return copy;
}

void THViewControllerGear::duplicateSelectedItems()
{
    const QList<THManagedObject *> items = selectedItemObjects();
    if (items.isEmpty())
        return;
    // One step around all copies, so a single undo takes them back together.
    beginStep(THLocalized(QStringLiteral("Duplicate Gear")));
    THManagedObjectContext *context = managedObjectContext();
    for (THManagedObject *item : items) {
        // A logbook that cannot take a copy gets none of them.
        if (!duplicateGear(static_cast<THGearItem *>(item)) && context && !context->insertRefusal().isNull())
            break;
    }
    // Reached after a break as well, so the step opened above is closed either way.
    endStep();
}

void THViewControllerGear::deleteSelectedItems()
{
    // In collection mode gear is deleted from the card itself.
    if (m_mode != TableMode)
        return;
    const QList<THManagedObject *> items = selectedItemObjects();
    THManagedObjectContext *context = managedObjectContext();
    // The question comes last in the condition, so the diver is not asked when there is nothing to
    // delete.
    if (items.isEmpty() || !context || !THUtilities::confirmDelete())
        return;
    // The panels must let go of the items before these are deleted.
    removeWindows();
    // Deleted all or none: a deletion the store refuses (what it needs could not be read) gives
    // the step up, and the diver is told why.
    beginStep(THLocalized(QStringLiteral("Delete")));
    for (THManagedObject *item : items) {
        context->deleteObject(item);
        // Checked after each deletion, so that the loop stops at the first refusal instead of
        // deleting more outside the abandoned step.
        if (abandonStepIfRefused())
            break;
    }
    endStep();
    // The browser is rebuilt from the event loop, when the deletion has been worked through.
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerGear>(this)] {
        if (self)
            self->reloadBrowser();
    });
}

// ---- Other actions ----------------------------------------------------------------------------------

void THViewControllerGear::viewDivesMadeWithGearItem(THGearItem *item)
{
    if (!item)
        return;
    // Matches the dives that have this item among their gear, compared by uuid.
    const THPredicatePtr predicate = THPredicate::predicateWithFormat(
        QStringLiteral("(ANY %K.%K == %@)"),
        {THDiveKeys::relationshipGearItems, THGearItemKeys::uuid, item->valueForKey(THGearItemKeys::uuid)});
    const int count = item->diveCount();
    const QString manufacturer = item->valueForKey(THGearItemKeys::manufacturer).toString();
    const QString name = item->valueForKey(THGearItemKeys::name).toString();
    // Manufacturer and name go in with one arg call, which replaces both in a single pass, so a
    // "%1" inside a name stays text. In the plural the count is filled in first and takes the
    // lowest place marker.
    const QString caption = count == 1
                                ? THLocalized(QStringLiteral("OneDiveMadeWithGear")).arg(manufacturer, name)
                                : THLocalized(QStringLiteral("DivesMadeWithGear")).arg(count).arg(manufacturer, name);
    THCatalogueDives::showDives(windowController(), predicate, caption);
}

void THViewControllerGear::viewDivesMadeWithSelectedGear()
{
    const QList<THManagedObject *> items = selectedItemObjects();
    // With several items selected, the dives of the first are shown.
    if (!items.isEmpty())
        viewDivesMadeWithGearItem(static_cast<THGearItem *>(items.first()));
}

void THViewControllerGear::renumberDives()
{
    const QList<THManagedObject *> items = selectedItemObjects();
    if (items.isEmpty())
        return;
    // A number typed and not yet committed counts.
    m_fields.startingNumber->interpretText();
    // The typed number is stored first, because the renumbering is handed just the item. It goes
    // into every selected item, while the dives are renumbered for the first one. Storing and
    // renumbering are separate steps, so undoing both takes two undos.
    if (m_fields.startingNumber->value() != items.first()->valueForKey(THGearItemKeys::startingDiveNumber).toInt())
        setSelectedItemsValue(THGearItemKeys::startingDiveNumber, m_fields.startingNumber->value());
    if (windowController()) {
        beginStep(THLocalized(QStringLiteral("Renumber Dives")));
        windowController()->renumberDivesForComputer(static_cast<THGearItem *>(items.first()));
        endStep();
    }
}

QString THViewControllerGear::manufacturerSiteUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Text that already starts with one of the two web schemes is used as typed, in capitals or
    // not. Everything else gets the scheme put in front, a bare host name as well as text with
    // another scheme, so what is opened is a web address.
    if (trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return trimmed;
    return QStringLiteral("http://") + trimmed;
}

void THViewControllerGear::openManufacturerSite()
{
    const QString address = manufacturerSiteUrl(m_fields.url ? m_fields.url->text() : QString());
    if (address.isEmpty())
        return;
    const QUrl url(address);
    if (!url.isValid())
        return;
    // When urlOpener is set it takes the place of the desktop's browser.
    if (urlOpener)
        urlOpener(url);
    else
        QDesktopServices::openUrl(url);
}

void THViewControllerGear::refreshThumbnailForObjectWithId(const QString &uuid)
{
    // The search ends at the first collection that reports having refreshed a card for this uuid.
    // Collections not yet made are passed over.
    for (THCollectionView *view : {m_gearCollection, m_groupCollection})
        if (view && view->refreshCardImage(uuid))
            return;
}

bool THViewControllerGear::imageViewDoubleClicked(THImageView *)
{
    return THCatalogueFiles::openPictureOfOnly(
        selectedItemObjects(), [](THManagedObject *item) { return static_cast<THGearItem *>(item)->imageFullPath(); },
        THUtilities::gearImageFolder(), fileOpener);
}

// ---- Service ------------------------------------------------------------------------------------

bool THViewControllerGear::shouldHideServiceDate() const
{
    // One selected item without a valid date is enough. An empty selection gives false, which
    // reloadPanels has to allow for.
    for (THManagedObject *item : selectedItemObjects())
        if (!item->valueForKey(THGearItemKeys::dateNextService).toDateTime().isValid())
            return true;
    return false;
}

void THViewControllerGear::chooseNextServiceDate()
{
    // Read once, so every item filled in this step gets the same moment. Items that already have a
    // date keep it.
    const QDateTime now = QDateTime::currentDateTime();
    beginStep(THLocalized(QStringLiteral("Next Service")));
    for (THManagedObject *item : selectedItemObjects())
        if (!item->valueForKey(THGearItemKeys::dateNextService).toDateTime().isValid())
            item->setValueForKey(THGearItemKeys::dateNextService, now);
    endStep();
    reloadPanels();
}

void THViewControllerGear::clearNextServiceDate()
{
    beginStep(THLocalized(QStringLiteral("Next Service")));
    // An empty value makes the date invalid, which is what shouldHideServiceDate looks for; the
    // reload then swaps the date field for the Choose button.
    for (THManagedObject *item : selectedItemObjects())
        item->setValueForKey(THGearItemKeys::dateNextService, QVariant());
    endStep();
    reloadPanels();
}

void THViewControllerGear::addServiceRecord()
{
    const QList<THManagedObject *> items = selectedItemObjects();
    THManagedObjectContext *context = managedObjectContext();
    if (items.isEmpty() || !context)
        return;
    beginStep(THLocalized(QStringLiteral("Add Service Record")));
    THManagedObject *record = context->insertNewObjectForEntityForName(THServiceRecord::entityName());
    if (record) {
        // Noon of the chosen day, as when a record is re-dated, so that the day survives a change
        // of time zone.
        record->setValueForKey(THServiceRecordKeys::serviceDate, QDateTime(m_fields.recordDate->date(), QTime(12, 0)));
        // The record goes to the first selected item, the one whose history the panel shows.
        record->setObjectForKey(THServiceRecordKeys::relationshipGearItem, items.first());
    }
    endStep();
    reloadPanels();
}

void THViewControllerGear::removeSelectedServiceRecord()
{
    QListWidgetItem *row = m_fields.serviceHistory->currentItem();
    THManagedObjectContext *context = managedObjectContext();
    if (!row || !context)
        return;
    // The row holds only the uuid, so the record is fetched by it. A record that has gone in the
    // meantime ends the method before a step is opened.
    THFetchRequest request(THServiceRecord::entityName());
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("%K == %@"),
                                                          {THServiceRecordKeys::uuid, row->data(Qt::UserRole)}));
    const QList<THManagedObject *> found = context->executeFetchRequest(request);
    if (found.isEmpty())
        return;
    beginStep(THLocalized(QStringLiteral("Remove Service Record")));
    context->deleteObject(found.first());
    endStep();
    reloadPanels();
}

// ---- Labels, changes, printing ----------------------------------------------------------------------

void THViewControllerGear::updateBottomLabel()
{
    THWindowController *wc = windowController();
    // The status bar belongs to the window and is shared by its views, so a hidden view must not
    // write to it.
    if (!wc || !wc->isVisibleController(this))
        return;
    const int n = m_gearController->count();
    // Just 1 takes the singular; 0 reads as plural.
    const QString itemWord = THLocalized(n == 1 ? QStringLiteral("Item") : QStringLiteral("Items"));
    if (m_mode == TableMode) {
        wc->updateStatusBarLabelWithString(THLocalized(QStringLiteral("GearStatsTable")).arg(n).arg(itemWord));
        return;
    }
    const int g = m_groupsController->count();
    const QString groupWord = THLocalized(g == 1 ? QStringLiteral("Group") : QStringLiteral("Groups"));
    wc->updateStatusBarLabelWithString(
        THLocalized(QStringLiteral("GearStats")).arg(n).arg(itemWord).arg(g).arg(groupWord));
}

void THViewControllerGear::unitPreferencesDidChange()
{
    if (!m_fields.weightUnits)
        return;
    // A units setting of 0 is metric, other values are imperial.
    m_fields.weightUnits->setText(THLocalized(gearSettings().intValue(QStringLiteral("units")) != 0
                                                  ? QStringLiteral("WeightImperial")
                                                  : QStringLiteral("WeightMetric")));
    // The weight field shows a converted value, so it must be filled again along with the unit
    // label.
    reloadPanels();
    if (m_gearCollection)
        m_gearCollection->viewport()->update();
}

void THViewControllerGear::managedObjectsChanged(const QVariantMap &userInfo)
{
    // The status text gives numbers of items and groups, so it is renewed when one of them was
    // inserted or deleted, not for plain edits.
    const bool label =
        THCatalogueChanges::insertsOrDeletes(userInfo, {THGearItem::entityName(), THGearGroup::entityName()});
    bool rearrange = false;
    // An edited gear item may now sort or filter differently, so the items need arranging again.
    // For an edited group a repaint of its collection is requested.
    for (const QVariant &id : userInfo.value(QStringLiteral("updated")).toList()) {
        const QString entity = id.value<THManagedObjectID>().entityName();
        if (entity == THGearItem::entityName())
            rearrange = true;
        else if (entity == THGearGroup::entityName() && m_groupCollection)
            m_groupCollection->viewport()->update();
    }
    // Done once after the loop, however many items changed.
    if (rearrange)
        m_gearController->rearrangeObjects();
    // Tested after the rearranging, which can itself empty the selection when a selected item no
    // longer passes the filter.
    if (selectedItemObjects().isEmpty())
        removeWindows();
    if (m_mode == TableMode)
        reloadBrowser();
    reloadPanels();
    if (label)
        updateBottomLabel();
}

void THViewControllerGear::printData()
{
    // Prints the arranged objects, so the output follows the current filter and order rather than
    // the whole content.
    prints.print(this, windowController(), managedObjectContext(), m_gearController->arrangedObjects(),
                 QStringLiteral("Thalvon Gear Export.pdf"));
}

// The outcome is not looked at: the print run is closed in the same way whether it succeeded or
// failed.
void THViewControllerGear::exporterDidFinish(THExportOutcome)
{
    prints.finished();
}

void THViewControllerGear::autosaveSplitview()
{
    // The state is binary, so it is stored as base64 text, which loadView decodes. Before the view
    // is loaded there is no splitter and the stored value is left alone.
    if (m_split)
        gearSettings().setValue(kSplit, QString::fromLatin1(m_split->saveState().toBase64()));
}
