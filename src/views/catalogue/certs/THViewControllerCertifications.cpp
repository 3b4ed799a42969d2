#include "THViewControllerCertifications.h"

#include "THCertCollectionView.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THCertification.h"
#include "model/THDiver.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "views/catalogue/kit/THCatalogueChanges.h"
#include "views/catalogue/kit/THCatalogueDives.h"
#include "views/catalogue/kit/THCatalogueFiles.h"
#include "views/catalogue/kit/THCollectionView.h"
#include "views/catalogue/kit/THFieldBinder.h"
#include "views/catalogue/kit/THSuperCollectionView.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>

namespace {

THSettings &settings()
{
    return THSettings::shared();
}

}

QString &THViewControllerCertifications::agencyResourcePath()
{
    static QString path = QStringLiteral(":/catalogue/Certifications.plist");
    return path;
}

QHash<QString, QStringList> THViewControllerCertifications::readAgencyResource(const QString &path)
{
    // A property list whose top dictionary maps each agency to an array of names.
    QHash<QString, QStringList> agencies;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return agencies;
    QXmlStreamReader xml(&file);
    int depth = 0;
    QString agency;
    bool inArray = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const auto name = xml.name();
            if (depth == 3 && name == QLatin1String("key")) {
                agency = xml.readElementText();
                --depth;
            } else if (depth == 3 && name == QLatin1String("array") && !agency.isEmpty()) {
                inArray = true;
                agencies.insert(agency, {});
            } else if (depth == 4 && inArray && name == QLatin1String("string")) {
                agencies[agency] << xml.readElementText();
                --depth;
            }
        } else if (xml.isEndElement()) {
            if (depth == 3 && xml.name() == QLatin1String("array")) {
                inArray = false;
                agency.clear();
            }
            --depth;
        }
    }
    if (xml.hasError())
        return {};
    return agencies;
}

THViewControllerCertifications::THViewControllerCertifications()
{
    setTitle(QStringLiteral("Certifications"));
    m_cachedCerts = readAgencyResource(agencyResourcePath());
    m_certs = new THArrayController(THCertification::entityName(), this);
    m_certs->setAvoidsEmptySelection(false);
}

THViewControllerCertifications::~THViewControllerCertifications()
{
    if (m_contextObserver)
        THNotificationCenter::defaultCenter().removeObserver(m_contextObserver);
    removeWindows();
    delete m_panel;
}

QString THViewControllerCertifications::titleForNewItemMenu() const
{
    return THLocalized(QStringLiteral("New Certification"));
}

QWidget *THViewControllerCertifications::loadView()
{
    THManagedObjectContext *context = managedObjectContext();
    m_certs->setManagedObjectContext(context);
    m_certs->fetch();
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    bar->addStretch(1);
    m_sortButton = new QToolButton;
    m_sortButton->setText(THLocalized(QStringLiteral("Sort options")));
    m_sortButton->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(m_sortButton);
    layout->addLayout(bar);
    m_collection = new THCollectionView;
    m_collection->setObjectName(QStringLiteral("certsCollection"));
    m_collection->setWindowController(windowController());
    m_collection->setCardMaker([] { return std::make_unique<THCertCollectionView>(); });
    m_collection->setCardSize(THCertCollectionView::cardSize);
    m_collection->setContent(m_certs);
    m_collection->setEmptyText(THLocalized(QStringLiteral("CollectionNoCerts")));
    layout->addWidget(m_collection, 1);

    m_sortMenu = new QMenu(root);
    struct Entry {
        const char *title;
        int tag;
    };
    for (const Entry &e : {Entry{"Sort by Name", SortByName}, Entry{"Sort by Date Attained", SortByAttained},
                           Entry{"Sort ascending", SortAscending}, Entry{"Sort descending", SortDescending}}) {
        QAction *action = m_sortMenu->addAction(THLocalized(QString::fromLatin1(e.title)));
        action->setData(e.tag);
        const int tag = e.tag;
        connect(action, &QAction::triggered, this, [this, tag] { toggleSorting(tag); });
    }
    m_sortMenu->addSeparator();
    connect(m_sortMenu->addAction(THLocalized(QStringLiteral("Add certification"))), &QAction::triggered, this,
            &THViewControllerCertifications::addCertification);
    connect(m_sortMenu->addAction(THLocalized(QStringLiteral("Inspect Selected"))), &QAction::triggered, this,
            &THViewControllerCertifications::getInfo);
    m_sortButton->setMenu(m_sortMenu);

    makePanel(root);
    connect(m_certs, &THArrayController::selectionChanged, this, &THViewControllerCertifications::reloadPanel);
    if (context)
        m_contextObserver = THNotificationCenter::defaultCenter().addObserver(
            THManagedObjectContextObjectsDidChangeNotification,
            [self = QPointer<THViewControllerCertifications>(this)](const THNotification &note) {
                if (self)
                    self->managedObjectsChanged(note.userInfo);
            },
            context);
    toggleSorting();
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerCertifications>(this)] {
        if (self) {
            self->certificationTypeDidChange();
            self->updateBottomLabel();
        }
    });
    reloadPanel();
    return root;
}

