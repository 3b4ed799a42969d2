/*
 * Makes the items of the merge tree and turns their state into labels, a sort date and a map of
 * values for display.
 */
#include "sync/phone/THMergeItem.h"

#include "model/THDive.h"
#include "platform/THLocalization.h"

THMergeItem::Ptr THMergeItem::row()
{
    return std::make_shared<THMergeItem>();
}

THMergeItem::Ptr THMergeItem::group(const QString &title)
{
    auto item = std::make_shared<THMergeItem>();
    item->title = title;
    item->isGroup = true;
    return item;
}

QString THMergeItem::actionStr() const
{
    return THLocalized(action == THMergeActionUseDivelog ? QStringLiteral("SyncUseDivelog")
                                                         : QStringLiteral("SyncKeepThalvon"));
}

// The text is matched against the label in the current language, so an empty text also selects the
// phone's value.
void THMergeItem::setActionStr(const QString &text)
{
    action =
        text == THLocalized(QStringLiteral("SyncKeepThalvon")) ? THMergeActionKeepThalvon : THMergeActionUseDivelog;
}

QStringList THMergeItem::actions()
{
    return {THLocalized(QStringLiteral("SyncKeepThalvon")), THLocalized(QStringLiteral("SyncUseDivelog"))};
}

QDateTime THMergeItem::sortIndex() const
{
    // With neither dive set, as in a gear or diver group, the date is invalid.
    if (thalvonDive)
        return thalvonDive->date();
    return divelogDive ? divelogDive->date : QDateTime();
}

QVariantMap THMergeItem::dictionaryRepresentation() const
{
    // Only the exact type "new" gets "sync_add"; "newDiver" gets "sync_change" like the rest.
    QVariantMap map{{QStringLiteral("title"), title},
                    {QStringLiteral("subtitle1"), subtitle1},
                    {QStringLiteral("image"),
                     type == QLatin1String("new") ? QStringLiteral("sync_add") : QStringLiteral("sync_change")}};
    if (subtitle2)
        map.insert(QStringLiteral("subtitle2"), *subtitle2);
    return map;
}

QString THMergeItem::description() const
{
    return QStringLiteral("THMergeItem: (%1)").arg(title);
}
