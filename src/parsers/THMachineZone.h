#pragma once

#include <QTimeZone>

// This machine's time zone and the current year, as a parse needs them for every dive. Asking
// the system for its zone builds a new zone object each time, which costs as much as a good part
// of a dive's decoding; here each thread learns them once and learns them again when the TZ
// variable changes, or when a second has passed (so a change of the machine's setting is
// followed within a second, and the year turns over with the calendar).
namespace THMachineZone {

QTimeZone zone();
int currentYear();

}
