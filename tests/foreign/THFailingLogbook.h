#pragma once

// Imports into a logbook that fails them: its dives cannot be read (a damaged table), it is open
// read-only, it has no key left for a new item, its file or its folder may not be written, or its
// disk is full. Whatever the importer, the run must end with an error in the store's words (with
// the file system's reason where there is one) and leave nothing behind: the logbook file as it
// was and no new file in the application folder (copied pictures above all).

#include "THForeignTestSupport.h"

#include <QList>

#include <functional>
#include <memory>

namespace THForeignTest {

enum class LogbookFault { UnreadableDives, ReadOnly, NoKeysLeft, ReadOnlyFile, ReadOnlyFolder, FullDisk };

class FailingLogbookTest : public ForeignStoreTest {
protected:
    FailingLogbookTest();
    ~FailingLogbookTest() override;

    // A new importer with its type and input (written into folder when it makes them), not yet
    // given a store.
    using Maker = std::function<std::shared_ptr<THImporter>(const QString &folder)>;

    static inline const QList<LogbookFault> allFaults = {LogbookFault::UnreadableDives, LogbookFault::ReadOnly,
                                                         LogbookFault::NoKeysLeft,      LogbookFault::ReadOnlyFile,
                                                         LogbookFault::ReadOnlyFolder,  LogbookFault::FullDisk};

    // Runs a new importer from make into a fresh logbook of two dives with each fault in turn.
    void expectEveryFaultReported(const Maker &make, const QList<LogbookFault> &faults = allFaults);

    void TearDown() override;

private:
    class OwnerPermissions;
    // Opens a fresh logbook file of two dives with the fault; false when that failed.
    bool openFailingLogbook(LogbookFault fault, const QString &path);
    bool openStore(const QString &path, bool readOnly);
    // Takes the fault away again (modes, the full disk, the permissions of this thread).
    void endFault(const QString &path);
    int m_logbooks = 0;
    std::unique_ptr<OwnerPermissions> m_ownerPermissions;
};

}
