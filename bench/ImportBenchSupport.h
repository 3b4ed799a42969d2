#pragma once
// An import host for the download benchmarks: it records how an import ended and its dive count,
// and drops every status, progress and merge call so they cost nothing in the timings.

#include "download/THImportHost.h"

#include <QString>

class QuietHost : public THImportHost {
public:
    void updateStatusBarLabelWithString(const QString &) override {}
    void updateImportProgress(quint64) override {}
    void postProcessDives(const QList<THManagedObjectID> &) override {}
    void importComplete(quint64 n) override
    {
        dives = n;
        ended = true;
    }
    void importCancelled() override { ended = true; }
    void raiseImportError(const QString &message) override
    {
        error = message;
        ended = true;
    }
    void raiseImportNotice(const QString &) override { ended = true; }
    void showError(const QString &) override {}
    void mergeChanges(const THSaveChanges &) override {}
    bool isImporting() const override { return !ended; }
    bool ended = false;
    quint64 dives = 0;
    QString error;
};
