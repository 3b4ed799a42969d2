#pragma once

#include <QString>

// The types of the source list's entries: what the content area shows when an entry is chosen,
// and for the dive-list entries which predicate picks their dives.
namespace THNodeType {
inline const QString AllDives = QStringLiteral("THNodeTypeAllDives");
inline const QString Recent = QStringLiteral("THNodeTypeRecent");
inline const QString Certification = QStringLiteral("THNodeTypeCertification");
inline const QString Critters = QStringLiteral("THNodeTypeCritters");
inline const QString Divers = QStringLiteral("THNodeTypeDivers");
inline const QString Gear = QStringLiteral("THNodeTypeGear");
inline const QString Sites = QStringLiteral("THNodeTypeSites");
inline const QString Phone = QStringLiteral("THNodeTypePhone");
inline const QString Print = QStringLiteral("THNodeTypePrint");
inline const QString Date = QStringLiteral("THNodeTypeDate");
inline const QString Divelog = QStringLiteral("THNodeTypeDivelog");
inline const QString Tag = QStringLiteral("THNodeTypeTag");
inline const QString Computer = QStringLiteral("computer");
inline const QString Country = QStringLiteral("country");
inline const QString Diver = QStringLiteral("diver");
}

// The section titles of the source list, in their default order.
namespace THSourceListSection {
inline const QString Library = QStringLiteral("LIBRARY");
inline const QString Countries = QStringLiteral("COUNTRIES");
inline const QString Date = QStringLiteral("DATE");
inline const QString Divers = QStringLiteral("DIVERS");
inline const QString Computers = QStringLiteral("COMPUTERS");
inline const QString DiveLogs = QStringLiteral("DIVE LOGS");
inline const QString Tags = QStringLiteral("TAGS");
}
