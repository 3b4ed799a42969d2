#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A row of a Diving Log logbook's Brevets table (a certification card).
struct THDiveLog_Certification {
    qint64 certificationId = 0;
    QString name;
    QString agency;
    QDateTime attained;
    QString diverNumber;
    QString instructorName;
    QString instructorNumber;
    QByteArray cardFront; // PNG
    QByteArray cardBack; // PNG
    QString cardFrontHash;
    QString cardBackHash;
    QString uuid;
    QDateTime modified;
};
