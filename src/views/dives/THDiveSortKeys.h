#pragma once

#include "model/THDiveFigures.h"
#include "model/THDiveLocalDate.h"
#include "platform/store/THColumnsByKey.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class THManagedObject;
class THManagedObjectContext;

// Reads the dive list's sort keys fast, for every listed dive at once:
// - `date` as the site's wall-clock time in milliseconds (the order of the derived `date`,
//   without converting to this machine's local time in every comparison), for every dive that
//   has not changed since from one read of the store's rows, for the others from the dive;
// - the keys of the tank rows (first start pressure, last end pressure, pressure used, tank
//   names, oxygen) and of other related rows (tags, buddies, types, photos) from one fetch of
//   all those rows, instead of one query per dive;
// - the profile keys (SAC, RMV, bottom time) from the figures the store keeps for every dive
//   (THDiveFigures, read off the GUI thread with readFigures), kept until the dive changes; a
//   dive changed since is asked itself.
// Any other key path is read from the dive (its site, diver or certification through to-one
// relationships).
class THDiveSortKeys {
public:
    explicit THDiveSortKeys(THManagedObjectContext *context);

    QVariant key(THManagedObject *dive, const QString &keyPath);
    // The same key of many dives, in their order (see THArrayController::setSortKeysFunction):
    // false for keys read one by one.
    bool keys(const std::vector<THManagedObject *> &dives, const QString &keyPath, std::vector<QVariant> *keys);

    // The key paths whose values come from a dive's profile.
    static bool isProfileKey(const QString &keyPath);
    // True when every dive has its figures at hand (or has changed since they were read, and is
    // asked itself).
    bool hasProfileKeys(const QList<THManagedObject *> &dives) const;
    // Figures by a dive's primary key.
    using FiguresByKey = THByKey<THDiveFigures>;
    // Takes the figures of every dive of the store (those of dives changed since they were read
    // are left out).
    void addFigures(FiguresByKey &&figures);
    // The figures of every dive of the store, laid out for the lookups of a sort (any thread; see
    // THDiveFigures::figuresOfAllDives; none once cancel is set).
    static FiguresByKey readFigures(const THPersistentStoreCoordinatorPtr &coordinator,
                                    const THDiveFigures::Progress &progress = {},
                                    const std::atomic_bool *cancel = nullptr);
    // The values of one of the dive's own stored attributes for every dive, as one read of the
    // store's column gives them (see keys).
    using StoredValues = THColumnsByKey;
    // Of these key paths, those whose values keys would read from the store's column on this
    // thread (not read yet): a long list reads them with readStoredValues off this thread first.
    QStringList storedValuesToRead(const QStringList &keyPaths) const;
    // Where the stored values now kept stand: values read for an older state are not taken.
    quint64 storedValuesGeneration() const { return m_storedGeneration; }
    // The values of a dive's own stored attribute for every dive, read in a context of its own
    // (any thread); null when the key is no such attribute or the column cannot be read (or
    // cancel is set).
    static std::shared_ptr<StoredValues> readStoredValues(const THPersistentStoreCoordinatorPtr &coordinator,
                                                          const QString &keyPath,
                                                          const std::atomic_bool *cancel = nullptr);
    // Takes values readStoredValues read when the kept values stood at generation (dropped when
    // they were forgotten since). Dives changed since the generation began are asked themselves.
    void addStoredValues(const QString &keyPath, std::shared_ptr<StoredValues> values, quint64 generation);
    // The date keys of every dive as the store holds them, by primary key (none for a dive
    // stored without a date).
    using StoredDates = THByKey<std::optional<qint64>>;
    // Whether keys would read the stored dates on this thread (not read yet): a long list reads
    // them with readStoredDates off this thread first.
    bool storedDatesToRead() const { return m_context && !m_storedDatesRead; }
    // The date keys of every dive, read in a context of its own (any thread); null when they
    // cannot be read (or cancel is set).
    static std::shared_ptr<StoredDates> readStoredDates(const THPersistentStoreCoordinatorPtr &coordinator,
                                                        const std::atomic_bool *cancel = nullptr);
    // Takes dates readStoredDates read when the kept values stood at generation (dropped when
    // they were forgotten since, or read here meanwhile). Dives changed since the generation
    // began are asked themselves.
    void addStoredDates(std::shared_ptr<StoredDates> dates, quint64 generation);
    // The display units changed: profile keys are read in the new ones.
    void unitsChanged();

