#pragma once

#include <QString>

// A row of a Diving Log logbook's Buddy table.
struct THDiveLog_Buddy {
    qint64 buddyId = 0;
    QString firstName;
    QString lastName;

    // "<first> <last>".
    QString name() const { return QStringLiteral("%1 %2").arg(firstName, lastName); }
};
