#pragma once

#include <QImage>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

// Countries: their English names, names in the user's languages, and the flag images shown for
// a site's country text. Every function may be called from any thread.
//
// The country table (":/countries.json") lists each ISO 3166 country with its English name and
// the names the system's country catalogues translate from. Flag images are looked up by a
// lower-case flag name ("germany", "usa", "korea (south)"): first among the images bundled with
// the application (":/flags/flag_<name>.svg" or ".png", and the state flags
// ":/flags/flag_state_<name>"), then in the system's flag folders, where flags are files named
// by country code ("de.svg"); the table says which code each flag name stands for.
namespace THUtilities {

// ---- Country table -------------------------------------------------------------------------

struct THCountry {
    QString code; // ISO 3166 alpha-2, upper case ("DE")
    QString name; // English name ("Germany")
    QStringList isoNames; // the names the country catalogues translate from
};

// Every country of the table, by code.
const QList<THCountry> &knownCountries();
// The English names of every country, sorted for display.
QStringList countryNames();

// ---- Names in other languages --------------------------------------------------------------

// The English name of the country that name denotes in one of the candidate languages: the
// current locale and the locale of the user's first preferred language. Matching ignores
// letter case; an English locale matches the English names themselves. Empty when nothing
// matches. Found results are remembered for the life of the process.
QString translatedNameForCountry(const QString &name);

// The same over the given locales, with the country catalogues ("<locale>/LC_MESSAGES/
// iso_3166-1.mo", tried as "de_DE" then "de") read from catalogueFolder. Not remembered.
QString translatedNameForCountry(const QString &name, const QList<QLocale> &locales, const QString &catalogueFolder);

// Where the system keeps the country catalogues: "/usr/share/locale".
QString systemCountryCatalogueFolder();

// ---- Flags ---------------------------------------------------------------------------------

// The canonical flag name for a lower-case country name as users and other programs write it
// ("us" -> "usa", "st. lucia" -> "saint lucia", any "s...t...vincent..." ->
// "saint vincent & the grenadines"); empty when it is none of them.
QString flagAliasForName(const QString &lowerCaseName);

// Where the flag images are looked for, and how a country text is translated to English when
// nothing else finds a flag.
struct THFlagSources {
    QString folder; // rectangular flags by country code ("de.svg" or "de.png")
    QString roundFolder; // square flags by country code, shown cut to a circle
    std::function<QString(const QString &)> translate;
};
// The system's flag folders ("/usr/share/iso-flags-svg/country-4x3" and "country-squared") and
// translatedNameForCountry.
const THFlagSources &systemFlagSources();

// The path of the flag image for a country text:
// 1. blank text: the unknown flag;
// 2. the flag of the lower-cased, trimmed text, when there is one;
// 3. else, for a name with an alias (flagAliasForName), the alias's flag, or the unknown flag
//    when that image is missing;
// 4. else, for a text with commas, each part in turn (trimmed, lower-cased): its state flag,
//    then its country flag; the first that exists;
// 5. else the flag of the text's English translation (when it differs from the text);
// 6. else the unknown flag (":/flags/flag_unknown.svg").
QString flagImageFilenameForCountry(const QString &country);
QString flagImageFilenameForCountry(const QString &country, const THFlagSources &sources);

// The same lookup for the round flags (bundled "flag_round_", "flag_round_state_",
// "flag_round_unknown"; system flags from the round folder).
QString roundFlagImageFilenameForCountry(const QString &country);
QString roundFlagImageFilenameForCountry(const QString &country, const THFlagSources &sources);

// The round flag itself, side x side pixels, cut to a circle on a transparent ground. Null
// when even the unknown flag cannot be read.
QImage roundFlagImagForCountry(const QString &country, int side = 64);
QImage roundFlagImagForCountry(const QString &country, int side, const THFlagSources &sources);

}