void THViewControllerCertifications::makePanel(QWidget *)
{
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("certEditPanel"));
    m_panel->resize(640, 400);
    auto *outer = new QHBoxLayout(m_panel);
    auto *form = new QFormLayout;
    outer->addLayout(form, 1);
    m_binder = new THFieldBinder([this] { return m_certs->selectedObjects(); }, [this] { return managedObjectContext(); }, this);
    m_agency = new QComboBox;
    m_agency->setEditable(true);
    m_agency->setObjectName(QStringLiteral("certAgency"));
    m_binder->bind(m_agency, QStringLiteral("agency"));
    connect(m_agency, &QComboBox::currentTextChanged, this, [this] {
        if (!m_binder->isLoading())
            certificationTypeDidChange();
    });
    m_name = new QComboBox;
    m_name->setEditable(true);
    m_name->setObjectName(QStringLiteral("certName"));
    m_binder->bind(m_name, QStringLiteral("name"));
    // Left with a name the agency lists in other letter case, the box would take the listed
    // spelling over the stored one: names match exactly.
    m_name->completer()->setCaseSensitivity(Qt::CaseSensitive);
    m_attained = new QDateEdit;
    m_attained->setCalendarPopup(true);
    m_attained->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_binder->bind(m_attained, QStringLiteral("attained"));
    m_diver = new QComboBox;
    connect(m_diver, &QComboBox::activated, this, [this](int index) {
        THCertification *cert = selectedCollectionItem();
        THWindowController *wc = windowController();
        if (!cert || m_binder->isLoading())
            return;
        const QString uuid = m_diver->itemData(index).toString();
        THManagedObject *diver = uuid.isEmpty() || !wc ? nullptr : wc->objectOfType(THDiver::entityName(), uuid);
        if (cert->objectForKey(QStringLiteral("relationshipDiver")) == diver)
            return;
        THUndoManager *undo = managedObjectContext() ? managedObjectContext()->undoManager() : nullptr;
        if (undo) {
            managedObjectContext()->processPendingChanges();
            undo->beginUndoGrouping();
            undo->setActionName(THLocalized(QStringLiteral("Diver")));
        }
        cert->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
        if (undo)
            undo->endUndoGrouping();
    });
    auto line = [this](const QString &key) {
        auto *edit = new QLineEdit;
        edit->setObjectName(key);
        m_binder->bind(edit, key);
        return edit;
    };
    form->addRow(THLocalized(QStringLiteral("Agency")), m_agency);
    form->addRow(THLocalized(QStringLiteral("Certification")), m_name);
    form->addRow(THLocalized(QStringLiteral("Attained")), m_attained);
    form->addRow(THLocalized(QStringLiteral("Diver")), m_diver);
    form->addRow(THLocalized(QStringLiteral("Diver Number")), line(QStringLiteral("diverNumber")));
    form->addRow(THLocalized(QStringLiteral("Instructor")), line(QStringLiteral("instructorName")));
    form->addRow(THLocalized(QStringLiteral("Instructor Number")), line(QStringLiteral("instructorNumber")));
    form->addRow(THLocalized(QStringLiteral("Dive Shop")), line(QStringLiteral("instructorShop")));
    m_default = new QCheckBox(THLocalized(QStringLiteral("Default certification")));
    connect(m_default, &QCheckBox::clicked, this, &THViewControllerCertifications::setDefaultCertification);
    form->addRow(QString(), m_default);
    m_dives = new QPushButton(THLocalized(QStringLiteral("View Dives")));
    connect(m_dives, &QPushButton::clicked, this, &THViewControllerCertifications::viewDivesMadeWithSelectedCertification);
    form->addRow(QString(), m_dives);
    auto *wells = new QVBoxLayout;
    outer->addLayout(wells, 1);
    m_front = new THImageViewCert(this, false);
    m_back = new THImageViewCert(this, true);
    for (THImageViewCert *well : {m_front, m_back}) {
        well->setDelegate(this);
        well->setMinimumSize(240, 150);
        wells->addWidget(new QLabel(THLocalized(well->isBack() ? QStringLiteral("Back") : QStringLiteral("Front"))));
        wells->addWidget(well, 1);
    }
}

