#pragma once

// The main window's state for file imports, drops and the site review: the private part of
// THWindowController that its +FileImports, +Drops and +SiteImport sources share.

#include "app/THImporterFactory.h"
#include "app/THViewControllerSiteImporter.h"
#include "app/THWindowController.h"

#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <memory>
#include <optional>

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

// Owned by the window controller (a child object); watches the main window for drops.
class THWindowController::FileImports : public QObject {
public:
    explicit FileImports(THWindowController *controller);
    bool eventFilter(QObject *watched, QEvent *event) override;

    THWindowController *controller;
    QPointer<THViewControllerSiteImporter> siteImporter;
    // The unpacked DiveMate backup of the running import.
    std::unique_ptr<QTemporaryDir> diveMateFolder;
    // Where dropped pictures are written before they are added to dives.
    std::unique_ptr<QTemporaryDir> dropFolder;
    std::optional<QStringList> divesoftRoots;
};
