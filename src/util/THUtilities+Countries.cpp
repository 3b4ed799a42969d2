#include "util/THUtilities+Countries.h"

#include "platform/THLog.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <memory>

namespace THUtilities {

namespace {

// ---- The country table ---------------------------------------------------------------------

struct CountryTable {
    QList<THCountry> countries;
    // Lower-case flag name -> the stem of the flag file in the system folders.
    QHash<QString, QString> flagStems;
};

const CountryTable &countryTable()
{
    static const CountryTable table = [] {
        CountryTable t;
        QFile file(QStringLiteral(":/countries.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            THLog(QStringLiteral("[Core] The country table is missing from the application's resources"));
            return t;
        }
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray countries = root.value(QStringLiteral("countries")).toArray();
        for (const QJsonValue &value : countries) {
            const QJsonObject entry = value.toObject();
            THCountry country;
            country.code = entry.value(QStringLiteral("code")).toString();
            country.name = entry.value(QStringLiteral("name")).toString();
            for (const QJsonValue &isoName : entry.value(QStringLiteral("isoNames")).toArray())
                country.isoNames.append(isoName.toString());
            if (country.code.isEmpty() || country.name.isEmpty())
                continue;
            const QString stem = country.code.toLower();
            t.flagStems.insert(country.name.toLower(), stem);
            for (const QString &isoName : std::as_const(country.isoNames))
                t.flagStems.insert(isoName.toLower(), stem);
            t.countries.append(country);
        }
        const QJsonObject flags = root.value(QStringLiteral("flags")).toObject();
        for (auto it = flags.begin(); it != flags.end(); ++it)
            t.flagStems.insert(it.key(), it.value().toString());
        return t;
    }();
    return table;
}

// ---- Country catalogues (GNU message catalogues, ".mo") ------------------------------------

using Catalogue = QHash<QString, QString>;

// Reads the original -> translated pairs of a message catalogue. Every count, length and offset
// comes from the file and is checked against its size before use; a damaged file gives what
// could be read up to the damage (usually nothing).
Catalogue readCatalogue(const QString &path)
{
    Catalogue catalogue;
    QFile file(path);
    constexpr qint64 maxSize = 16 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSize)
        return catalogue;
    const QByteArray bytes = file.readAll();
    const auto size = quint64(bytes.size());
    if (size < 28)
        return catalogue;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 magic = qFromLittleEndian<quint32>(data);
    bool bigEndian = false;
    if (magic == 0x950412deU)
        bigEndian = false;
    else if (magic == 0xde120495U)
        bigEndian = true;
    else
        return catalogue;
    auto word = [&](quint64 offset) -> quint32 {
        return bigEndian ? qFromBigEndian<quint32>(data + offset) : qFromLittleEndian<quint32>(data + offset);
    };
    const quint32 count = word(8);
    const quint64 originals = word(12);
    const quint64 translations = word(16);
    if (count > 200000 || originals + quint64(count) * 8 > size || translations + quint64(count) * 8 > size)
        return catalogue;
    // A string entry: its length and offset; the bytes (without the closing NUL) must lie in
    // the file.
    auto text = [&](quint64 table, quint32 index, bool *ok) -> QByteArray {
        const quint64 length = word(table + quint64(index) * 8);
        const quint64 offset = word(table + quint64(index) * 8 + 4);
        *ok = offset <= size && length <= size - offset;
        return *ok ? QByteArray(bytes.constData() + offset, qsizetype(length)) : QByteArray();
    };
    catalogue.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        bool okOriginal = false, okTranslation = false;
        QByteArray original = text(originals, i, &okOriginal);
        const QByteArray translation = text(translations, i, &okTranslation);
        if (!okOriginal || !okTranslation)
            break;
        if (original.isEmpty() || translation.isEmpty())
            continue; // the header entry, or an untranslated one
        // A context ("ctx\x04text") or a plural ("one\0many") keeps only its text / first form.
        const qsizetype context = original.indexOf('\x04');
        if (context >= 0)
            original = original.mid(context + 1);
        const qsizetype plural = original.indexOf('\0');
        const QByteArray first =
            translation.left(translation.indexOf('\0') < 0 ? translation.size() : translation.indexOf('\0'));
        catalogue.insert(QString::fromUtf8(plural >= 0 ? original.left(plural) : original), QString::fromUtf8(first));
    }
    return catalogue;
}

// Catalogues already read, by path (an unreadable one is remembered as empty).
std::shared_ptr<const Catalogue> catalogueAtPath(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const Catalogue>> catalogues;
    QMutexLocker lock(&mutex);
    auto it = catalogues.constFind(path);
    if (it != catalogues.constEnd())
        return it.value();
    auto catalogue = std::make_shared<const Catalogue>(readCatalogue(path));
    catalogues.insert(path, catalogue);
    return catalogue;
}

// The country catalogue of a locale: "de_DE", else "de".
std::shared_ptr<const Catalogue> catalogueForLocale(const QLocale &locale, const QString &folder)
{
    QStringList names{locale.name()};
    const QString language = locale.name().section(QLatin1Char('_'), 0, 0);
    if (!language.isEmpty() && language != names.first())
        names.append(language);
    for (const QString &name : std::as_const(names)) {
        const QString path = QDir(folder).filePath(name + QStringLiteral("/LC_MESSAGES/iso_3166-1.mo"));
        auto catalogue = catalogueAtPath(path);
        if (!catalogue->isEmpty())
            return catalogue;
    }
    return {};
}

// ---- Flags ---------------------------------------------------------------------------------

enum class FlagShape { Rectangular, Round };

bool isUsableFlagName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

// A bundled image ":/flags/flag_[round_]<infix><name>.svg|png", or empty.
QString bundledFlag(FlagShape shape, const QString &infix, const QString &name)
{
    if (!isUsableFlagName(name))
        return {};
    const QString stem = QStringLiteral(":/flags/flag_")
                         + (shape == FlagShape::Round ? QStringLiteral("round_") : QString()) + infix + name;
    for (const char *extension : {".svg", ".png"}) {
        const QString path = stem + QLatin1String(extension);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

// The image of flag name "flag_<name>": bundled first, then the system folder's file of the
// country code the name stands for.
QString countryFlag(FlagShape shape, const QString &name, const THFlagSources &sources)
{
    QString path = bundledFlag(shape, QString(), name);
    if (!path.isEmpty())
        return path;
    const QString stem = countryTable().flagStems.value(name);
    const QString folder = shape == FlagShape::Round ? sources.roundFolder : sources.folder;
    if (stem.isEmpty() || folder.isEmpty())
        return {};
    for (const char *extension : {".svg", ".png"}) {
        path = QDir(folder).filePath(stem + QLatin1String(extension));
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QString unknownFlag(FlagShape shape)
{
    return shape == FlagShape::Round ? QStringLiteral(":/flags/flag_round_unknown.svg")
                                     : QStringLiteral(":/flags/flag_unknown.svg");
}

QString flagForCountry(FlagShape shape, const QString &country, const THFlagSources &sources)
{
    const QString trimmed = country.trimmed();
    if (trimmed.isEmpty())
        return unknownFlag(shape);
    const QString lower = trimmed.toLower();

    QString path = countryFlag(shape, lower, sources);
    if (!path.isEmpty())
        return path;

    const QString alias = flagAliasForName(lower);
    if (!alias.isEmpty()) {
        path = countryFlag(shape, alias, sources);
        return path.isEmpty() ? unknownFlag(shape) : path;
    }

    if (lower.contains(QLatin1Char(','))) {
        const QStringList parts = lower.split(QLatin1Char(','));
        for (const QString &rawPart : parts) {
            const QString part = rawPart.trimmed();
            if (part.isEmpty())
                continue;
            path = bundledFlag(shape, QStringLiteral("state_"), part);
            if (path.isEmpty())
                path = countryFlag(shape, part, sources);
            if (!path.isEmpty())
                return path;
        }
    }

    if (sources.translate) {
        const QString translated = sources.translate(country);
        if (!translated.isEmpty() && translated != country) {
            path = countryFlag(shape, translated.toLower(), sources);
            if (!path.isEmpty())
                return path;
        }
    }
    return unknownFlag(shape);
}

}

const QList<THCountry> &knownCountries()
{
    return countryTable().countries;
}

QStringList countryNames()
{
    QStringList names;
    for (const THCountry &country : knownCountries())
        names.append(country.name);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(),
              [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return names;
}

QString systemCountryCatalogueFolder()
{
    return QStringLiteral("/usr/share/locale");
}

QString translatedNameForCountry(const QString &name, const QList<QLocale> &locales, const QString &catalogueFolder)
{
    const QString wanted = name.toLower();
    if (wanted.isEmpty())
        return {};
    QSet<QString> seen;
    for (const QLocale &locale : locales) {
        if (seen.contains(locale.name()))
            continue;
        seen.insert(locale.name());
        if (locale.language() == QLocale::English) {
            for (const THCountry &country : knownCountries()) {
                if (country.name.toLower() == wanted)
                    return country.name;
                for (const QString &isoName : country.isoNames) {
                    if (isoName.toLower() == wanted)
                        return country.name;
                }
            }
            continue;
        }
        const auto catalogue = catalogueForLocale(locale, catalogueFolder);
        if (!catalogue)
            continue;
        for (const THCountry &country : knownCountries()) {
            for (const QString &isoName : country.isoNames) {
                const QString translated = catalogue->value(isoName);
                if (!translated.isEmpty() && translated.toLower() == wanted)
                    return country.name;
            }
        }
    }
    return {};
}

QString translatedNameForCountry(const QString &name)
{
    static QMutex mutex;
    static QHash<QString, QString> remembered;
    {
        QMutexLocker lock(&mutex);
        auto it = remembered.constFind(name);
        if (it != remembered.constEnd())
            return it.value();
    }
    QList<QLocale> locales{QLocale()};
    const QStringList preferred = QLocale::system().uiLanguages();
    if (!preferred.isEmpty())
        locales.append(QLocale(preferred.first()));
    const QString result = translatedNameForCountry(name, locales, systemCountryCatalogueFolder());
    if (!result.isEmpty()) {
        QMutexLocker lock(&mutex);
        remembered.insert(name, result);
    }
    return result;
}

QString flagAliasForName(const QString &lowerCaseName)
{
    static const QHash<QString, QString> aliases = [] {
        QHash<QString, QString> table;
        const struct {
            const char *canonical;
            std::initializer_list<const char *> names;
        } entries[] = {
            {"brazil", {"brasil"}},
            {"usa", {"us", "united states", "united states of america"}},
            {"russian federation", {"russia"}},
            {"curacao", {"cura\u00e7ao"}},
            {"saint lucia", {"st lucia", "st. lucia"}},
            {"turks and caicos islands", {"turks and caicos"}},
            {"antigua and barbuda", {"antigua"}},
            {"east timor", {"timor-leste"}},
            {"micronesia", {"federated states of micronesia"}},
            {"virgin islands", {"virgin islands usa", "virgin islands us", "us virgin islands"}},
            {"trinidad and tobago", {"tobago"}},
            {"uk", {"united kingdom"}},
            {"saint kitts and nevis", {"st kitts & nevis", "saintt kitts & nevis", "st kitts and nevis"}},
            {"jersey", {"jersey (british channel islands)"}},
            {"sint eustatius", {"st eustatius", "st. eustatius"}},
            {"korea (north)", {"north korea"}},
            {"korea (south)", {"south korea"}},
            {"french southern territories", {"french southern and antarctic lands", "french southern lands"}},
            {"azores", {"azoren"}},
            {"portugal", {"madeira"}},
        };
        for (const auto &entry : entries) {
            for (const char *name : entry.names)
                table.insert(QString::fromUtf8(name), QString::fromUtf8(entry.canonical));
        }
        return table;
    }();
    static const QRegularExpression vincent(QStringLiteral("^s.*t.*vincent.*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString canonical = aliases.value(lowerCaseName);
    if (!canonical.isEmpty())
        return canonical;
    if (vincent.match(lowerCaseName).hasMatch())
        return QStringLiteral("saint vincent & the grenadines");
    return {};
}

const THFlagSources &systemFlagSources()
{
    static const THFlagSources sources{
        QStringLiteral("/usr/share/iso-flags-svg/country-4x3"),
        QStringLiteral("/usr/share/iso-flags-svg/country-squared"),
        [](const QString &name) { return translatedNameForCountry(name); },
    };
    return sources;
}

QString flagImageFilenameForCountry(const QString &country, const THFlagSources &sources)
{
    return flagForCountry(FlagShape::Rectangular, country, sources);
}

QString flagImageFilenameForCountry(const QString &country)
{
    return flagImageFilenameForCountry(country, systemFlagSources());
}

QString roundFlagImageFilenameForCountry(const QString &country, const THFlagSources &sources)
{
    return flagForCountry(FlagShape::Round, country, sources);
}

QString roundFlagImageFilenameForCountry(const QString &country)
{
    return roundFlagImageFilenameForCountry(country, systemFlagSources());
}

QImage roundFlagImagForCountry(const QString &country, int side, const THFlagSources &sources)
{
    if (side <= 0 || side > 4096)
        return {};
    auto read = [side](const QString &path) {
        QImageReader reader(path);
        reader.setScaledSize(QSize(side, side));
        return reader.read();
    };
    QImage flag = read(roundFlagImageFilenameForCountry(country, sources));
    if (flag.isNull())
        flag = read(unknownFlag(FlagShape::Round));
    if (flag.isNull())
        return {};
    QImage round(side, side, QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    painter.setClipPath(circle);
    painter.drawImage(QRect(0, 0, side, side), flag);
    painter.end();
    return round;
}

QImage roundFlagImagForCountry(const QString &country, int side)
{
    return roundFlagImagForCountry(country, side, systemFlagSources());
}

}
