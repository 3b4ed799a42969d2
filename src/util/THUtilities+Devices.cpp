#include "util/THUtilities+Devices.h"

#include "platform/THLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace THUtilities {

namespace {

const QHash<QString, QString> &logoStems()
{
    static const QHash<QString, QString> stems = [] {
        QHash<QString, QString> table;
        const char *const same[] = {
            "aeris",   "aqualung", "atomic",    "av",          "beuchat",    "cressi",     "crest",
            "dacor",   "deepsix",  "divenav",   "diverite",    "divesoft",   "divesystem", "garmin",
            "genesis", "hw",       "hollis",    "liquivision", "mares",      "oceanic",    "ratio",
            "reefnet", "scubapro", "seabear",   "seac",        "seemannsub", "shearwater", "sherwood",
            "subgear", "suunto",   "tecdiving", "tusa",        "vms",        "uwatec",
        };
        for (const char *key : same)
            table.insert(QString::fromLatin1(key), QString::fromLatin1(key));
        table.insert(QStringLiteral("dive"), QStringLiteral("diverite"));
        table.insert(QStringLiteral("heinrichsweikamp"), QStringLiteral("hw"));
        return table;
    }();
    return stems;
}

bool hasDeniedPrefix(const QString &name)
{
    static const QStringList prefixes{
        QStringLiteral("Bluetooth"), QStringLiteral("UEROLL"),      QStringLiteral("UEBOOM"),
        QStringLiteral("KeySerial"), QStringLiteral("modem"),       QStringLiteral("Nokia"),
        QStringLiteral("Predator"),  QStringLiteral("lpss-serial"),
    };
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const QString &prefix) { return name.startsWith(prefix, Qt::CaseSensitive); });
}

bool isSerialNodeName(const QString &name)
{
    for (const QLatin1String prefix : {QLatin1String("ttyUSB"), QLatin1String("ttyACM"), QLatin1String("rfcomm")}) {
        if (name.size() > prefix.size() && name.startsWith(prefix)) {
            const QStringView number = QStringView(name).mid(prefix.size());
            if (std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); }))
                return true;
        }
    }
    return false;
}

}

QString manufacturerLogoStem(const QString &firstWord)
{
    return logoStems().value(firstWord);
}

QString manufacturerBaseImageFilenameForComputer(const QString &computerName, bool selected)
{
    const QString firstWord = computerName.section(QLatin1Char(' '), 0, 0).toLower();
    if (firstWord.isEmpty())
        return {};
    const QString stem = manufacturerLogoStem(firstWord);
    if (stem.isEmpty())
        return {};
    const QString path =
        QStringLiteral(":/logos/manufacturer_%1%2.svg").arg(stem, selected ? QStringLiteral("_select") : QString());
    return QFile::exists(path) ? path : QString();
}

QString manufacturerImageFilenameForComputer(const QString &computerName)
{
    return manufacturerBaseImageFilenameForComputer(computerName, false);
}

bool isPossibleSerialPortName(const QString &name)
{
    static const QStringList fragments{
        QStringLiteral("Wireles"), QStringLiteral("Jawbone"), QStringLiteral("Bluetooth-Incoming"),
        QStringLiteral("iPhone"),  QStringLiteral("iPad-"),
    };
    if (name.isEmpty())
        return false;
    for (const QString &fragment : fragments) {
        if (name.contains(fragment, Qt::CaseSensitive))
            return false;
    }
    if (hasDeniedPrefix(name))
        return false;
    // A by-id name starts with its bus ("usb-", "pci-", "platform-"); the device's own name
    // follows it.
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    if (dash > 0 && hasDeniedPrefix(name.mid(dash + 1)))
        return false;
    return true;
}

QStringList possibleSerialPortsInFolder(const QString &devRoot)
{
    const QDir dev(devRoot);
    QStringList nodes = dev.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](const QString &n) { return !isSerialNodeName(n); }),
                nodes.end());
    // Natural order: by kind, then by number (ttyUSB2 before ttyUSB10).
    auto split = [](const QString &name) {
        qsizetype digits = name.size();
        while (digits > 0 && name.at(digits - 1).isDigit())
            --digits;
        return std::make_pair(name.left(digits), name.mid(digits).toULongLong());
    };
    std::sort(nodes.begin(), nodes.end(), [&](const QString &a, const QString &b) { return split(a) < split(b); });

    // Links named after the device; a refused one also hides the node it points to.
    const QDir byId(dev.filePath(QStringLiteral("serial/by-id")));
    QStringList links =
        byId.exists() ? byId.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name) : QStringList();
    QSet<QString> hiddenNodes;
    QStringList keptLinks;
    for (const QString &link : links) {
        if (isPossibleSerialPortName(link)) {
            keptLinks.append(link);
            continue;
        }
        const QString target = QFileInfo(byId.filePath(link)).canonicalFilePath();
        if (!target.isEmpty())
            hiddenNodes.insert(target);
    }

    QStringList ports;
    for (const QString &node : std::as_const(nodes)) {
        const QString path = dev.filePath(node);
        if (!hiddenNodes.contains(QFileInfo(path).canonicalFilePath()))
            ports.append(path);
    }
    for (const QString &link : std::as_const(keptLinks))
        ports.append(byId.filePath(link));

    THLog(QStringLiteral("[Core] Returning Possibles: (%1)").arg(ports.join(QStringLiteral(", "))));
    return ports;
}

QStringList possibleSerialPorts()
{
    return possibleSerialPortsInFolder(QStringLiteral("/dev"));
}

}
