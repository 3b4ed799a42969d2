#pragma once

#include "sync/phone/THMergeItem.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

class THDive;
class THManagedObject;

// The desktop side of a comparison: the logbook's dives by date, the dives chosen for the
// phone, the gear (by manufacturer, then name), the divers and the certifications.
struct THPhoneSyncDesktop {
    QList<THDive *> dives;
    QList<THDive *> divesToSync;
    QList<THManagedObject *> gear;
    QList<THManagedObject *> divers;
    QList<THManagedObject *> certifications;
};

// The phone's records as the Diving Log reader gave them.
struct THPhoneSyncPhone {
    QList<THDiveLog_Dive> dives;
    QList<THDiveLog_Gear> equipment;
    QList<THDiveLog_Diver> divers;
    QList<THDiveLog_Certification> certifications;
};

// Compares the phone's logbook with the desktop's and builds the merge tree: a "new" group for a
// phone record without a desktop counterpart, a "change" group with one row per differing field
// for a matched pair, each row with a proposed action. Rows follow the field keys in order, so
// the tree of a logbook is always the same. GUI-free; runs on the thread of the objects' context.
class THPhoneSyncChanges {
public:
    using Fields = QList<QPair<QString, QString>>; // key, label; by key
    static const Fields &diveFields(); // 38
    static const Fields &gearFields(); // 12
    static const Fields &diverFields(); // 15
    static const Fields &certificationFields(); // 8

    THPhoneSyncChanges(THPhoneSyncDesktop desktop, THPhoneSyncPhone phone);

    // The four checks, in this order; each answers whether it found anything.
    bool checkEquipmentForChanges();
    bool checkDivesForChanges();
    bool checkDiversForChanges();
    bool checkCertificationsForChanges();
    // All four; whether any found something to merge.
    bool checkAll();

    THDive *diveMatchingDiveLogDive(const THDiveLog_Dive &dive, bool fromAll) const;
    THManagedObject *gearMatchingDiveLogGear(const THDiveLog_Gear &gear) const;
    THManagedObject *diverMatchingDiveLogDiver(const THDiveLog_Diver &diver) const;
    THManagedObject *certificationMatchingDiveLogCertification(const THDiveLog_Certification &card) const;

    static QString displayValueForField(const QString &key, THDive *dive);
    static QString displayValueForField(const QString &key, const THDiveLog_Dive &dive);
    static QString displayValueForField(const QString &key, THManagedObject *object, const QString &entity);
    static QString displayValueForField(const QString &key, const THDiveLog_Gear &gear);
    static QString displayValueForField(const QString &key, const THDiveLog_Diver &diver);
    static QString displayValueForField(const QString &key, const THDiveLog_Certification &card);

    QList<THMergeItem::Ptr> syncArray; // dive groups, by date
    QList<THMergeItem::Ptr> syncArrayEquipment;
    QList<THMergeItem::Ptr> syncArrayCertifications;
    THMergeItem::Ptr mergeItemDiver;
    qint32 syncSummaryNewItems = 0;
    qint32 syncSummaryChanges = 0;

private:
    struct DateIndex {
        QList<QPair<qint64, int>> byDate; // local start in ms, position in the list
    };
    static DateIndex indexOf(const QList<THDive *> &dives);
    THDive *matchIn(const THDiveLog_Dive &dive, const QList<THDive *> &list, const DateIndex &index) const;
    // A dive group appended to the dive list: titled by the desktop dive's number and date, or
    // the phone dive's where there is no desktop dive.
    THMergeItem::Ptr addDiveGroup(THDive *dive, const std::shared_ptr<const THDiveLog_Dive> &incoming,
                                  const QString &type);
    void showSuggestedMergingForDive(THDive *dive, const std::shared_ptr<const THDiveLog_Dive> &incoming, int source);
    void checkGearOfDive(THDive *dive, const std::shared_ptr<const THDiveLog_Dive> &incoming, THMergeItem::Ptr &group,
                         int source);

    THPhoneSyncDesktop m_desktop;
    THPhoneSyncPhone m_phone;
    QHash<QString, THDive *> m_diveCache;
    QHash<QString, THManagedObject *> m_gearMap;
    DateIndex m_chosenIndex;
    DateIndex m_allIndex;
};
