/*
 * Carries a pin's move over to its managed object by key.
 */
#include "THAnnotation.h"

#include "platform/store/THManagedObject.h"

void THAnnotation::setCoordinate(const THLocationCoordinate2D &coordinate)
{
    // Stored before the check, so an invalid coordinate still replaces the pin's.
    m_coordinate = coordinate;
    if (m_site && coordinate.isValid()) {
        m_site->setValueForKey(QStringLiteral("gpsLat"), coordinate.latitude);
        m_site->setValueForKey(QStringLiteral("gpsLon"), coordinate.longitude);
    }
}
