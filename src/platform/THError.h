#pragma once

#include <QString>
#include <QVariantMap>

// A failure handed back as a value: a domain, a code and a message, with optional details
// (for example the parsers put their message under "detail").
struct THError {
    QString domain;
    int code = 0;
    QString message;
    QVariantMap userInfo;

    THError() = default;
    THError(QString d, int c, QString m, QVariantMap info = {})
        : domain(std::move(d)), code(c), message(std::move(m)), userInfo(std::move(info))
    {
    }

    bool isNull() const { return domain.isEmpty() && code == 0 && message.isEmpty(); }
    QString localizedDescription() const { return message; }
    QString toString() const { return QStringLiteral("%1 (%2): %3").arg(domain).arg(code).arg(message); }
};

// Sets *error when the caller asked for one.
inline void THSetError(THError *error, const THError &value)
{
    if (error)
        *error = value;
}