THCertification *THViewControllerCertifications::selectedCollectionItem() const
{
    const QList<THManagedObject *> selected = m_certs->selectedObjects();
    return selected.isEmpty() ? nullptr : dynamic_cast<THCertification *>(selected.first());
}

void THViewControllerCertifications::reloadPanel()
{
    if (!m_panel)
        return;
    reloadAgencies();
    m_binder->reload();
    THCertification *cert = selectedCollectionItem();
    const QSignalBlocker block(m_diver);
    m_diver->clear();
    m_diver->addItem(QString(), QString());
    if (THManagedObjectContext *context = managedObjectContext())
        for (THManagedObject *diver : context->executeFetchRequest(THFetchRequest(THDiver::entityName())))
            m_diver->addItem(static_cast<THDiver *>(diver)->displayName(), diver->valueForKey(QStringLiteral("uuid")));
    THManagedObject *diver = cert ? cert->objectForKey(QStringLiteral("relationshipDiver")) : nullptr;
    m_diver->setCurrentIndex(diver ? std::max(0, m_diver->findData(diver->valueForKey(QStringLiteral("uuid")))) : 0);
    m_diver->setEnabled(cert);
    m_default->setEnabled(cert);
    m_default->setChecked(cert && cert->isDefault());
    m_dives->setEnabled(cert);
    m_front->setImageFromFile(cert ? cert->cardFrontFullPath() : QString());
    m_back->setImageFromFile(cert ? cert->cardBackFullPath() : QString());
}

void THViewControllerCertifications::reloadAgencies()
{
    const QString text = m_agency->currentText();
    const QSignalBlocker block(m_agency);
    m_agency->clear();
    m_agency->addItems(certificationAgencies());
    m_agency->setCurrentText(text);
}

QStringList THViewControllerCertifications::certificationAgencies() const
{
    QStringList agencies = m_cachedCerts.keys();
    for (THManagedObject *cert : m_certs->content()) {
        const QString agency = cert->valueForKey(QStringLiteral("agency")).toString();
        if (!agency.isEmpty() && !agencies.contains(agency))
            agencies << agency;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(agencies.begin(), agencies.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return agencies;
}

void THViewControllerCertifications::certificationTypeDidChange()
{
    if (!m_name)
        return;
    const QString current = m_name->currentText();
    const QSignalBlocker block(m_name);
    m_name->clear();
    const QString agency = m_agency->currentText();
    if (!agency.isEmpty())
        m_name->addItems(m_cachedCerts.value(agency));
    // The name shown stays as it is: the current entry when the agency lists it.
    m_name->setCurrentIndex(current.isEmpty() ? -1 : m_name->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_name->setEditText(current);
}

void THViewControllerCertifications::toggleSorting(int tag)
{
    bool ascending = settings().boolValue(QStringLiteral("certSortAsc"));
    int index = settings().boolValue(QStringLiteral("certSortCert")) ? SortByName : SortByAttained;
    if (tag == SortAscending)
        ascending = true;
    else if (tag == SortDescending)
        ascending = false;
    else if (tag >= 0)
        index = tag;
    QList<THSortDescriptor> sort;
    if (index == SortByName)
        sort = {THSortDescriptor(QStringLiteral("name"), ascending)};
    else if (index == SortByAttained)
        sort = {THSortDescriptor(QStringLiteral("attained"), ascending)};
    settings().setValue(QStringLiteral("certSortCert"), index == SortByName);
    settings().setValue(QStringLiteral("certSortAttained"), index == SortByAttained);
    settings().setValue(QStringLiteral("certSortAsc"), ascending);
    settings().setValue(QStringLiteral("certSortDesc"), !ascending);
    m_certs->setSortDescriptors(sort);
}

void THViewControllerCertifications::addCertification()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    view();
    m_certs->setFilterPredicate(nullptr);
    removeWindows();
    THUndoManager *undo = context->undoManager();
    if (undo) {
        context->processPendingChanges();
        undo->beginUndoGrouping();
        undo->setActionName(THLocalized(QStringLiteral("New Certification")));
    }
    THManagedObject *cert = context->insertNewObjectForEntityForName(THCertification::entityName());
    if (undo)
        undo->endUndoGrouping();
    m_certs->rearrangeObjects();
    if (cert)
        m_certs->setSelectedObjects({cert});
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerCertifications>(this)] {
        if (self)
            self->updateBottomLabel();
    });
    // A failed save is shown (saveAction reports it), never ignored.
    if (windowController())
        windowController()->saveAction();
    else
        static_cast<void>(context->save()); // without a window only the save's own log reports it
}

