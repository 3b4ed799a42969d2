#pragma once

#include "parsers/THDecodedDive.h"
#include "parsers/THDiveWriter.h"
#include "parsers/THParseResult.h"
#include "platform/THError.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

#include <memory>

class THDive;
class THGearItem;
class THManagedObject;
class THManagedObjectContext;

// The base of every brand parser: turns one dive's bytes, as a dive computer delivered them,
// into one Dive of the store. A brand parser is a pure decoder (bytes and THDecodeContext to a
// THDecodedDive; see THDecodedDive.h for how a new format is written) run by decodeAndWrite(),
// which hands the decoded dive to the one writer (THDiveWriter).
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
    // dive() of a failed download is null. Inside an explicit group of the context's undo
    // manager the parse is a nested group: it joins the caller's step on success and only its
    // own changes are reverted on failure. Otherwise, on success with the context's own undo
    // manager, the parse is one undo step.
    THParseResult parse();

protected:
    // The brand decoder. The base class has none: it logs, sets an error and answers 2.
    virtual THParseResult parseDive();

    // ---- The course of a decoder-based parse ----------------------------------------------

    using Decoder = THDecodedDive (*)(const QByteArray &data, const THDecodeContext &context);
    struct DecodeSteps {
        bool checkDevice = true; // fail with "Failed to determine device." without brand or model
        QString manufacturer; // when not empty, the brand the format always has (set after the refresh opening)
    };
    // The refresh opening, the device check, the decoder over data() with decodeContext(), and
    // writeDecodedDive().
    THParseResult decodeAndWrite(Decoder decoder, const DecodeSteps &steps);
    THParseResult decodeAndWrite(Decoder decoder) { return decodeAndWrite(decoder, DecodeSteps()); }
    // What the decoder learns of the download or the stored dive; parsers add their own needs.
    virtual THDecodeContext decodeContext() const;
    // Puts a decoded dive into the store: takes over the log's model name and serial, answers 3
    // for a download of a dive the logbook has (unless the import mode wants all dives), answers
    // the decoder's failure, else inserts (download) or resets (refresh) the dive and writes it.
    THParseResult writeDecodedDive(const THDecodedDive &decoded);

    // ---- Shared steps -----------------------------------------------------------------------

    // True during a refresh (constructed with a stored dive).
    bool isRefresh() const { return m_isRefresh; }

    // The refresh opening: logs "[Parser] Refreshing dive <identifier> (<stored version>)",
    // fails with "No data found." when there are no data, else calls setOriginalDevice. A
    // download passes straight through. False (error set) when the parse must stop.
    [[nodiscard]] bool openRefresh();
    // Fails with "Failed to determine device." (and its log line) when manufacturer or device
    // is empty.
    [[nodiscard]] bool checkDevice();
    // The identifier of a dive that started at date and time on this serial's computer:
    // "<serial>-YYYYMMDDhhmmss".
    QString identifierForStart(const QDate &date, const QTime &time) const;
    static QString identifierForStart(const QString &serial, const QDate &date, const QTime &time);
    // For a download whose import mode is not "all dives": true when a Dive with identifier
    // exists in moc (the parser's identifier becomes that one). Always false for a refresh.
    bool shouldSkipExistingDive(const QString &identifier);
    // True when at least one Dive of moc has that identifier, or when the count fails (logged).
    bool diveExistsWithIdentifier(const QString &identifier) const;

    // Refresh: resetExistingDive. Download: logs "[Parser] Creating new dive <identifier>",
    // inserts a new Dive with identifier, `computer` "<manufacturer> <device>", `computerSerial`
    // and `rawData`, and makes it dive(). False (error set) when no Dive could be inserted.
    [[nodiscard]] bool prepareDive();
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
    bool prepareDive(const QByteArray &rawData);

    THDive *m_dive = nullptr;
    bool m_isRefresh = false;
    QByteArray m_data;
    QString m_identifier;
    QString m_manufacturer;
    QString m_device;
    QString m_serial;
    THManagedObjectContext *m_moc = nullptr;
    THError m_error;
    // Writes the dive; made with the context when the parse starts.
    std::unique_ptr<THDiveWriter> m_writer;
};
