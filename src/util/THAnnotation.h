#pragma once

#include "util/THLocationCoordinate.h"

class THManagedObject;

// The map pin of one dive site in the site and inspector maps. Dragging the pin moves the site:
// a valid coordinate set on the pin is written to the site's "gpsLat" and "gpsLon". A position
// only guessed (from a place-name look-up) moves the pin alone. The site object stays valid as
// long as the context it belongs to, which outlives the maps that show it.
class THAnnotation {
public:
    THAnnotation() = default;
    explicit THAnnotation(THManagedObject *site) : m_site(site) {}

    THLocationCoordinate2D coordinate() const { return m_coordinate; }
    // Stores the coordinate; when a site is set and the coordinate is valid (latitude within
    // ±90, longitude within ±180) the site takes it too. An invalid coordinate never reaches the
    // site.
    void setCoordinate(const THLocationCoordinate2D &coordinate);
    // Stores the coordinate without touching the site.
    void guessCoordinate(const THLocationCoordinate2D &coordinate) { m_coordinate = coordinate; }

    THManagedObject *site() const { return m_site; }
    void setSite(THManagedObject *site) { m_site = site; }

private:
    THLocationCoordinate2D m_coordinate = THLocationCoordinate2D::invalid();
    THManagedObject *m_site = nullptr;
};
