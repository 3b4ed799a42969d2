#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <utility>

class THDive;
struct THError;
class THGas;
class THManagedObject;
class THManagedObjectContext;
class THTank;
class THTankAndGas;

// The one place where a decoded dive becomes store objects: the Dive (new, or a stored one
// rebuilt in place), its start and values, its profile blob, its tank-and-gas rows (found or
// created tanks and gases) and its events. Runs on the context's thread and never saves.
//
// Download: insertDive(), then write(). Refresh: resetDive() with the stored dive, then write().
// A writer serves one dive.
class THDiveWriter {
public:
    explicit THDiveWriter(THManagedObjectContext *context);

    // Inserts a new Dive with its identity: `identifier`, `computer`, `computerSerial` and the
    // raw bytes. Null (logged) when the context refused it.
    THDive *insertDive(const QString &identifier, const QString &computer, const QString &serial,
                       const QByteArray &rawData);
    // Makes dive the one to rebuild: deletes its tank-and-gas rows and its events except photo
    // marks and bookmarks with a name (those are kept, and a kept bookmark the log holds again
    // is not inserted twice). Everything else of the dive stays.
    void resetDive(THDive *dive);
    THDive *dive() const { return m_dive; }

    // Writes everything the decoder gave into the dive, without the values no dive can have
    // (THDecodedDive::keepPossibleValues()) and with its water temperatures settled
    // (THDecodedDive::settleTemperatures()). False when the store refused a row the
    // dive needs (storeFailure() says why); the rest is written all the same, and what was
    // written stays for the caller to keep or revert.
    bool write(const THDecodedDive &decoded);

    // Single steps, for parsers that build a dive themselves.
    // An Event of type at time (seconds) with detail (absent when empty), linked to the dive.
    THManagedObject *insertEvent(int type, double time, const QString &detail = QString());
    // A tank-and-gas row added after the dive's rows; null (store failure noted) when the
    // store could not make it.
    THTankAndGas *addTank(const THDecodedTank &tank);
    void setParserTypeAndVersion(const QString &parserType, int version);

    // Why the store refused a row; empty when it took all.
    const QString &storeFailure() const { return m_storeFailure; }
    void clearStoreFailure() { m_storeFailure.clear(); }

private:
    bool writeSettled(const THDecodedDive &decoded);
    void writeStart(const THDecodedStart &start);
    void writeValues(const THDecodedDive &decoded);
    void writeProfile(const THDecodedDive &decoded);
    void writeEvents(const THDecodedDive &decoded, const QList<THTankAndGas *> &rows);
    void noteStoreFailure(const QString &reason);

    // The tank and gas of a row, found in the context once per writer and then reused: a log
    // with thousands of gas switches costs one lookup per distinct gas, not one per switch.
    THTank *cylinderFor(const THDecodedTank &tank, THError *error);
    THGas *gasFor(const THDecodedTank &tank, THError *error);

    THManagedObjectContext *m_context;
    THDive *m_dive = nullptr;
    THTank *m_defaultTank = nullptr;
    std::map<std::pair<double, double>, THTank *> m_tanksBySize; // size, working pressure (-1: none)
    std::map<std::pair<int, int>, THGas *> m_gases; // whole oxygen, helium
    // Events of a refreshed dive that the reset kept, not yet matched by the log.
    QList<THManagedObject *> m_keptEvents;
    QString m_storeFailure;
};
