#pragma once

#include "platform/THError.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

class THDive;
class THGearItem;
class THManagedObject;
class THManagedObjectContext;

// The integer answer of THParser::parse.
enum THParseResult : int {
    THParseResultSuccess = 0, // the Dive was created or refreshed
    THParseResultFailed = 1, // the parse failed; error() says why (a few parsers set none)
    THParseResultNotImplemented = 2, // the base class has no decoder
    THParseResultDiveExists = 3, // a dive with the same identifier exists; nothing was inserted
    THParseResultNoHeader = 4, // the log has no usable header; skipped, nothing inserted
};

// Parse errors: this domain (spelt as the logbook has always spelt it), code 1, and the message
// under the user-info key "detail" (also in THError::message).
inline const QString THParseErrorDomain = QStringLiteral("Parse Erorr");
inline constexpr int THParseErrorCode = 1;
inline const QString THParseErrorDetailKey = QStringLiteral("detail");

// Messages shared by every parser.
inline const QString THParseMessageNoData = QStringLiteral("No data found.");
inline const QString THParseMessageNoDevice = QStringLiteral("Failed to determine device.");

// A parse error carrying message.
THError THParseError(const QString &message);
// The "detail" text of an error (empty when it has none).
QString THParseErrorDetail(const THError &error);

// Event types the parsers write (the Event entity's `type`).
namespace THParserEventType {
inline constexpr int GasChange = 10;
inline constexpr int Image = 14;
inline constexpr int SetPointLow = 25;
inline constexpr int SetPointHigh = 26;
inline constexpr int Bookmark = 28;
}

// The base of every brand parser: turns one dive's bytes, as a dive computer delivered them,
// into one Dive of the store.
//
// Download: construct with no dive, set manufacturer, device (the model name without the
// brand), serial, data and moc (and, for some importers, identifier), call parse(). The parser
// inserts a new Dive into moc with the bytes in `rawData` and its `parserType` and
// `parserVersion`.
// Refresh: construct with a stored dive (data and serial are taken from it), set moc to the
// dive's context, call parse(). The parser finds manufacturer and device itself
// (setOriginalDevice) and rebuilds the dive in place.
//
// A parser serves one dive and runs entirely on its caller's thread, in the context it was
// given; it never saves that context. Whatever the outcome, a parse that does not succeed leaves
// the context as it found it: a dive it inserted is gone again, a dive it refreshed is as it was
// (every change the parse made is recorded and reverted; see parse()).
class THParser {
public:
    // dive: the stored dive to refresh, or null for a download.
    explicit THParser(THDive *dive = nullptr);
    virtual ~THParser();
    THParser(const THParser &) = delete;
    THParser &operator=(const THParser &) = delete;

    // The dive refreshed, or the dive a download parse inserted (null before, and after a
    // download parse that failed).
    THDive *dive() const { return m_dive; }

    const QByteArray &data() const { return m_data; }
    void setData(const QByteArray &data) { m_data = data; }
    // The dive identifier the parse built, or the caller set; after result 3 the one that matched.
    const QString &identifier() const { return m_identifier; }
    void setIdentifier(const QString &identifier) { m_identifier = identifier; }
    const QString &manufacturer() const { return m_manufacturer; }
    void setManufacturer(const QString &manufacturer) { m_manufacturer = manufacturer; }
    const QString &device() const { return m_device; }
    void setDevice(const QString &device) { m_device = device; }
    const QString &serial() const { return m_serial; }
    void setSerial(const QString &serial) { m_serial = serial; }
    THManagedObjectContext *moc() const { return m_moc; }
    void setMoc(THManagedObjectContext *moc) { m_moc = moc; }

    // The error of a failed parse; null when there is none.
    const THError &error() const { return m_error; }
    bool hasError() const { return !m_error.isNull(); }

