#pragma once

#include "platform/THError.h"
#include "platform/store/THSortDescriptor.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

class THKeyValueCoding;

// The application's toolbox of stateless operations: where files live, identities, shared
// formatters, the text parsers that importers use, and small file and text tests. The store
// operations (coordinator, contexts, migration) are in model/THUtilities+Store.h.
//
// Every operation may be called from any thread. The shared formatters and sort orders are
// made once, on first use, and never change afterwards.
namespace THUtilities {

// ---- Errors --------------------------------------------------------------------------------

inline const QString errorDomain = QStringLiteral("Thalvon");
enum ErrorCode {
    NoModelsFoundError = 8001, // no model version or no mapping leads on from the store
    FolderCreationError = 8010, // a folder could not be made
    UnsafeFolderNameError = 8011, // a stored or imported name would leave its parent folder
    NoApplicationFolderError = 8012 // the platform reports no place for application data
};

// ---- Folders -------------------------------------------------------------------------------
//
// All files live under one root, the application folder. The image folders are made on
// request, with any missing parents. A folder that cannot be made is reported (log line and
// *error) and the operation returns an empty text instead of a path that does not exist.

// The application folder: the user's data location (XDG_DATA_HOME, normally
// ~/.local/share) joined with "Thalvon". Asking for it does not create it. Empty when the
// platform names no data location.
QString applicationSupportFolder();

// Creates the folder at path, with its missing parents, when nothing exists there, and returns
// path. Returns empty with *error set when it cannot be made or a file stands in its place.
QString folderAtPath(const QString &path, THError *error = nullptr);

QString certificationImageFolder(THError *error = nullptr); // "Certification Images"
QString critterImageFolder(THError *error = nullptr); // "Critter Images"
QString diveImageFolder(THError *error = nullptr); // "Photos"
QString diveLogImageFolder(THError *error = nullptr); // "SmartLog Images"
QString gearImageFolder(THError *error = nullptr); // "Gear Images"
QString groupImageFolder(THError *error = nullptr); // "Group Images"
QString metaImageFolder(THError *error = nullptr); // "Meta Images"
QString personalImageFolder(THError *error = nullptr); // "Diver Images"
QString siteImageFolder(THError *error = nullptr); // "Site Images"
QString tagImageFolder(THError *error = nullptr); // "Tag Images"

// "Photos/<uuid>": the photo folder of one dive, named by its "uuid". A uuid that is empty or
// could leave the photo folder (separators, "." or "..") is refused with UnsafeFolderNameError.
QString diveImageFolderForDive(const THKeyValueCoding *dive, THError *error = nullptr);

// "Photos/<yyyyMMddhhmmss>": the photo folder of the older layout, named from the date's
// wall-clock time in the local time zone (fourteen digits). Refused for an invalid date.
QString pathForDiveImagesFromDate(const QDateTime &date, THError *error = nullptr);

// True when name can be used as one path component inside a folder: not empty, not "." or
// "..", no "/" or "\" and no NUL character.
bool isSafePathComponent(const QString &name);

// folder joined with name when name is a safe path component (see above); otherwise empty
// with UnsafeFolderNameError set and logged. Nothing is created.
QString confinedPath(const QString &folder, const QString &name, THError *error = nullptr);

// ---- Identifiers and application facts -----------------------------------------------------

// A new random UUID in its 36-character upper-case text form (8-4-4-4-12 hex digits).
QString generateUniqueID();

// The application's version text (the application object's version when it has one).
QString thalvonVersion();

// ---- Shared formatters ---------------------------------------------------------------------

// Turns numbers into text. Instances are immutable and safe to share between threads.
class NumberFormatter {
public:
    enum class Style {
        Grouped, // "#,###": grouping separators of the locale, no decimals, halves to even
        Currency, // the locale's currency format
    };
    NumberFormatter(Style style, QLocale locale) : m_style(style), m_locale(std::move(locale)) {}
    QString stringFromNumber(double value) const;
    Style style() const { return m_style; }
    const QLocale &locale() const { return m_locale; }

private:
    Style m_style;
    QLocale m_locale;
};

// Turns dates into text and back. Instances are immutable and safe to share between threads.
class DateFormatter {
public:
    enum class Style {
        GMTTimestamp, // "yyyy-MM-dd'T'HH:mm:ss" in GMT
        LocalTimestamp, // "yyyy-MM-dd'T'HH:mm:ss z": local time and its offset ("+0200");
                        // when parsing, the zone written in the text wins
        MediumDate, // the locale's medium date ("Jul 21, 2014"), no time
    };
    DateFormatter(Style style, QLocale locale) : m_style(style), m_locale(std::move(locale)) {}
    QString stringFromDate(const QDateTime &date) const;
    // An invalid QDateTime when the text does not parse.
    QDateTime dateFromString(const QString &text) const;
    Style style() const { return m_style; }

private:
    Style m_style;
    QLocale m_locale;
};

const NumberFormatter &commaFormatter();
const NumberFormatter &currencyFormatter();
const DateFormatter &gmtDateFormatter();
const DateFormatter &localDateFormatter();
const DateFormatter &mediumDateFormatter();

// Sort orders: "manufacturer" then "name", both ascending; and "name" ascending.
const QList<THSortDescriptor> &gearDescriptorArray();
const QList<THSortDescriptor> &nameDescriptorArray();

// ---- Label lists ---------------------------------------------------------------------------

// Localised labels of "SupplyTypeOpen", "SupplyTypeClosed", "SupplyTypeSemiClosed",
// "SupplyTypeBailout", "SupplyTypeSurface", in this order.
QStringList supplyTypes();
// Localised labels of "UnitsMetric", "UnitsImperial", "UnitsCanadian" (unit systems 0, 1, 2).
QStringList unitTypes();
// The label of the unit system in the setting "units": 0 metric, 2 Canadian, else imperial.
QString displayNameForCurrentUnits();

// ---- Text parsing and formatting -----------------------------------------------------------

// Parses "yyyy-MM-dd'T'HH:mm:ss" read as GMT; invalid when it does not parse.
QDateTime dateFromGMTString(const QString &text);

// "%4d-%02d-%02d" of the date in the local time zone (year padded with blanks); "" for an
// invalid date.
QString stringFromDate(const QDateTime &date);

// Parses "Y-M-D" with an optional " h:m" or " h:m:s" as local wall-clock time (placed as THWallClock
// places a skipped or repeated time). Blank text, "00:00", fewer than three date fields, fewer than
// two time fields, or fields that name no real calendar day or clock time give an invalid QDateTime.
QDateTime dateFromString(const QString &text);

// Minutes from "d:h:m", "h:m" or "m" (a null or empty text gives 0; with more than three
// fields the first two are hours and minutes). Fields read as leading integers.
int durationFromString(const QString &text);

// Kilograms from a weight text such as "12.5 kg", "80lb" or "12" (then in the unit of the
// setting "units": kilograms for metric, pounds otherwise). No number gives no value.
std::optional<double> weightFromString(const QString &text);

// Splits a full name at single blanks into "firstName" (the first word) and "lastName" (the
// rest joined by blanks; no entry for a one-word name). A null text gives "New" "Diver".
QVariantMap diverNameFromString(const QString &text);

// Seconds from start to date (a double, negative when date lies before start) when that
// offset is at most duration; otherwise the integer -1. Invalid dates also give -1.
QVariant date(const QDateTime &date, const QDateTime &start, qint64 duration);

// Filled "★" stars for the rating followed by empty "☆" up to five; ratings below zero count
// as zero and ratings above a hundred as a hundred.
QString displayStringForRating(int rating);

// The low 16 bits, most significant first, in groups of four each followed by a blank.
QString binaryRepresentationForInt(int value);

// True when the file name's extension names an image type, or is "pdf" in any letter case.
bool isImage(const QString &path);

// True when data starts with the PNG signature bytes 0x89 "PNG".
bool imageForDataIsPNG(const QByteArray &data);

}
