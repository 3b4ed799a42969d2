/*
 * Sorts an importer's port pattern into a kind of match and the text to compare, then tests
 * candidate paths against it. The constructor does the translation once, so matches() and
 * firstMatch() only read the stored kind, value and star flag. Names starting with "/dev/tty." or
 * "/dev/ttyd." are translated; other text is kept as a path, moved under the device root.
 */
#include "THSerialPortPattern.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString devPrefix = QStringLiteral("/dev/");

// "/dev/x" under the device root.
QString rebased(const QString &path, const QString &root)
{
    // With the root "/host/dev", "/dev/ttyUSB0" becomes "/host/dev/ttyUSB0".
    if (root == QLatin1String("/dev") || !path.startsWith(devPrefix))
        return path;
    return QDir(root).filePath(path.mid(devPrefix.size()));
}

}

THSerialPortPattern::THSerialPortPattern(const QString &pattern, const QString &deviceRoot) : m_deviceRoot(deviceRoot)
{
    // The star is noted and then removed, so its position has no effect: "/dev/tty.usbserial*"
    // leaves the name "usbserial" and a set flag.
    m_wildcard = pattern.contains(QLatin1Char('*'));
    QString text = pattern;
    text.remove(QLatin1Char('*'));

    QString name;
    if (text.startsWith(QLatin1String("/dev/tty.")))
        name = text.mid(9);
    else if (text.startsWith(QLatin1String("/dev/ttyd.")))
        name = text.mid(10);
    else {
        m_kind = Kind::Path;
        m_value = rebased(text, deviceRoot);
        return;
    }

    if (name == QLatin1String("usbserial")) {
        m_kind = Kind::Node;
        m_value = QStringLiteral("ttyUSB");
    } else if (name.startsWith(QLatin1String("usbserial-"))) {
        // For "usbserial-ST000001" the value is "ST000001"; "usbserial-*" leaves an empty value,
        // which fits any serial as a prefix.
        m_kind = Kind::ByIdSerial;
        m_value = name.mid(10);
    } else if (name.startsWith(QLatin1String("usbmodem"))) {
        m_kind = Kind::Node;
        m_value = QStringLiteral("ttyACM");
        m_wildcard = true; // a modem's number names its USB position, which differs here
    } else if (name.startsWith(QLatin1String("SLAB_USBtoUART"))) {
        m_kind = Kind::ByIdContains;
        m_contains = {QStringLiteral("Silicon_Labs"), QStringLiteral("CP210")};
    } else if (name.startsWith(QLatin1String("Divecomputer")) || name.startsWith(QLatin1String("NERD"))
               || name.startsWith(QLatin1String("Perdix")) || name.startsWith(QLatin1String("Petrel"))) {
        // A computer paired over classic Bluetooth: a bound RFCOMM port.
        m_kind = Kind::Node;
        m_value = QStringLiteral("rfcomm");
        m_wildcard = true;
    } else if (name.startsWith(QLatin1String("KeyUSA")) || name.startsWith(QLatin1String("USA19H"))) {
        m_kind = Kind::ByIdContains;
        m_contains = {QStringLiteral("Keyspan")};
    } else {
        // "/dev/tty.OSTC*" ends here with the part "OSTC".
        m_kind = Kind::ByIdContains;
        m_contains = {name};
    }
}

QString THSerialPortPattern::serialOfByIdName(const QString &name)
{
    QString base = name;
    // The interface suffix has to go first, or the text after the last underscore would still
    // carry "-if00-port0".
    const qsizetype interfacePart = base.lastIndexOf(QLatin1String("-if"));
    if (interfacePart > 0)
        base.truncate(interfacePart);
    const qsizetype underscore = base.lastIndexOf(QLatin1Char('_'));
    return underscore < 0 ? QString() : base.mid(underscore + 1);
}

bool THSerialPortPattern::matches(const QString &candidate) const
{
    const QFileInfo info(candidate);
    const QString name = info.fileName();
    // Both sides are cleaned, so a trailing slash in the device root makes no difference.
    const bool isById =
        QDir::cleanPath(info.path()) == QDir::cleanPath(QDir(m_deviceRoot).filePath(QStringLiteral("serial/by-id")));
    switch (m_kind) {
    case Kind::Path:
        return m_wildcard ? candidate.startsWith(m_value) : candidate == m_value;
    case Kind::Node:
        // Node kinds compare by prefix even without a star, since the value "ttyUSB" holds no
        // number.
        return QDir::cleanPath(info.path()) == QDir::cleanPath(m_deviceRoot) && name.startsWith(m_value);
    case Kind::ByIdSerial: {
        if (!isById)
            return false;
        const QString serial = serialOfByIdName(name);
        return m_wildcard ? serial.startsWith(m_value) : serial == m_value;
    }
    case Kind::ByIdContains:
        if (!isById)
            return false;
        for (const QString &part : m_contains) {
            // The name is empty for a pattern like "/dev/tty.*"; without this test it would match
            // every link.
            if (!part.isEmpty() && name.contains(part, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }
    return false;
}

QString THSerialPortPattern::firstMatch(const QStringList &candidates) const
{
    // A plain path is looked up on disk and need not be among the candidates.
    if (m_kind == Kind::Path && !m_wildcard)
        return QFileInfo::exists(m_value) ? m_value : QString();
    // The order of the candidates decides which of several matches is taken.
    for (const QString &candidate : candidates) {
        if (matches(candidate))
            return candidate;
    }
    return QString();
}
