#pragma once

#include "platform/store/THPredicate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class THManagedObject;
class THManagedObjectContext;

// The playlists a phone can be given: the smart logbooks (by their sort order), then one per dive
// computer, one per diver and one per country of the logbook's dives, each group sorted by name.
// A playlist's dives are the smart logbook's search, or the dives whose value equals the name
// ignoring case and diacritics, compared as texts (a name never becomes part of a search).
struct THPhoneSyncPlaylist {
    enum class Kind { SmartLogbook, Computer, Diver, Country };
    Kind kind = Kind::SmartLogbook;
    QString name;
    THPredicatePtr predicate; // smart logbooks only
    bool checked = false;
};

namespace THPhoneSyncPlaylists {

// The playlists of the dives (sorted by date) and the smart logbooks of the context.
QList<THPhoneSyncPlaylist> preparePlaylists(THManagedObjectContext *context, const QList<THManagedObject *> &dives);
// Whether the dive belongs to the playlist.
bool contains(const THPhoneSyncPlaylist &playlist, THManagedObject *dive);
// The dives to send: every dive, or the union of the ticked playlists' dives (each once, in the
// order of dives). A ticked playlist named like "SyncPlaylistAllDives" gives every dive.
QList<THManagedObject *> divesToSync(bool allDives, const QList<THPhoneSyncPlaylist> &playlists,
                                     const QList<THManagedObject *> &dives);
// Texts compared ignoring case and diacritics.
bool sameName(const QString &a, const QString &b);

}
