#pragma once

#include "interchange/THInterchangeFormat.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <functional>

class THDive;
class THDiver;
class THDiveIdentifierIndex;
class THGas;
class THTank;
class THManagedObject;
class THManagedObjectContext;
struct THXMLNode;

// Reads a UDDF file (major version 3 or later) into a store context: the generator, the owner
// with the equipment, the buddies, the sites and the gas definitions, then each dive with its
// profile, tank rows and links. A reference reaches only what the file defined before it.
//
// The file is streamed section by section and dive by dive under the guards of
// THXMLStreamReader. Values are converted from UDDF's SI units to the store's units.
class THParserUDDF {
public:
    // Told of every new dive; answer false to stop reading.
    using DidReadDive = std::function<bool(THDive *dive)>;
    // Told when the file is refused or cannot be read; the message is for the user.
    using DidFail = std::function<void(const QString &message)>;

    THParserUDDF(THManagedObjectContext *context, const THDiveIdentifierIndex *index);

    void setDidReadDive(DidReadDive f) { m_didReadDive = std::move(f); }
    void setDidFail(DidFail f) { m_didFail = std::move(f); }

    // False when the file was refused or could not be read to its end (the dives before stay).
    bool readFileWithPath(const QString &path);
    // Whether the last read ended because the work it is part of was asked to stop (not told to
    // DidFail: a cancel is no failure).
    bool wasCancelled() const { return m_cancelled; }
    // The values the last read left out: texts that are no number, numbers a field cannot hold.
    const THInterchangeFormat::LeftOutValues &leftOutValues() const { return m_leftOut; }

    void readGenerator(const THXMLNode &node);
    void readDiver(const THXMLNode &node);
    void readSites(const THXMLNode &node);
    void readGasDefinitions(const THXMLNode &node);
    // The new dive, or null when the logbook has it already or the element is a placeholder.
    THDive *readDive(const THXMLNode &node);
    void processEquipmentUsed(const THXMLNode &node, THDive *dive);
    static QString notesForElement(const THXMLNode *node);
    // The identifier a dive element's id names: ids this program writes for identifiers that
    // cannot stand as ids are turned back ("thv_" and the escaped identifier, "thv." for none);
    // any other id is the identifier itself.
    static QString identifierFromId(const QString &id);
    THDiver *diverWithFirstName(const QString &firstName, const QString &lastName);

    unsigned versionMajor() const { return m_major; }
    unsigned versionMinor() const { return m_minor; }
    unsigned versionRevision() const { return m_revision; }

private:
    struct Gas {
        double o2 = 0, he = 0, n2 = 0;
        QString name;
    };
    // A dive computer of the equipment that is no gear item (see readDiver).
    struct Computer {
        QString name, serial;
    };
    void failWithError(const QString &message);
    // The find-or-create look-ups of the rows, answered from memory after the first time: the
    // context is neither saved nor reset while a file is read, and nothing else changes its gases
    // and tanks, so the answer stays what the store would give.
    THGas *gasWithOxygen(double oxygen, double helium);
    THTank *tankWithSize(double size);
    THTank *defaultTank();

    THManagedObjectContext *m_context;
    const THDiveIdentifierIndex *m_index;
    DidReadDive m_didReadDive;
    DidFail m_didFail;
    QHash<QString, THManagedObject *> m_objects; // link map: store objects
    QHash<QString, Gas> m_gases; // link map: gas definitions
    QHash<QString, Computer> m_computers; // link map: computers named without their maker
    QHash<QPair<int, int>, THGas *> m_gasObjects; // (oxygen, helium) -> Gas
    QHash<double, THTank *> m_tanksBySize;
    THTank *m_defaultTank = nullptr;
    QString m_computer;
    QString m_manufacturer;
    THDiver *m_diver = nullptr;
    bool m_writtenHere = false; // the generator is this program
    bool m_cancelled = false;
    THInterchangeFormat::LeftOutValues m_leftOut;
    THInterchangeFormat::FieldReader m_fields{&m_leftOut};

    unsigned m_major = 0, m_minor = 0, m_revision = 0;
};