    // The related rows changed (tank rows, tags ...): they are read again when next needed.
    void relatedRowsChanged();
    // Some object the dives point at (a site, a diver ...) changed.
    void relatedObjectsChanged() { m_throughRelationship.clear(); }
    // The dive changed: its profile values are worked out again when next needed.
    void diveChanged(const THManagedObjectID &dive);
    // The dive left the logbook or came into it (also back, by Undo): the values read from its
    // object are read again, its kept figures stay.
    void diveInsertedOrDeleted(const THManagedObjectID &dive);
    // The dive's kept figures when they hold for it (null: not read, or the dive changed since
    // they were read and works them out itself).
    const THDiveFigures *figuresOf(qint64 pk) const
    {
        return m_changedSinceFigures.contains(pk) ? nullptr : m_figures.find(pk);
    }
    // The dive changed, or came, since the figures were read: it works them out itself.
    bool changedSinceFigures(qint64 pk) const { return m_changedSinceFigures.contains(pk); }
    // Dives whose figures are not at hand (never read, or changed since).
    qsizetype missingFigures(const QList<THManagedObject *> &dives) const;
    // How many dives the list holds: the keys kept per dive make room for as many at once.
    void setListedDives(qsizetype count) { m_listed = count; }
    // The machine's time zone changed.
    void timeZoneChanged()
    {
        m_dates.clear();
        m_perDive.clear();
        forgetStoredDates();
    }

private:
    struct Related {
        bool loaded = false;
        QHash<const THManagedObject *, QList<THManagedObject *>> rows;
    };
    const QList<THManagedObject *> &relatedRows(const QString &relationship, THManagedObject *dive);
    QVariant computeKey(THManagedObject *dive, const QString &keyPath);
    QVariant tankKey(const QString &keyPath, THManagedObject *dive);
    QVariant namesKey(const QString &relationship, THManagedObject *dive);
    // The date key of a dive from the store's rows of every dive (one query the first time):
    // reading a dive not read yet (a fault) for it would read every listed dive, and asking a
    // read one for its values costs more than the rest of a sort. None when the rows cannot
    // tell it: they could not be read, or the dive changed or came since (then the dive is read
    // itself).
    std::optional<QVariant> storedDateKey(const THManagedObject *dive);
    // The date keys of every dive of the entity through context, worked out with dates (null:
    // the rows could not be read).
    static std::shared_ptr<StoredDates> readDates(THManagedObjectContext *context, const QString &entity,
                                                  THDiveLocalDate &dates, const std::atomic_bool *cancel);
    void forgetStoredDates()
    {
        m_storedDates = {};
        m_storedDatesRead = false;
        m_datesChanged.clear();
        m_storedValues.clear();
        ++m_storedGeneration;
    }
    // The values of a stored attribute of the dives (their own number, text or flag columns)
    // for every dive from one read of the store's column, kept until the stored dates are
    // forgotten; null when the key is no such attribute or the column cannot be read. As with
    // the dates, a dive changed since is asked itself.
    const StoredValues *storedValues(const THManagedObject *dive, const QString &keyPath);
    // Reads the column of keyPath through context (null: no such attribute, or unreadable).
    static std::shared_ptr<StoredValues> readColumn(THManagedObjectContext *context, const QString &keyPath,
                                                    const std::atomic_bool *cancel);

    THManagedObjectContext *m_context;
    qsizetype m_listed = 0;
    QHash<QString, Related> m_related;
    THDiveLocalDate m_dates;
    // Date keys by primary key as the store holds them (none for a dive stored without a date),
    // for dives not read yet; a dive changed or saved since they were read is read itself.
    StoredDates m_storedDates;
    bool m_storedDatesRead = false;
    // Dives changed, inserted or deleted since the stored dates were read, by primary key.
    QSet<qint64> m_datesChanged;
    // Stored attribute values by key path (a null entry: the key is none, or cannot be read).
    QHash<QString, std::shared_ptr<StoredValues>> m_storedValues;
    quint64 m_storedGeneration = 0;
    // Keys worked out per dive (dates, tank and other related rows), until the dive changes.
    QHash<QString, QHash<const THManagedObject *, QVariant>> m_perDive;
    // Values of the object at a dive's to-one relationship ("relationshipDiveSite.name"), per
    // object, until such objects change.
    QHash<QString, QHash<const THManagedObject *, QVariant>> m_throughRelationship;
    // The kept figures of each dive, and the dives changed since they were read, by primary key
    // (a key is never given to another dive; an object may be).
    FiguresByKey m_figures;
    QSet<qint64> m_changedSinceFigures;
    int m_units = 0;
};
