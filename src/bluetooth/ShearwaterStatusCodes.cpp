/*
 * Fills the directives of a status entry and takes a finished status string apart into its code
 * and message.
 */
#include "ShearwaterStatusCodes.h"

#include "util/THStringExtensions.h"

namespace ShearwaterStatusCodes {

QString format(const QString &entry, std::initializer_list<Argument> arguments)
{
    QString out;
    out.reserve(entry.size() + 32);
    auto next = arguments.begin();
    for (qsizetype i = 0; i < entry.size(); ++i) {
        const QChar c = entry.at(i);
        // A percent sign at the very end has no directive letter after it and is copied as it
        // stands.
        if (c != QLatin1Char('%') || i + 1 >= entry.size()) {
            out.append(c);
            continue;
        }
        const QChar directive = entry.at(++i);
        if (directive == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            continue;
        }
        if (next == arguments.end())
            continue;
        // Each directive except "%%" uses up one argument, so their order must match: "410,%d
        // device(s) found." with 3 gives "410,3 device(s) found."
        const Argument &argument = *next++;
        if (directive == QLatin1Char('@'))
            out.append(argument.isText ? argument.text : QString::number(argument.value));
        else if (directive == QLatin1Char('X'))
            out.append(QString::number(argument.value, 16).toUpper());
        else
            out.append(QString::number(argument.value));
    }
    return out;
}

Status split(const QString &status)
{
    const qsizetype comma = status.indexOf(QLatin1Char(','));
    if (comma < 0)
        return Status{0, status};
    // A code is a few digits; the limit only keeps a silly one in range.
    const qint64 code = THStringExtensions::leadingWholeNumber(QStringView(status).left(comma), 1'000'000'000);
    // "160,Failed, try again" gives code 160 and the message "Failed, try again".
    return Status{int(code), status.mid(comma + 1)};
}

}
