#pragma once

#include "foreign/divinglog/THDiveLog_Certification.h"
#include "foreign/divinglog/THDiveLog_Dive.h"
#include "foreign/divinglog/THDiveLog_Diver.h"
#include "foreign/divinglog/THDiveLog_Gear.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class THDive;
class THManagedObject;

// What a row of the merge tree proposes: keep the desktop value or take the phone's.
enum THMergeAction : int {
    THMergeActionKeepThalvon = 0,
    THMergeActionUseDivelog = 1,
};

// One item of the phone sync merge tree: a group (a phone record and its desktop counterpart, if
// any) or a field row of a group (both values and the proposed action).
class THMergeItem {
public:
    using Ptr = std::shared_ptr<THMergeItem>;
    static Ptr row();
    static Ptr group(const QString &title);

    QString field;
    QString fieldName;
    QString thValue;
    QString dlValue;
    int action = THMergeActionKeepThalvon;
    QString title;
    QString subtitle1;
    std::optional<QString> subtitle2;
    QString type; // "new", "change", "newDiver"
    bool isGroup = false;
    QList<Ptr> children;

    std::shared_ptr<const THDiveLog_Dive> divelogDive;
    THDive *thalvonDive = nullptr;
    std::shared_ptr<const THDiveLog_Gear> divelogGear;
    THManagedObject *thalvonGear = nullptr;
    std::shared_ptr<const THDiveLog_Diver> divelogDiver;
    THManagedObject *thalvonDiver = nullptr;
    std::shared_ptr<const THDiveLog_Certification> divelogCertification;
    THManagedObject *thalvonCertification = nullptr;

    // The label of the action ("SyncUseDivelog" or "SyncKeepThalvon", localised); setting the
    // keep label keeps, anything else takes the phone's value.
    QString actionStr() const;
    void setActionStr(const QString &text);
    // The two labels, keep first.
    static QStringList actions();
    // The desktop dive's start, or the phone dive's when there is no desktop dive.
    QDateTime sortIndex() const;
    // "title", "subtitle1", "subtitle2" (when present) and "image" ("sync_add" or "sync_change").
    QVariantMap dictionaryRepresentation() const;
    QString description() const;
};
