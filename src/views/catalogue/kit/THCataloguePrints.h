#pragma once

#include "THCatalogueKit.h"

#include "interchange/THExportHost.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// The PDF prints a catalogue view starts: each writes into a temporary folder of its own (kept
// for the print view, which reads the file afterwards) and keeps its exporter until its own
// completion, so two prints in a row never share a file or drop a running job.
template <typename Exporter> class THCataloguePrints {
public:
    THCataloguePrints() = default;
    THCataloguePrints(const THCataloguePrints &) = delete;
    THCataloguePrints &operator=(const THCataloguePrints &) = delete;
    // Prints still running stop, all of them before any is waited for (the host, which is going,
    // hears from none while the others are waited for), and are waited for before their folders go.
    ~THCataloguePrints()
    {
        const QList<Running> running = m_running;
        for (const Running &print : running)
            print.exporter->stop();
        for (const Running &print : running)
            print.exporter->stopAndWait();
    }

    std::function<std::shared_ptr<Exporter>()> maker;

    // Starts a print of ids into fileName; false when no folder could be made.
    bool start(THExportHost *host, THPersistentStoreCoordinatorPtr coordinator, const QList<THManagedObjectID> &ids,
               const QString &fileName)
    {
        auto folder = std::make_shared<QTemporaryDir>();
        if (!folder->isValid())
            return false;
        Running print{maker ? maker() : std::make_shared<Exporter>(), folder->filePath(fileName)};
        print.exporter->setController(host);
        print.exporter->setPsc(std::move(coordinator));
        print.exporter->setNotify(true);
        m_folders << folder;
        m_running << print;
        print.exporter->exportPDFWithFilename(print.file, ids);
        return true;
    }
    // Prints the objects shown into fileName after saving the logbook (as after an addition);
    // nothing without objects or a context.
    void print(THExportHost *host, THWindowController *window, THManagedObjectContext *context,
               const QList<THManagedObject *> &shown, const QString &fileName)
    {
        if (shown.isEmpty() || !context)
            return;
        THCatalogueKit::save(window, context);
        QList<THManagedObjectID> ids;
        for (THManagedObject *object : shown)
            ids << object->objectID();
        start(host, context->persistentStoreCoordinator(), ids, fileName);
    }
    // A print ended: the finished exporters go.
    void finished()
    {
        m_running.removeIf([](const Running &print) { return !print.exporter->isRunning(); });
    }
    // The files of the prints still running.
    QStringList files() const
    {
        QStringList out;
        for (const Running &print : m_running)
            out << print.file;
        return out;
    }

private:
    struct Running {
        std::shared_ptr<Exporter> exporter;
        QString file;
    };
    QList<Running> m_running;
    QList<std::shared_ptr<QTemporaryDir>> m_folders;
};
