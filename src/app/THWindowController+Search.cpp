// The window's search field and the services it offers the content views around the dive list:
// searching the shown view, the dive list filtered by a view's own predicate, the current
// filter, objects looked up and inserted by entity name, revert, and the dive list's photo
// commands.

#include "THWindowController+Search.h"

#include "app/THArrayController.h"
#include "app/THBaseNode.h"
#include "app/THSourceListView.h"
#include "app/THWindowControllerShell.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THCompoundPredicate.h"
#include "platform/store/THExpression.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THKeyValueCoding.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THRelationshipDescription.h"
#include "platform/store/THSaveChanges.h"
#include "platform/store/THValue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

namespace {

using Kind = THViewController::Kind;
using CP = THComparisonPredicate;

const QString searchNotesKey = QStringLiteral("THPreferenceSearchNotes");
const QString anyPrefix = QStringLiteral("ANY ");

// The catalogue views filter their own items; the fields each one searches.
const QList<std::pair<Kind, QStringList>> &catalogueFields()
{
    static const QList<std::pair<Kind, QStringList>> fields{
        {Kind::Gear,
         {QStringLiteral("name"), QStringLiteral("manufacturer"), QStringLiteral("type"),
          QStringLiteral("relationshipOwner.displayName")}},
        {Kind::Sites, {QStringLiteral("country"), QStringLiteral("location"), QStringLiteral("name")}},
        {Kind::Critters,
         {QStringLiteral("name"), QStringLiteral("species"),
          QStringLiteral("relationshipCritterToCritterCategory.name")}},
        {Kind::Certifications,
         {QStringLiteral("agency"), QStringLiteral("relationshipDiver.displayName"), QStringLiteral("instructorName"),
          QStringLiteral("instructorShop"), QStringLiteral("name")}},
    };
    return fields;
}

const QStringList &diveFields()
{
    static const QStringList fields{
        QStringLiteral("relationshipDiveSite.country"),
        QStringLiteral("relationshipDiveSite.name"),
        QStringLiteral("relationshipDiveSite.location"),
        QStringLiteral("relationshipDiver.displayName"),
        QStringLiteral("ANY relationshipBuddies.name"),
        QStringLiteral("ANY relationshipTags.name"),
        QStringLiteral("ANY relationshipDiveTypes.name"),
        QStringLiteral("boatName"),
        QStringLiteral("computer"),
        QStringLiteral("diveOperator"),
        QStringLiteral("diveMaster"),
    };
    return fields;
}

// The word within each of the fields, one condition per field.
QList<THPredicatePtr> fieldConditions(const QStringList &fields, const QString &word)
{
    // The word is compared as typed: it is a value of the predicate, never part of its text.
    const THExpressionPtr value = THExpression::expressionForConstantValue(word);
    QList<THPredicatePtr> conditions;
    for (const QString &field : fields) {
        const bool any = field.startsWith(anyPrefix);
        conditions << CP::predicateWithLeftExpression(
            THExpression::expressionForKeyPath(any ? field.mid(anyPrefix.size()) : field), value,
            any ? CP::Any : CP::Direct, CP::Contains, CP::CaseInsensitive | CP::DiacriticInsensitive);
    }
    return conditions;
}

// The condition one searched word puts on an object: the word within any of the fields.
THPredicatePtr wordCondition(const QStringList &fields, const QString &word)
{
    const QList<THPredicatePtr> either = fieldConditions(fields, word);
    return either.isEmpty() ? nullptr : THCompoundPredicate::orPredicateWithSubpredicates(either);
}

THPredicatePtr allOf(const QList<THPredicatePtr> &conditions)
{
    if (conditions.isEmpty())
        return nullptr;
    if (conditions.size() == 1)
        return conditions.first();
    return THCompoundPredicate::andPredicateWithSubpredicates(conditions);
}

// Reads and folds one field of object as the search's comparison does; a value the texts cannot
// stand for (a list where one value is expected) is judged by the field's condition.
void foldField(const THManagedObject *object, const QString &field, THSearchFoldedTexts::Field *folded)
{
    folded->read = true;
    auto add = [folded](const QVariant &value) {
        if (value.typeId() == QMetaType::QString)
            folded->texts << THValue::fold(value.toString(), true, true);
    };
    const bool any = field.startsWith(anyPrefix);
    const QVariant value = object->valueForKeyPath(any ? field.mid(anyPrefix.size()) : field);
    if (any) {
        for (const QVariant &member : THKVC::collectionMembers(value))
            add(member);
    } else if (THKVC::isCollection(value)) {
        folded->exact = false;
    } else {
        add(value);
    }
}

// The kept texts of object, unread fields only when none are kept yet.
THSearchFoldedTexts::Entry &foldedEntry(THSearchFoldedTexts *cache, const THManagedObject *object)
{
    const qint64 key = object->primaryKey();
    auto entry = cache->byKey.find(key);
    if (entry == cache->byKey.end())
        entry = cache->byKey.insert(key, THSearchFoldedTexts::Entry(cache->fields.size()));
    return *entry;
}

// Keeps the texts of fields (those of other fields are dropped).
void useFields(THSearchFoldedTexts *cache, const QStringList &fields)
{
    if (cache->fields == fields)
        return;
    cache->clear();
    cache->fields = fields;
}

// The dives whose searched texts the context's unsaved changes alter: dives inserted, changed or
// deleted, and dives linked to a changed object. Their texts are read from the objects.
QSet<const THManagedObject *> divesWithUnsavedChanges(THManagedObjectContext *context)
{
    QSet<const THManagedObject *> dives;
    if (!context || !context->hasChanges())
        return dives;
    QList<THManagedObject *> changed = context->insertedObjects();
    changed += context->updatedObjects();
    changed += context->deletedObjects();
    for (THManagedObject *object : std::as_const(changed)) {
        if (!object->entity())
            continue;
        if (object->entity()->name() == QLatin1String("Dive")) {
            dives.insert(object);
            continue;
        }
        for (const THRelationshipDescription &link : object->entity()->relationships()) {
            if (link.destinationEntityName() != QLatin1String("Dive"))
                continue;
            if (link.isToMany()) {
                for (THManagedObject *dive : object->objectsForKey(link.name()))
                    dives.insert(dive);
            } else if (THManagedObject *dive = object->objectForKey(link.name())) {
                dives.insert(dive);
            }
        }
    }
    return dives;
}

// Whether keys, changed in an object of entity that dives' texts come from (a site, a diver...),
// may change those texts: anything but the dives it is linked to may (a name). A dive added or
// deleted there has its own texts dropped apart. No keys: the object no longer tells what changed
// (a value put back), so anything may have.
bool textsMayChange(const THEntityDescription *entity, const QStringList &keys)
{
    if (!entity || keys.isEmpty())
        return true;
    for (const QString &key : keys) {
        const THRelationshipDescription *link = entity->relationshipNamed(key);
        if (!link || link->destinationEntityName() != QLatin1String("Dive"))
            return true;
    }
    return false;
}

// The objects dives' texts come from: a change of one may change the texts of many dives.
const QSet<QString> &textSources()
{
    static const QSet<QString> sources{QStringLiteral("DiveSite"), QStringLiteral("Diver"), QStringLiteral("Buddy"),
                                       QStringLiteral("Tag"), QStringLiteral("DiveType")};
    return sources;
}

// Reads every field of the dives that have no texts yet from the store, on the window's
// thread. Dives with unsaved changes are left to the read from their objects.
void foldFromStore(THSearchFoldedTexts *cache, THManagedObjectContext *context, const QList<THManagedObject *> &dives)
{
    cache->readFromStore = true;
    if (!context || dives.isEmpty())
        return;
    const QSet<const THManagedObject *> unsaved = divesWithUnsavedChanges(context);
    QList<const THManagedObject *> read;
    read.reserve(dives.size());
    for (const THManagedObject *dive : dives)
        if (dive->managedObjectContext() && !dive->isDeleted() && !dive->isInserted() && !unsaved.contains(dive)
            && !cache->packed.holds(dive->primaryKey()))
            read.append(dive);
    // Every entry is made first: the table does not move them afterwards.
    cache->byKey.reserve(cache->byKey.size() + read.size());
    for (const THManagedObject *dive : std::as_const(read))
        foldedEntry(cache, dive);
    QHash<qint64, QList<THSearchFoldedTexts::Field> *> byKey;
    byKey.reserve(read.size());
    for (const THManagedObject *dive : std::as_const(read)) {
        QList<THSearchFoldedTexts::Field> &entry = foldedEntry(cache, dive);
        bool allRead = true;
        for (const THSearchFoldedTexts::Field &field : std::as_const(entry))
            allRead = allRead && field.read;
        if (!allRead)
            byKey.insert(dive->objectID().primaryKey(), &entry);
    }
    if (!byKey.isEmpty())
        THSearchFoldedTexts::readFields(context, cache->fields, byKey);
}

// Lists longer than this have their texts read by a worker: reading them at once would hold the
// window longer than one turn should take.
constexpr qsizetype kReadAtOnce = 2000;

// Folds every field of the dives not gone through yet, until budgetMs have passed; true when
// every dive is done.
bool foldAhead(THSearchFoldedTexts *cache, const QList<THManagedObject *> &dives, qint64 budgetMs,
               THManagedObjectContext *context)
{
    QElapsedTimer timer;
    timer.start();
    if (!cache->readFromStore)
        foldFromStore(cache, context, dives);
    while (cache->prepared < dives.size()) {
        const THManagedObject *dive = dives[cache->prepared++];
        if (dive->managedObjectContext() && !dive->isDeleted() && !cache->packed.holds(dive->primaryKey())) {
            THSearchFoldedTexts::Entry &entry = foldedEntry(cache, dive);
            for (qsizetype f = 0; f < cache->fields.size(); ++f)
                if (!entry[f].read)
                    foldField(dive, cache->fields[f], &entry[f]);
        }
        if (cache->prepared % 32 == 0 && timer.elapsed() >= budgetMs)
            break;
    }
    return cache->prepared >= dives.size();
}

// Passes the search field's focus-in to a function, and Escape in a field that holds text to
// another (the key clears the search, as a search field's Escape does; in an empty field it goes
// on to the window).
class SearchFieldWatcher : public QObject {
public:
    SearchFieldWatcher(QLineEdit *field, std::function<void()> onFocusIn, std::function<void()> onEscape)
        : QObject(field), m_field(field), m_onFocusIn(std::move(onFocusIn)), m_onEscape(std::move(onEscape))
    {
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            m_onFocusIn();
            break;
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
                && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier && !m_field->text().isEmpty()) {
                // A shortcut of the window on Escape does not take the key from the field.
                event->accept();
                if (event->type() == QEvent::KeyPress)
                    m_onEscape();
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QLineEdit *m_field;
    std::function<void()> m_onFocusIn;
    std::function<void()> m_onEscape;
};

// What the predicate of foldedSearchPredicate (same arguments) says of a dive, told by its key
// alone where the texts kept in cache tell: a dive whose texts are packed is held back when they
// lack a word, and let through when they hold every word and no entry predicate is to be asked;
// with keptOnly a dive whose texts are not kept is held back. The list passes over the dives
// held back without reading them.
THArrayController::KeyJudge foldedSearchByKey(THSearchFoldedTexts *cache, const THPredicatePtr &entryPredicate,
                                              const QStringList &fields, const QStringList &words,
                                              bool keptOnly = false)
{
    return [cache, fields, folded = THSearchFoldedTexts::Words(words), keptOnly,
            ask = bool(entryPredicate)](std::span<const qint64> keys, THKeyVerdict *verdicts) {
        if (cache->fields != fields) {
            std::fill_n(verdicts, keys.size(), keptOnly ? THKeyVerdict::Refused : THKeyVerdict::Unknown);
            return;
        }
        cache->judge(folded, ask, keptOnly, keys, verdicts);
    };
}

// Judges objects as entryPredicate AND the words' search predicate over fields would, on the
// objects' folded texts kept in cache: each field of an object is read and folded the first
// time a word needs it, as the predicate reads fields in order until one holds the word. Used
// while the list is filtered only: it refers to cache.
THPredicatePtr foldedSearchPredicate(THSearchFoldedTexts *cache, const THPredicatePtr &entryPredicate,
                                     const QStringList &fields, const QStringList &words, bool keptOnly = false)
{
    useFields(cache, fields);
    const THSearchFoldedTexts::Words foldedWords(words);
    const QStringList &folded = foldedWords.words;
    const bool joinable = foldedWords.joinable;
    QList<QList<THPredicatePtr>> conditions; // per word, per field
    QList<THPredicatePtr> whole;
    for (const QString &word : words) {
        conditions << fieldConditions(fields, word);
        if (const THPredicatePtr condition = wordCondition(fields, word))
            whole << condition;
    }
    const THPredicatePtr exact = allOf(whole);
    return THPredicate::predicateWithBlock(
        [cache, entryPredicate, fields, foldedWords, folded, conditions, exact, joinable,
         keptOnly](const THKeyValueCoding *object) {
            if (entryPredicate && !entryPredicate->evaluateWithObject(object))
                return false;
            const auto *managed = dynamic_cast<const THManagedObject *>(object);
            if (keptOnly
                && (!managed || cache->fields != fields
                    || (!cache->byKey.contains(managed->primaryKey()) && !cache->packed.holds(managed->primaryKey()))))
                return false;
            if (!managed || cache->fields != fields)
                return !exact || exact->evaluateWithObject(object);
            if (QStringView joined; cache->packed.find(managed->primaryKey(), &joined))
                return foldedWords.foundIn(joined);
            THSearchFoldedTexts::Entry &entry = foldedEntry(cache, managed);
            if (joinable && entry.buildJoined()) {
                for (const QString &word : folded)
                    if (!entry.joined.contains(word))
                        return false;
                return true;
            }
            for (qsizetype w = 0; w < folded.size(); ++w) {
                bool found = false;
                for (qsizetype f = 0; f < fields.size() && !found; ++f) {
                    THSearchFoldedTexts::Field &field = entry[f];
                    if (!field.read)
                        foldField(managed, fields[f], &field);
                    if (!field.exact) {
                        found = conditions[w][f]->evaluateWithObject(object);
                        continue;
                    }
                    for (const QString &text : std::as_const(field.texts))
                        if ((found = text.contains(folded[w])))
                            break;
                }
                if (!found)
                    return false;
            }
            return true;
        },
        exact ? exact->predicateFormat() : QString());
}

bool isCatalogueKind(Kind kind)
{
    for (const auto &[catalogue, fields] : catalogueFields())
        if (catalogue == kind)
            return true;
    return false;
}

}

void THWindowController::setUpSearch()
{
    Search *state = search();
    QLineEdit *field = m_shell->searchField;
    if (!field)
        return;
    field->setEnabled(true);
    state->filterTimer.setSingleShot(true);
    state->filterTimer.setInterval(0);
    connect(&state->filterTimer, &QTimer::timeout, this, [this] { filterItems(); });
    // Only what the diver types searches; the field emptied by the program (a view switch, an
    // entry chosen) leaves the filter to the code that emptied it.
    connect(field, &QLineEdit::textEdited, this, [state](const QString &text) {
        state->typedText = text;
        state->filterTimer.start();
    });
    connect(field, &QLineEdit::textChanged, this, [state](const QString &text) {
        if (text != state->typedText) {
            state->typedText = text;
            state->filterTimer.stop();
        }
    });
    // Return searches at once.
    connect(field, &QLineEdit::returnPressed, this, [this, state] {
        state->filterTimer.stop();
        filterItems();
    });
    // The dives' texts are folded while the diver is about to type.
    state->prepareTimer.setSingleShot(true);
    state->prepareTimer.setInterval(0);
    connect(&state->prepareTimer, &QTimer::timeout, this, [this, state] {
        useFields(&state->folded, searchFieldsForKind(Kind::Dives));
        // A long list's texts come from a worker; the folding ahead goes on when they are in.
        if (readSearchTextsInBackground() && !state->folded.readFromStore) {
            state->folded.foldWhenRead = true;
            return;
        }
        if (!foldAhead(&state->folded, divesController()->content(), 4, managedObjectContext()))
            state->prepareTimer.start();
    });
    field->installEventFilter(new SearchFieldWatcher(
        field, [this] { prepareSearchTexts(); },
        [this, state, field] {
            // The diver emptied the field: the search is cleared at once.
            field->clear();
            state->typedText.clear();
            state->filterTimer.stop();
            filterItems();
        }));
    // A long list's texts are read from the moment it is shown, so that the first key finds
    // them ready.
    QTimer::singleShot(0, this, [this] {
        keepSearchTextsCurrent();
        useFields(&search()->folded, searchFieldsForKind(Kind::Dives));
        readSearchTextsInBackground();
    });
    setUpSmartLogCommands();
}

THWindowController::Search::~Search()
{
    folded.cancelRead();
    workers.cancelAndWait();
    if (foldedObserver)
        THNotificationCenter::defaultCenter().removeObserver(foldedObserver);
    if (savedObserver)
        THNotificationCenter::defaultCenter().removeObserver(savedObserver);
}

bool THWindowController::readSearchTextsInBackground()
{
    Search *state = search();
    THSearchFoldedTexts &folded = state->folded;
    const THPersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
    THManagedObjectContext *context = managedObjectContext();
    if (!coordinator || !coordinator->sqliteStore() || !context || divesController()->content().size() <= kReadAtOnce)
        return false;
    if (folded.readFromStore || folded.reading)
        return true;
    folded.reading = true;
    folded.notFromRead.clear();
    // What the window holds unsaved is read from its objects, not from the store.
    for (const THManagedObject *dive : divesWithUnsavedChanges(context))
        folded.notFromRead.insert(dive->objectID().primaryKey());
    QPointer<THWindowController> self(this);
    const quint64 generation = folded.generation;
    const QStringList fields = folded.fields;
    // Its own flag: texts dropped while it reads stop it (a newer read takes its place), as does
    // the window going.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    folded.readCancel = cancel;
    state->workers.start([self, coordinator, fields, generation, cancel, hold = THSearchFoldedTexts::blockReadHold] {
        // Each block read is added to the matches a waiting search lists meanwhile.
        auto block = [&self, &fields, generation](THSearchFoldedTexts::Packed &&packedSoFar,
                                                  THSearchFoldedTexts::Entries &&unpacked, qint64 lastKey) {
            THThreadHandOver::invoke(qApp, [self, fields, generation, lastKey, packedSoFar = std::move(packedSoFar),
                                            unpacked = std::move(unpacked)]() mutable {
                if (!self || !self->m_search)
                    return;
                Search *now = self->m_search.get();
                if (generation != now->folded.generation || fields != now->folded.fields || !now->folded.reading) {
                    now->partial.letGo(std::move(unpacked), std::move(packedSoFar));
                    return;
                }
                THSearchFoldedTexts &partial = now->partial;
                if (partial.generation != generation || partial.fields != fields) {
                    now->clearPartial();
                    partial.fields = fields;
                    partial.generation = generation;
                }
                for (const qint64 key : std::as_const(now->folded.notFromRead)) {
                    unpacked.remove(key);
                    packedSoFar.drop(key);
                }
                partial.letGo({}, std::exchange(partial.packed, std::move(packedSoFar)));
                if (partial.byKey.isEmpty())
                    partial.byKey = std::move(unpacked);
                else
                    partial.byKey.insert(unpacked);
                now->partialThrough = lastKey;
                if (now->folded.searchWaiting)
                    now->showPartialMatches();
            });
        };
        THSearchFoldedTexts::Packed packed;
        THSearchFoldedTexts::Entries texts =
            THSearchFoldedTexts::readStored(coordinator, fields, cancel.get(), &packed, block, hold);
        if (cancel->load())
            return;
        THThreadHandOver::invoke(
            qApp, [self, fields, generation, texts = std::move(texts), packed = std::move(packed)]() mutable {
                if (!self || !self->m_search)
                    return;
                THSearchFoldedTexts &now = self->m_search->folded;
                // The blocks' texts are all within these.
                self->m_search->clearPartial();
                if (generation != now.generation || fields != now.fields) {
                    // Every text was dropped meanwhile: read again if anyone waits for them.
                    now.letGo(std::move(texts), std::move(packed));
                    if (generation == now.generation)
                        now.reading = false;
                    // A list grown short meanwhile is searched and folded at once, from its dives.
                    if ((now.searchWaiting || now.foldWhenRead) && !self->readSearchTextsInBackground()) {
                        if (std::exchange(now.searchWaiting, false))
                            self->filterItems();
                        if (std::exchange(now.foldWhenRead, false))
                            self->prepareSearchTexts();
                    }
                    return;
                }
                now.reading = false;
                now.readCancel.reset();
                now.readFromStore = true;
                for (const qint64 key : std::as_const(now.notFromRead)) {
                    texts.remove(key);
                    packed.drop(key);
                }
                now.notFromRead.clear();
                // Texts read from their objects meanwhile stay.
                if (!now.byKey.isEmpty()) {
                    for (auto it = now.byKey.cbegin(); it != now.byKey.cend(); ++it) {
                        texts.remove(it.key());
                        packed.drop(it.key());
                    }
                    for (auto it = texts.begin(); it != texts.end(); ++it)
                        now.byKey.insert(it.key(), std::move(it.value()));
                    now.letGo(std::move(texts), {});
                } else {
                    now.byKey = std::move(texts);
                }
                now.packed = std::move(packed);
                if (std::exchange(now.searchWaiting, false)) {
                    now.countLater = true;
                    self->filterItems();
                    now.countLater = false;
                }
                if (std::exchange(now.foldWhenRead, false))
                    self->prepareSearchTexts();
            });
    });
    return true;
}

THWindowController::Search *THWindowController::search()
{
    if (!m_search) {
        m_search = std::make_shared<Search>();
        // Texts dropped by a change of the logbook (or read for a state that passed) are freed
        // on the worker, after the read it may be doing.
        Search *state = m_search.get();
        state->folded.dispose = [state](THSearchFoldedTexts::Entries &&texts, THSearchFoldedTexts::Packed &&packed) {
            state->workers.start([texts = std::move(texts), packed = std::move(packed)]() mutable {
                texts = {};
                packed = {};
            });
        };
        state->partial.dispose = state->folded.dispose;
        // While a long list's texts are read, a waiting search lists the matches among the dives
        // read so far; the label says the search goes on. The search proper runs when every text
        // is in. Only the dives not judged yet for the list shown are judged: a block read since
        // it was listed adds its matches to it, each in its place; a new text (or entry) judges
        // every dive read so far, and no other.
        state->showPartialMatches = [this, state] {
            const QString text = normalisedSearchText(m_shell->searchField ? m_shell->searchField->text() : QString());
            THViewController *shown = m_viewControllerCurrent;
            const QStringList fields = searchFieldsForKind(Kind::Dives);
            if (text.isEmpty() || (shown && isCatalogueKind(shown->kind())) || !state->folded.reading
                || state->partial.generation != state->folded.generation || state->partial.fields != fields
                || !state->partial.holdsAny())
                return;
            const THNodePtr node = selectedNode();
            const THPredicatePtr entryPredicate = node ? node->predicate() : nullptr;
            THArrayController *dives = divesController();
            Search::PartialList &listed = state->partialList;
            const bool adds = listed.filter && dives->filterPredicate() == listed.filter && listed.text == text
                              && listed.fields == fields && listed.entryPredicate == entryPredicate
                              && listed.epoch == state->partialEpoch;
            if (!adds || listed.through < state->partialThrough) {
                const QStringList words = text.split(QLatin1Char(' '));
                const THPredicatePtr predicate = adds ? listed.filter : searchPredicateForFields(fields, text);
                const THArrayController::KeyRange judged{adds ? listed.through + 1 : std::numeric_limits<qint64>::min(),
                                                         state->partialThrough};
                dives->setFilterPredicateWithin(
                    predicate, foldedSearchPredicate(&state->partial, entryPredicate, fields, words, true),
                    foldedSearchByKey(&state->partial, entryPredicate, fields, words, true), judged, adds);
                listed = {predicate, text, fields, entryPredicate, state->partialEpoch, state->partialThrough};
            }
            // The list is not a search's whole answer: no later key narrows it.
            state->lastFilter = nullptr;
            if (m_backgroundStatus.isEmpty())
                m_bottomStatisticsLabel->setText(
                    THLocalized(QStringLiteral("SearchMatchesSoFar")).arg(dives->arrangedObjects().size()));
        };
    }
    return m_search.get();
}

void THWindowController::keepSearchTextsCurrent()
{
    Search *state = search();
    THManagedObjectContext *context = managedObjectContext();
    if (state->foldedObserver || !context)
        return;
    // Any change of the logbook may change a text (a site renamed, a buddy added, a dive
    // deleted): the texts are read again, ahead of the next key if the diver is at the field.
    state->foldedObserver = THNotificationCenter::defaultCenter().addObserver(
        THManagedObjectContextObjectsDidChangeNotification,
        [this, state](const THNotification &notification) {
            // The texts of the dives that changed go. What the dives' texts come from (a site, a
            // diver, a buddy, a tag or a type) may be shared by many: all of them go when such an
            // object changed in more than the dives it is linked to (an object merged from
            // another context's save tells no keys of its own).
            ++state->changes;
            THManagedObjectContext *changed = managedObjectContext();
            bool all = !changed;
            QList<THManagedObjectID> dives;
            for (const QString &kind :
                 {QStringLiteral("inserted"), QStringLiteral("updated"), QStringLiteral("deleted")}) {
                const bool updated = kind == QLatin1String("updated");
                for (const QVariant &value : notification.userInfo.value(kind).toList()) {
                    const THManagedObjectID id = value.value<THManagedObjectID>();
                    if (id.entityName() == QLatin1String("Dive")) {
                        // A deleted dive only takes its own texts away.
                        if (kind != QLatin1String("deleted"))
                            dives.append(id);
                        state->folded.forget(id.primaryKey());
                        state->partial.byKey.remove(id.primaryKey());
                        state->partial.packed.drop(id.primaryKey());
                    } else if (textSources().contains(id.entityName()) && !all) {
                        const THManagedObject *object = updated && changed ? changed->objectWithID(id) : nullptr;
                        all = !object || textsMayChange(object->entity(), object->changedKeys());
                    }
                }
            }
            // Many new or changed dives (an import) are read again with the others at once.
            if (all || dives.size() > 200)
                state->dropAllTexts();
            if (QWidget *focus = QApplication::focusWidget(); focus && focus == m_shell->searchField)
                prepareSearchTexts();
        },
        context);
    // Another context's save, once merged here, names the objects it changed but not what changed
    // in them (an object with changes of its own here tells only those): the save's own account
    // tells whether a site's or a diver's texts changed.
    state->savedObserver = THNotificationCenter::defaultCenter().addObserver(
        THManagedObjectContextDidSaveNotification, [this, state](const THNotification &notification) {
            THManagedObjectContext *context = managedObjectContext();
            const THPersistentStoreCoordinatorPtr coordinator = persistentStoreCoordinator();
            if (!context || notification.sender == context || !coordinator || !coordinator->managedObjectModel())
                return;
            const auto changes = notification.userInfo.value(QStringLiteral("changes")).value<THSaveChanges>();
            for (const THSaveChanges::Entry &entry : changes.updated)
                if (textSources().contains(entry.entityName)
                    && textsMayChange(coordinator->managedObjectModel()->entityForName(entry.entityName),
                                      entry.changedKeys)) {
                    state->dropAllTexts();
                    return;
                }
        });
}

void THWindowController::Search::dropAllTexts()
{
    folded.clear();
    clearPartial();
    // The read that was to bring them is stopped: a search or a folding ahead waiting for it
    // runs again, and reads afresh (or at once, on a short list).
    if (folded.searchWaiting)
        filterTimer.start();
    if (std::exchange(folded.foldWhenRead, false))
        prepareTimer.start();
}

void THWindowController::prepareSearchTexts()
{
    keepSearchTextsCurrent();
    THViewController *shown = m_viewControllerCurrent;
    if ((shown && isCatalogueKind(shown->kind())) || searchTextsPrepared())
        return;
    search()->prepareTimer.start();
}

bool THWindowController::searchTextsPrepared() const
{
    return m_search && m_search->folded.fields == searchFieldsForKind(Kind::Dives)
           && m_search->folded.prepared >= divesController()->content().size();
}

QString THWindowController::normalisedSearchText(const QString &text)
{
    QString normalised = text;
    while (normalised.contains(QLatin1String("  ")))
        normalised.replace(QLatin1String("  "), QLatin1String(" "));
    if (normalised.startsWith(QLatin1Char(' ')))
        normalised.remove(0, 1);
    if (normalised.endsWith(QLatin1Char(' ')))
        normalised.chop(1);
    return normalised;
}

QStringList THWindowController::searchFieldsForKind(Kind kind)
{
    for (const auto &[catalogue, fields] : catalogueFields())
        if (catalogue == kind)
            return fields;
    QStringList fields = diveFields();
    if (THSettings::shared().boolValue(searchNotesKey))
        fields << QStringLiteral("notes");
    return fields;
}

THPredicatePtr THWindowController::searchPredicateForFields(const QStringList &fields, const QString &text) const
{
    QList<THPredicatePtr> conditions;
    if (const THNodePtr node = selectedNode(); node && node->predicate())
        conditions << node->predicate();
    const QStringList words = text.isEmpty() ? QStringList() : text.split(QLatin1Char(' '));
    for (const QString &word : words)
        if (const THPredicatePtr condition = wordCondition(fields, word))
            conditions << condition;
    return allOf(conditions);
}

void THWindowController::filterItems()
{
    if (m_search)
        m_search->filterTimer.stop();
    const QString text = normalisedSearchText(m_shell->searchField ? m_shell->searchField->text() : QString());
    THViewController *shown = m_viewControllerCurrent;
    if (shown && isCatalogueKind(shown->kind())) {
        if (text.isEmpty())
            shown->removeFilter();
        else
            shown->applyFilter(searchPredicateForFields(searchFieldsForKind(shown->kind()), text));
        return;
    }
    THArrayController *dives = divesController();
    Search *state = search();
    state->folded.searchWaiting = false;
    if (!text.isEmpty()) {
        // Changes not yet announced are announced first, so that no text kept from before them
        // is compared.
        if (THManagedObjectContext *context = managedObjectContext())
            context->processPendingChanges();
        const QStringList fields = searchFieldsForKind(Kind::Dives);
        // A long list's texts not read yet are being read by a worker: the search runs when
        // they are in, the matches among the dives read so far are listed meanwhile, and the
        // window answers.
        keepSearchTextsCurrent();
        useFields(&state->folded, fields);
        if (!state->folded.readFromStore && readSearchTextsInBackground()) {
            state->folded.searchWaiting = true;
            state->showPartialMatches();
            return;
        }
        const QStringList words = text.split(QLatin1Char(' '));
        const THNodePtr node = selectedNode();
        const THPredicatePtr entryPredicate = node ? node->predicate() : nullptr;
        const THPredicatePtr predicate = searchPredicateForFields(fields, text);
        // When the list still shows the last search and every word of it lies within the word
        // now in its place (more words may follow), no dive it held back can match now: only
        // the listed dives are checked, against the words that changed or came.
        bool narrows = state->lastFilter && dives->filterPredicate() == state->lastFilter && fields == state->lastFields
                       && entryPredicate == state->lastEntryPredicate && words.size() >= state->lastWords.size();
        QStringList narrowing;
        for (qsizetype i = 0; narrows && i < words.size(); ++i) {
            if (i < state->lastWords.size() && words[i] == state->lastWords[i])
                continue;
            if (i < state->lastWords.size()
                && !THValue::fold(words[i], true, true).contains(THValue::fold(state->lastWords[i], true, true)))
                narrows = false;
            else
                narrowing << words[i];
        }
        // The dives are judged on their folded texts, each read once until the logbook changes;
        // texts not read yet are read for every dive at once.
        keepSearchTextsCurrent();
        useFields(&state->folded, fields);
        if (!state->folded.readFromStore)
            foldFromStore(&state->folded, managedObjectContext(), dives->content());
        // When the list shows the last search and every word now lies within the word of the
        // last search in its place (fewer words may be left), every dive listed still matches:
        // only those held back are checked.
        bool widens = !narrows && state->lastFilter && dives->filterPredicate() == state->lastFilter
                      && fields == state->lastFields && entryPredicate == state->lastEntryPredicate
                      && state->changes == state->lastChanges && words.size() <= state->lastWords.size();
        for (qsizetype i = 0; widens && i < words.size(); ++i)
            widens = words[i] == state->lastWords[i]
                     || THValue::fold(state->lastWords[i], true, true).contains(THValue::fold(words[i], true, true));
        if (narrows)
            dives->narrowFilterPredicate(predicate, foldedSearchPredicate(&state->folded, nullptr, fields, narrowing),
                                         foldedSearchByKey(&state->folded, nullptr, fields, narrowing));
        else if (widens)
            dives->widenFilterPredicate(predicate, foldedSearchPredicate(&state->folded, entryPredicate, fields, words),
                                        foldedSearchByKey(&state->folded, entryPredicate, fields, words));
        else
            dives->setFilterPredicate(predicate, foldedSearchPredicate(&state->folded, entryPredicate, fields, words),
                                      foldedSearchByKey(&state->folded, entryPredicate, fields, words));
        state->lastFilter = predicate;
        state->lastFields = fields;
        state->lastWords = words;
        state->lastEntryPredicate = entryPredicate;
        state->lastChanges = state->changes;
        if (state->folded.countLater)
            QTimer::singleShot(0, this, [this] { updateBottomStatisticsLabel(); });
        else
            updateBottomStatisticsLabel();
        return;
    }
    state->lastFilter = nullptr;
    if (const THNodePtr node = selectedNode(); node && node->predicate()) {
        dives->setFilterPredicate(node->predicate());
        return;
    }
    dives->setFilterPredicate(nullptr);
    updateBottomStatisticsLabel();
}

THPredicatePtr THWindowController::currentFilterPredicate() const
{
    return divesController()->filterPredicate();
}

void THWindowController::filterDivesUsingTemporaryPredicate(const THPredicatePtr &predicate, const QString &text,
                                                            bool clearsSelection)
{
    // Any edit in progress ends first, so that it is not lost with the list it belongs to.
    if (QWidget *focus = QApplication::focusWidget(); focus && m_window && m_window->isAncestorOf(focus))
        focus->clearFocus();
    ++m_shell->selectingInternally;
    selectNode(nullptr);
    --m_shell->selectingInternally;
    THArrayController *dives = divesController();
    dives->setFilterPredicate(predicate);
    dives->rearrangeObjects();
    loadDivesView();
    viewControllerDives()->selectView(1);
    updateToolbar();
    m_bottomStatisticsLabel->setText(text);
    if (clearsSelection && m_shell->outlineView)
        m_shell->outlineView->clearSelection();
}

THManagedObject *THWindowController::insertObjectOfType(const QString &entity)
{
    THManagedObjectContext *context = managedObjectContext();
    return context ? context->insertNewObjectForEntityForName(entity) : nullptr;
}

void THWindowController::revertToSaved()
{
    if (THManagedObjectContext *context = managedObjectContext())
        context->rollback();
}

void THWindowController::addImageToDive()
{
    if (THViewController *dives = viewControllerDives())
        dives->addImageToDive();
}

void THWindowController::runSlideshow()
{
    if (THViewController *dives = viewControllerDives())
        dives->runSlideshow();
}
