/*
 * Works out which playlists can be offered for a phone and which dives they select.
 * preparePlaylists turns the logbook's data into a list of unticked playlists; the caller ticks
 * some and hands the list to divesToSync, which asks contains about each dive. hasValue is shared
 * by both directions, so a playlist is made from the same value that later decides whether a dive
 * belongs to it. No state is kept between calls.
 */
#include "model/THEntityKeys.h"
#include "views/phone/THPhoneSyncPlaylists.h"

#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"

#include <QSet>

#include <algorithm>

namespace {

// Decomposing splits an accented letter into its base and a combining mark, and the marks are then
// dropped: "Zoë" becomes "Zoe" plus a mark, then "Zoe", then "zoe".
QString folded(const QString &text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out.toCaseFolded();
}

// Whether a dive gives a value to this kind of playlist.
bool hasValue(THPhoneSyncPlaylist::Kind kind, THManagedObject *dive, QString *value)
{
    switch (kind) {
    case THPhoneSyncPlaylist::Kind::Computer: {
        const QVariant computer = dive->valueForKey(THDiveKeys::computer);
        *value = computer.toString();
        // The placeholder text for a missing computer counts as no value, so it never becomes a
        // playlist.
        return computer.isValid() && !value->isEmpty() && *value != THLocalized(QStringLiteral("NoComputer"));
    }
    case THPhoneSyncPlaylist::Kind::Diver: {
        THManagedObject *diver = dive->objectForKey(THDiveKeys::relationshipDiver);
        *value = diver ? diver->valueForKey(THDiverKeys::displayName).toString() : QString();
        return diver != nullptr;
    }
    case THPhoneSyncPlaylist::Kind::Country: {
        THManagedObject *site = dive->objectForKey(THDiveKeys::relationshipDiveSite);
        const QVariant country = site ? site->valueForKey(THDiveSiteKeys::country) : QVariant();
        *value = country.toString();
        // A dive without a site leaves an invalid QVariant and is left out here.
        return country.isValid(); // an empty country stays
    }
    default:
        return false;
    }
}

}

bool THPhoneSyncPlaylists::sameName(const QString &a, const QString &b)
{
    return folded(a) == folded(b);
}

QList<THPhoneSyncPlaylist> THPhoneSyncPlaylists::preparePlaylists(THManagedObjectContext *context,
                                                                  const QList<THManagedObject *> &dives)
{
    QList<THPhoneSyncPlaylist> playlists;
    QList<THManagedObject *> logs = context->executeFetchRequest(THFetchRequest(QStringLiteral("DiveLog")));
    // A stable sort keeps logbooks with equal sort orders as the fetch returned them.
    std::stable_sort(logs.begin(), logs.end(), [](THManagedObject *a, THManagedObject *b) {
        return a->valueForKey(THDiveLogKeys::sortOrder).toLongLong()
               < b->valueForKey(THDiveLogKeys::sortOrder).toLongLong();
    });
    for (THManagedObject *log : logs) {
        const QString name = log->valueForKey(THDiveLogKeys::name).toString();
        if (name.isEmpty())
            continue;
        THPhoneSyncPlaylist playlist;
        playlist.name = name;
        playlist.predicate = THPredicate::predicateWithFormat(log->valueForKey(THDiveLogKeys::predicate).toString());
        playlists.append(playlist);
    }
    for (const auto kind :
         {THPhoneSyncPlaylist::Kind::Computer, THPhoneSyncPlaylist::Kind::Diver, THPhoneSyncPlaylist::Kind::Country}) {
        QSet<QString> seen;
        QStringList names;
        for (THManagedObject *dive : dives) {
            QString value;
            // Duplicates are found by exact text, while contains ignores case and accents.
            // "France" and "france" therefore give two playlists, and each of them holds the dives
            // of both.
            if (hasValue(kind, dive, &value) && !seen.contains(value)) {
                seen.insert(value);
                names.append(value);
            }
        }
        std::sort(names.begin(), names.end());
        for (const QString &name : std::as_const(names)) {
            THPhoneSyncPlaylist playlist;
            playlist.kind = kind;
            playlist.name = name;
            playlists.append(playlist);
        }
    }
    return playlists;
}

bool THPhoneSyncPlaylists::contains(const THPhoneSyncPlaylist &playlist, THManagedObject *dive)
{
    // Smart logbooks must be handled before hasValue, which answers false for them. Without a
    // predicate the playlist holds no dive.
    if (playlist.kind == THPhoneSyncPlaylist::Kind::SmartLogbook)
        return playlist.predicate && playlist.predicate->evaluateWithObject(dive);
    QString value;
    return hasValue(playlist.kind, dive, &value) && sameName(value, playlist.name);
}

QList<THManagedObject *> THPhoneSyncPlaylists::divesToSync(bool allDives, const QList<THPhoneSyncPlaylist> &playlists,
                                                           const QList<THManagedObject *> &dives)
{
    if (allDives)
        return dives;
    const QString everything = THLocalized(QStringLiteral("SyncPlaylistAllDives"));
    QList<THManagedObject *> chosen;
    for (THManagedObject *dive : dives) {
        for (const THPhoneSyncPlaylist &playlist : playlists) {
            if (playlist.checked && (playlist.name == everything || contains(playlist, dive))) {
                chosen.append(dive);
                // Stopping at the first match keeps a dive from being added twice when several
                // ticked playlists hold it.
                break;
            }
        }
    }
    return chosen;
}
