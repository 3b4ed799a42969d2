#pragma once

// Imports into a logbook that fails them: its dives cannot be read (a damaged table), it is open
// read-only, or it has no key left for a new item. Whatever the importer, the run must end with
// an error in the store's words and leave nothing behind: the logbook file as it was and no new
// file in the application folder (copied pictures above all).

#include "THForeignTestSupport.h"

#include <QList>

#include <functional>
#include <memory>

namespace THForeignTest {

enum class LogbookFault { UnreadableDives, ReadOnly, NoKeysLeft };

class FailingLogbookTest : public ForeignStoreTest {
protected:
    // A new importer with its type and input (written into folder when it makes them), not yet
    // given a store.
    using Maker = std::function<std::shared_ptr<THImporter>(const QString &folder)>;

    static inline const QList<LogbookFault> allFaults = {LogbookFault::UnreadableDives, LogbookFault::ReadOnly,
                                                         LogbookFault::NoKeysLeft};

    // Runs a new importer from make into a fresh logbook of two dives with each fault in turn.
    void expectEveryFaultReported(const Maker &make, const QList<LogbookFault> &faults = allFaults);

private:
    // Opens a fresh logbook file of two dives with the fault; false when that failed.
    bool openFailingLogbook(LogbookFault fault, const QString &path);
    bool openStore(const QString &path, bool readOnly);
    int m_logbooks = 0;
};

}
