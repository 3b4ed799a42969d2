#pragma once

#include "platform/store/THManagedObjectID.h"

#include <QList>
#include <QString>

class THExportHost;

// What an export job is started with; built by the exporter's start operation and handed to
// the job's thread, which owns its copy.
struct THExportOptions {
    // The target path the host chose.
    QString filename;
    // The items to write (dives, gear items or certifications), in the host's order.
    QList<THManagedObjectID> objectIds;
    // The host (the exporter's controller).
    THExportHost *controller = nullptr;
    // PDF reports only: the host is asked to show the finished file.
    bool notify = false;
};
