#pragma once

#include <QString>

// A row of a Diving Log logbook's Divetype table.
struct THDiveLog_DiveType {
    qint64 typeId = 0;
    QString name;
};