void THViewControllerCertifications::getInfo()
{
    if (THSuperCollectionView *card = m_collection ? m_collection->selectedView() : nullptr)
        card->showEditPanel();
}

void THViewControllerCertifications::removeWindows()
{
    if (m_collection)
        m_collection->removeAttachedWindows();
}

void THViewControllerCertifications::applyFilter(const THPredicatePtr &predicate)
{
    removeWindows();
    m_certs->setFilterPredicate(predicate);
    updateBottomLabel();
}

void THViewControllerCertifications::setDefaultCertification(bool on)
{
    THCertification *cert = selectedCollectionItem();
    THManagedObjectContext *context = managedObjectContext();
    if (!cert || !context)
        return;
    THUndoManager *undo = context->undoManager();
    if (undo) {
        context->processPendingChanges();
        undo->beginUndoGrouping();
        undo->setActionName(THLocalized(QStringLiteral("Default certification")));
    }
    cert->setValueForKey(QStringLiteral("isDefault"), on);
    if (on)
        if (THManagedObject *diver = cert->objectForKey(QStringLiteral("relationshipDiver")))
            for (THManagedObject *other : diver->objectsForKey(QStringLiteral("relationshipCertifications")))
                if (other != cert)
                    other->setValueForKey(QStringLiteral("isDefault"), false);
    if (undo) {
        undo->endUndoGrouping();
        context->processPendingChanges();
    }
    if (m_default)
        m_default->setChecked(on);
}

void THViewControllerCertifications::viewDivesMadeWithSelectedCertification()
{
    THCertification *cert = selectedCollectionItem();
    if (!cert)
        return;
    const THPredicatePtr predicate =
        THPredicate::predicateWithFormat(QStringLiteral("(relationshipCertification.objectID = %@)"),
                                         {QVariant::fromValue(cert->objectID())});
    const int count = cert->diveCount();
    const QString name = cert->valueForKey(QStringLiteral("name")).toString();
    const QString text = count == 1 ? THLocalized(QStringLiteral("OneDiveMadeWithCert")).arg(name)
                                    : THLocalized(QStringLiteral("DivesMadeWithCert")).arg(count).arg(name);
    removeWindows();
    THCatalogueDives::showDives(windowController(), predicate, text);
}

void THViewControllerCertifications::refreshThumbnailForObjectWithId(const QString &uuid)
{
    if (THSuperCollectionView *card = m_collection ? m_collection->cardForUuid(uuid) : nullptr)
        card->refreshImage();
}

bool THViewControllerCertifications::imageViewDoubleClicked(THImageView *well)
{
    const QList<THManagedObject *> selected = m_certs->selectedObjects();
    if (selected.size() != 1)
        return true;
    auto *cert = static_cast<THCertification *>(selected.first());
    const QString path = well == m_back ? cert->cardBackFullPath() : cert->cardFrontFullPath();
    if (!path.isEmpty())
        THCatalogueFiles::openConfinedFile(path, THUtilities::certificationImageFolder(), fileOpener);
    return true;
}

void THViewControllerCertifications::updateBottomLabel()
{
    THWindowController *wc = windowController();
    if (!wc || !wc->isVisibleController(this))
        return;
    const int n = m_certs->count();
    wc->updateStatusBarLabelWithString(n == 1 ? THLocalized(QStringLiteral("Certification"))
                                              : THLocalized(QStringLiteral("Certifications")).arg(n));
}

void THViewControllerCertifications::managedObjectsChanged(const QVariantMap &userInfo)
{
    const bool label = THCatalogueChanges::insertsOrDeletes(userInfo, {THCertification::entityName()});
    if (m_certs->selectedObjects().isEmpty())
        removeWindows();
    reloadPanel();
    if (label)
        updateBottomLabel();
}

void THViewControllerCertifications::printData()
{
    const QList<THManagedObject *> shown = m_certs->arrangedObjects();
    THManagedObjectContext *context = managedObjectContext();
    if (shown.isEmpty() || !context)
        return;
    if (windowController())
        windowController()->saveAction();
    else
        static_cast<void>(context->save()); // without a window only the save's own log reports it
    QList<THManagedObjectID> ids;
    for (THManagedObject *cert : shown)
        ids << cert->objectID();
    prints.start(this, context->persistentStoreCoordinator(), ids, QStringLiteral("Thalvon Certifications Export.pdf"));
}

void THViewControllerCertifications::exporterDidFinish(THExportOutcome)
{
    prints.finished();
}