    // Runs the brand decoder (parseDive) once. Every change it makes to the context is recorded
    // (through the context's undo manager, or a temporary one while the context has none); when
    // the result is not 0 the changes are reverted, so nothing half-built stays behind, and
    // dive() of a failed download is null. A context whose undo manager has an explicit group
    // open cannot revert one step alone: the parse is then refused (result 1, error set).
    // On success with the context's own undo manager the parse is one undo step.
    THParseResult parse();

protected:
    // The brand decoder. The base class has none: it logs, sets an error and answers 2.
    virtual THParseResult parseDive();

    // ---- Shared steps -----------------------------------------------------------------------

    // True during a refresh (constructed with a stored dive).
    bool isRefresh() const { return m_isRefresh; }

    // The refresh opening: logs "[Parser] Refreshing dive <identifier> (<stored version>)",
    // fails with "No data found." when there are no data, else calls setOriginalDevice. A
    // download passes straight through. False (error set) when the parse must stop.
    bool openRefresh();
    // Fails with "Failed to determine device." (and its log line) when manufacturer or device
    // is empty.
    bool checkDevice();
    // The identifier of a dive that started at date and time on this serial's computer:
    // "<serial>-YYYYMMDDhhmmss".
    QString identifierForStart(const QDate &date, const QTime &time) const;
    // For a download whose import mode is not "all dives": true when a Dive with identifier
    // exists in moc (the parser's identifier becomes that one). Always false for a refresh.
    bool shouldSkipExistingDive(const QString &identifier);
    // True when at least one Dive of moc has that identifier.
    bool diveExistsWithIdentifier(const QString &identifier) const;

    // Refresh: resetExistingDive. Download: logs "[Parser] Creating new dive.", inserts a new
    // Dive with identifier, `computer` "<manufacturer> <device>", `computerSerial` and
    // `rawData`, and makes it dive(). False (error set) when no Dive could be inserted.
    bool prepareDive();
    // Deletes the dive's tank-and-gas rows and its events, except image events and bookmarks
    // with a text; everything else of the dive stays.
    void resetExistingDive();
    // Takes manufacturer and device of a refresh from the stored dive's `dataSource` (first
    // word, then the rest, " (ios)" removed), else from originalComputerItem; else leaves them.
    void setOriginalDevice();
    // The stored dive's first gear item of type "Computer" whose serial equals serial().
    THGearItem *originalComputerItem() const;

    // Sets the error to a parse error with message and answers 1.
    THParseResult fail(const QString &message);

    // Inserts an Event of type at time (seconds) with detail (absent when empty), linked to the
    // dive. During a refresh an event that the reset kept (a bookmark with a text) and that the
    // log holds again is not inserted a second time: the kept one is answered.
    THManagedObject *insertEvent(int type, double time, const QString &detail = QString());
    // Records a cylinder: a tank-and-gas row with the default tank, the gas of those whole
    // percentages, pressures (psi) and duration (seconds), added to the dive after its rows.
    // When the store cannot make the row (as when an event cannot be inserted) the parse ends
    // as failed even if the decoder answers success.
    THManagedObject *addTank(double oxygen, double helium, double airStart, double airEnd, double duration);
    // The dive's gas model text from its tank-and-gas rows.
    QString gasModelForDive() const;
    // Stamps the dive with parserType and version.
    void setParserTypeAndVersion(const QString &parserType, int version);

private:
    THParseResult runRecorded();
    void noteStoreFailure(const QString &reason);

    THDive *m_dive = nullptr;
    bool m_isRefresh = false;
    QByteArray m_data;
    QString m_identifier;
    QString m_manufacturer;
    QString m_device;
    QString m_serial;
    THManagedObjectContext *m_moc = nullptr;
    THError m_error;
    // Events of a refreshed dive that resetExistingDive kept, not yet matched by the log.
    QList<THManagedObject *> m_keptEvents;
    // Why the store refused a row the decoder asked for; empty when it took all.
    QString m_storeFailure;
};
