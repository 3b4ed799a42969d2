#pragma once

#include "foreign/THForeignFileImporter.h"
#include "foreign/oldxml/THOldXmlDecoder.h"

#include <QList>

class THBuddy;
class THGearItem;

// Imports the XML logbook of the maker's older logbook program (importer type
// "THImporterDiveLog"): its preferences (the unit system), its gear and its dives, read one
// element at a time from a stream under the XML logbook reader's limits (no DTD, no entities,
// capped depth and sizes). Known dives are passed over whatever the import mode. The context is
// saved every 50 dives and at the end, and emptied after each such save (the objects the run
// keeps at hand are found again by id), so a run holds one batch of dives whatever the file's
// size; progress after each dive; a cancel request is honoured between dives. A file that cannot be read or is not
// well-formed ends the import with an error naming it (the dives read before stay).
class THImporter_DiveLog : public THForeignFileImporter {
public:
    void import() override;
    void importDiveLogs();

    // The gear item a "gear" element stands for: the first item of items whose name,
    // manufacturer and serial each equal the element's or are empty in it (an attribute that is
    // missing matches nothing), else a new item made from the element.
    THGearItem *gearItemFromArray(const QList<THGearItem *> &items, const THOldXmlGear &gear);
    // The buddy of that name, made when there is none.
    THBuddy *buddyForString(const QString &name);

private:
    bool importDive(const THOldXmlDive &decoded, THUserData &userData);
};
