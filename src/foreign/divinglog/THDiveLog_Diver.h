#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A row of a Diving Log logbook's Personal table (the diver).
struct THDiveLog_Diver {
    qint64 diverId = 0;
    QString firstName;
    QString lastName;
    QString addressStreet;
    QString addressPostcode;
    QString addressCity;
    QString addressState;
    QString addressCountry;
    QString phone;
    QString mobile;
    QString emailAddress;
    QDateTime birthdate;
    QByteArray photo; // PNG
    QString photoHash;
    QString bloodType;
    QString uuid;
    QDateTime modified;
    QString url;
    QString emergencyContact;
};
