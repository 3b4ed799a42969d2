/*
 * Runs the certifications page: a collection of cards, a sort menu and an edit panel, all working
 * on one array controller that holds the certifications and the selection. A selection change
 * reloads the panel. Most fields write through a field binder, while the diver box and the default
 * box change the model in steps of their own. Course names offered for an agency come from a
 * property list read at construction. The collection and the panel exist only once the view is
 * loaded, so methods that can run earlier test for them first.
 */
#include "THViewControllerCertifications.h"

#include "THCertCollectionView.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THCertification.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "views/catalogue/kit/THCatalogueChanges.h"
#include "views/catalogue/kit/THCatalogueDives.h"
#include "views/catalogue/kit/THCatalogueFiles.h"
#include "views/catalogue/kit/THCatalogueKit.h"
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

QString &THViewControllerCertifications::agencyResourcePath()
{
    static QString path = QStringLiteral(":/catalogue/Certifications.plist");
    return path;
}

// Tracks the nesting depth to tell the elements apart: plist is 1, the top dictionary 2, its keys
// and arrays 3, and the strings in an array 4. A key is remembered until the array after it has
// been read. A file that can't be opened gives an empty hash.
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
                // readElementText has already consumed the closing tag, so the end branch below
                // won't see it and the depth is taken back here. Without this the next key would
                // count as depth 4 and be missed.
                --depth;
            } else if (depth == 3 && name == QLatin1String("array") && !agency.isEmpty()) {
                inArray = true;
                // Entered before any name is read, so an agency with an empty array is still
                // offered. An agency that occurs twice keeps only its last array.
                agencies.insert(agency, {});
            } else if (depth == 4 && inArray && name == QLatin1String("string")) {
                agencies[agency] << xml.readElementText();
                --depth;
            }
        } else if (xml.isEndElement()) {
            // The depth still counts the array itself here, as it is lowered only afterwards.
            // Forgetting the agency makes a following array without a key be skipped.
            if (depth == 3 && xml.name() == QLatin1String("array")) {
                inArray = false;
                agency.clear();
            }
            --depth;
        }
    }
    // A malformed file gives no agencies at all, rather than those read before the error.
    if (xml.hasError())
        return {};
    return agencies;
}

THViewControllerCertifications::THViewControllerCertifications()
    : THCatalogueViewController(THCertification::entityName(), QStringLiteral("Certifications"),
                                QStringLiteral("New Certification")),
      m_certs(items())
{
    // Read once for each controller; pointing agencyResourcePath elsewhere later has no effect on
    // this one.
    m_cachedCerts = readAgencyResource(agencyResourcePath());
}

THViewControllerCertifications::~THViewControllerCertifications()
{
    // Notifications and attached windows go first, so that neither can reach the panel once it is
    // deleted. The fields and wells laid out in the panel are deleted with it.
    stopObservingChanges();
    removeWindows();
    delete m_panel;
}

