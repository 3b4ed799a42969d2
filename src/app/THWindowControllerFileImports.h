#pragma once

// The main window's state for file imports, drops and the site review: the private part of
// THWindowController that its +FileImports, +Drops and +SiteImport sources share.

#include "app/THImporterFactory.h"
#include "app/THViewControllerSiteImporter.h"
#include "app/THWindowController.h"
#include "interchange/THXMLFileKind.h"

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// One starter of a file kind: the importer class and type that read it, how the files are
// handed over, and the kind's name for the user.
struct THWindowController::FileImportStarter {
    const char *importerClass;
    const char *importerType;
    THFileImportInput input;
    const char *kindKey;
    // The path is also given as the run's file name.
    bool oneFile;
};

// Owned by the window controller (a child object); watches the main window for drops and keeps
// the file imports that wait for the running one.
class THWindowController::FileImports : public QObject {
public:
    explicit FileImports(THWindowController *controller);
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Files that arrive while an import runs wait here, in their order, and start one after
    // another as each import ends. The waiting starts are bounded; files past the bound are
    // named as not imported.
    static constexpr qsizetype kMaximumWaiting = 500;
    struct Waiting {
        const FileImportStarter *starter;
        QStringList paths;
    };
    // Adds a start to the queue; false when the queue is full.
    bool wait(const FileImportStarter &starter, const QStringList &paths);
    // Starts the next waiting import, if any and if none runs (after the event loop has
    // finished the end of the last one).
    void startNextSoon();
    // A cancel drops the waiting imports too; their files are named once the run has ended.
    void dropWaiting();

    // The paths that name a regular file or a folder (the readers of folders take them, the
    // others refuse them at once). The others (a named pipe, a device: reading one would wait for
    // ever) are named to the diver at once with the reason, and left out.
    QStringList readablePaths(const QStringList &paths);

    // XML files are sorted by kind from their heads. When the heads to read add up to more than
    // kKindsOnWindowBytes, they are read on a thread of the window, with the import counted as
    // running, and the files are sorted when the kinds come back; files that arrive meanwhile
    // wait behind them, as behind a running import (large ones also behind a running import).
    static constexpr qint64 kKindsOnWindowBytes = 256 * 1024;
    // Sorts the files now, or once their kinds are read.
    void sortXML(const QStringList &paths);
    // Hands each file to the import of its kind (on the window's thread).
    void sortXMLByKind(const QStringList &paths, const std::vector<THXMLFileSignature> &signatures);
    bool tellingKinds = false;
    // A cancel came while the kinds were read: the files are dropped when they come back.
    bool kindsCancelled = false;

    THWindowController *controller;
    QPointer<THViewControllerSiteImporter> siteImporter;
    // The unpacked DiveMate backup of the running import, and the diver's backup file it came
    // from (what messages name).
    std::shared_ptr<QTemporaryDir> diveMateFolder;
    QString diveMateBackup;
    // A DiveMate backup being unpacked and checked off the window's thread; the import counts
    // as running meanwhile. A cancel then ends it when the unpacking comes back.
    bool unpackingBackup = false;
    bool unpackingCancelled = false;
    // Where dropped pictures are written before they are added to dives.
    std::unique_ptr<QTemporaryDir> dropFolder;
    std::optional<QStringList> divesoftRoots;
    std::deque<Waiting> waiting;
    QStringList droppedByCancel;
};