QWidget *THViewControllerCertifications::loadView()
{
    QWidget *root = makeCataloguePage(QString());
    m_collection = makeCollection<THCertCollectionView>(QStringLiteral("certsCollection"), m_certs,
                                                        QStringLiteral("CollectionNoCerts"));
    addModePage(m_collection);
    makeSortMenu({{"Sort by Name", SortByName},
                  {"Sort by Date Attained", SortByAttained},
                  {"Sort ascending", SortAscending},
                  {"Sort descending", SortDescending}},
                 [this](int tag) { toggleSorting(tag); },
                 {{"Add certification", [this] { addCertification(); }}, {"Inspect Selected", [this] { getInfo(); }}});

    makePanel(root);
    connect(m_certs, &THArrayController::selectionChanged, this, &THViewControllerCertifications::reloadPanel);
    observeChanges();
    toggleSorting();
    // Runs on the next pass of the event loop, after loadView has returned the page. The guarded
    // pointer turns it into a no-op if the controller is gone by then.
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
    m_panel = THCatalogueKit::makePanel(QStringLiteral("certEditPanel"), {640, 400});
    auto *outer = new QHBoxLayout(m_panel);
    auto *form = new QFormLayout;
    outer->addLayout(form, 1);
    // The binder gets functions instead of values, so it can ask for the selection and the context
    // that are current when it needs them.
    m_binder = new THFieldBinder([this] { return m_certs->selectedObjects(); },
                                 [this] { return managedObjectContext(); }, this);
    m_agency = new QComboBox;
    m_agency->setEditable(true);
    m_agency->setObjectName(QStringLiteral("certAgency"));
    m_binder->bind(m_agency, THCertificationKeys::agency);
    connect(m_agency, &QComboBox::currentTextChanged, this, [this] {
        if (!m_binder->isLoading())
            certificationTypeDidChange();
    });
    m_name = new QComboBox;
    m_name->setEditable(true);
    m_name->setObjectName(QStringLiteral("certName"));
    m_binder->bind(m_name, THCertificationKeys::name);
    // Left with a name the agency lists in other letter case, the box would take the listed
    // spelling over the stored one: names match exactly.
    m_name->completer()->setCaseSensitivity(Qt::CaseSensitive);
    m_attained = new QDateEdit;
    m_attained->setCalendarPopup(true);
    m_attained->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_binder->bind(m_attained, THCertificationKeys::attained);
    m_diver = new QComboBox;
    // QComboBox sends activated only when the user picks an entry, so filling the box in
    // reloadPanel doesn't write to the certification.
    connect(m_diver, &QComboBox::activated, this, [this](int index) {
        THCertification *cert = selectedCollectionItem();
        THWindowController *wc = windowController();
        if (!cert || m_binder->isLoading())
            return;
        const QString uuid = m_diver->itemData(index).toString();
        // The blank first row carries an empty uuid and gives a null diver, which takes the
        // certification away from its diver.
        THManagedObject *diver = uuid.isEmpty() || !wc ? nullptr : wc->objectOfType(THDiver::entityName(), uuid);
        // Picking the diver already set must not leave an empty undo step behind.
        if (cert->objectForKey(THCertificationKeys::relationshipDiver) == diver)
            return;
        beginStep(THLocalized(QStringLiteral("Diver")));
        cert->setObjectForKey(THCertificationKeys::relationshipDiver, diver);
        endStep(false);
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
    form->addRow(THLocalized(QStringLiteral("Diver Number")), line(THCertificationKeys::diverNumber));
    form->addRow(THLocalized(QStringLiteral("Instructor")), line(THCertificationKeys::instructorName));
    form->addRow(THLocalized(QStringLiteral("Instructor Number")), line(THCertificationKeys::instructorNumber));
    form->addRow(THLocalized(QStringLiteral("Dive Shop")), line(THCertificationKeys::instructorShop));
    m_default = new QCheckBox(THLocalized(QStringLiteral("Default certification")));
    // The clicked signal comes from the user only, unlike toggled, so the setChecked calls in
    // reloadPanel and setDefaultCertification don't start another change.
    connect(m_default, &QCheckBox::clicked, this, &THViewControllerCertifications::setDefaultCertification);
    form->addRow(QString(), m_default);
    m_dives = new QPushButton(THLocalized(QStringLiteral("View Dives")));
    connect(m_dives, &QPushButton::clicked, this,
            &THViewControllerCertifications::viewDivesMadeWithSelectedCertification);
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
    // With several cards selected the first one stands for all of them; the default box, the diver
    // box and the wells act on that one.
    return selected.isEmpty() ? nullptr : dynamic_cast<THCertification *>(selected.first());
}

void THViewControllerCertifications::reloadPanel()
{
    if (!m_panel)
        return;
    // The agencies are listed before the binder reloads, so that the text for the new selection is
    // written last, over the text reloadAgencies put back.
    reloadAgencies();
    m_binder->reload();
    THCertification *cert = selectedCollectionItem();
    const QSignalBlocker block(m_diver);
    // Rebuilt from a fresh fetch on each reload, so added, renamed and deleted divers are picked
    // up. Row 0 is blank and means no diver.
    m_diver->clear();
    m_diver->addItem(QString(), QString());
    if (THManagedObjectContext *context = managedObjectContext())
        for (THManagedObject *diver : context->executeFetchRequest(THFetchRequest(THDiver::entityName())))
            m_diver->addItem(static_cast<THDiver *>(diver)->displayName(), diver->valueForKey(THDiverKeys::uuid));
    THManagedObject *diver = cert ? cert->objectForKey(THCertificationKeys::relationshipDiver) : nullptr;
    // findData returns -1 for a diver that isn't in the list; max turns that into 0, the blank
    // row.
    m_diver->setCurrentIndex(diver ? std::max(0, m_diver->findData(diver->valueForKey(THDiverKeys::uuid))) : 0);
    m_diver->setEnabled(cert);
    m_default->setEnabled(cert);
    m_default->setChecked(cert && cert->isDefault());
    m_dives->setEnabled(cert);
    m_front->setImageFromFile(cert ? cert->cardFrontFullPath() : QString());
    m_back->setImageFromFile(cert ? cert->cardBackFullPath() : QString());
}

void THViewControllerCertifications::reloadAgencies()
{
    // Clearing an editable box also wipes its text. The text is kept and put back with signals
    // blocked, so that refilling the list doesn't look like an edit of the agency.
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
        const QString agency = cert->valueForKey(THCertificationKeys::agency).toString();
        // The comparison is exact: "Blue" and "BLUE" are two entries, although the sort below
        // treats them as equal and may put either first.
        if (!agency.isEmpty() && !agencies.contains(agency))
            agencies << agency;
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(agencies.begin(), agencies.end(),
              [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return agencies;
}

// Swaps the list of names while keeping the typed name, with signals blocked so that the swap
// isn't taken for an edit. An agency not in the property list, or spelled in other letter case,
// gives an empty list, and the name can still be typed freely.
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
    m_name->setCurrentIndex(current.isEmpty() ? -1
                                              : m_name->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Needed for a name the agency doesn't list: findText then gives -1, which leaves the box
    // without text until it is written back here.
    m_name->setEditText(current);
}

// Lets chooseSort turn the tag into a sort column and a direction. The column numbers match
// SortTag, so 0 sorts by name and 1 by date attained; any other number hands the controller an
// empty list of descriptors.
void THViewControllerCertifications::toggleSorting(int tag)
{
    const auto [index, ascending] = THCatalogueKit::chooseSort(tag, QStringLiteral("certSort"),
                                                               {QStringLiteral("Cert"), QStringLiteral("Attained")});
    QList<THSortDescriptor> sort;
    if (index == SortByName)
        sort = {THSortDescriptor(THCertificationKeys::name, ascending)};
    else if (index == SortByAttained)
        sort = {THSortDescriptor(THCertificationKeys::attained, ascending)};
    m_certs->setSortDescriptors(sort);
}

void THViewControllerCertifications::addCertification()
{
    const auto prepare = [this] {
        // An active search could hide the new card, so the filter is dropped, and panels hung from
        // other cards are closed.
        m_certs->setFilterPredicate(nullptr);
        removeWindows();
    };
    if (!insertSelected(m_certs, THLocalized(QStringLiteral("New Certification")), prepare, false))
        return;
    updateBottomLabelLater();
    // A failed save is shown (saveAction reports it), never ignored.
    THCatalogueKit::save(windowController(), managedObjectContext());
}

void THViewControllerCertifications::getInfo()
{
    if (m_collection)
        m_collection->showSelectedEditPanel();
}

void THViewControllerCertifications::removeWindows()
{
    // Also called by the destructor, where the collection is null if the view was never loaded.
    if (m_collection)
        m_collection->removeAttachedWindows();
}

// Keeps at most one default for each diver when switching on: with A the default, choosing B sets
// B and clears A. Switching off clears only this certification and names no successor. All the
// changes lie in one step, so they are undone together.
void THViewControllerCertifications::setDefaultCertification(bool on)
{
    THCertification *cert = selectedCollectionItem();
    THManagedObjectContext *context = managedObjectContext();
    if (!cert || !context)
        return;
    beginStep(THLocalized(QStringLiteral("Default certification")));
    cert->setValueForKey(THCertificationKeys::isDefault, on);
    // A certification without a diver has no others to compete with, so only its own flag is set.
    if (on)
        if (THManagedObject *diver = cert->objectForKey(THCertificationKeys::relationshipDiver))
            for (THManagedObject *other : diver->objectsForKey(THDiverKeys::relationshipCertifications))
                if (other != cert)
                    other->setValueForKey(THCertificationKeys::isDefault, false);
    endStep();
    if (m_default)
        m_default->setChecked(on);
}

void THViewControllerCertifications::viewDivesMadeWithSelectedCertification()
{
    THCertification *cert = selectedCollectionItem();
    if (!cert)
        return;
    // Matches dives by the identity of their certification, not by its name, so two certifications
    // with the same name stay apart.
    const THPredicatePtr predicate =
        THPredicate::predicateWithFormat(QStringLiteral("(%K.objectID = %@)"), {THDiveKeys::relationshipCertification,
                                                                                QVariant::fromValue(cert->objectID())});
    const int count = cert->diveCount();
    const QString name = cert->valueForKey(THCertificationKeys::name).toString();
    // Only a count of exactly 1 takes the singular text, which has a place for the name alone; 0
    // and 2 both use the plural text with the count first and the name second.
    const QString text = count == 1 ? THLocalized(QStringLiteral("OneDiveMadeWithCert")).arg(name)
                                    : THLocalized(QStringLiteral("DivesMadeWithCert")).arg(count).arg(name);
    // The edit panel is closed before the window turns to the dives.
    removeWindows();
    THCatalogueDives::showDives(windowController(), predicate, text);
}

void THViewControllerCertifications::refreshThumbnailForObjectWithId(const QString &uuid)
{
    if (m_collection)
        m_collection->refreshCardImage(uuid);
}

bool THViewControllerCertifications::imageViewDoubleClicked(THImageView *well)
{
    // Any well other than the back one counts as the front.
    const bool back = well == m_back;
    return THCatalogueFiles::openPictureOfOnly(
        m_certs->selectedObjects(),
        [back](THManagedObject *object) {
            auto *cert = static_cast<THCertification *>(object);
            return back ? cert->cardBackFullPath() : cert->cardFrontFullPath();
        },
        THUtilities::certificationImageFolder(), fileOpener);
}

void THViewControllerCertifications::updateBottomLabel()
{
    THCatalogueKit::showCount(this, m_certs->count(), QStringLiteral("Certification"),
                              QStringLiteral("Certifications"));
}

void THViewControllerCertifications::printData()
{
    // Takes the arranged objects, so the cards are printed in the order the controller has them
    // in.
    prints.print(this, windowController(), managedObjectContext(), m_certs->arrangedObjects(),
                 QStringLiteral("Thalvon Certifications Export.pdf"));
}

void THViewControllerCertifications::exporterDidFinish(THExportOutcome)
{
    // Called whatever the outcome was, so a failed export is closed off as well.
    prints.finished();
}
