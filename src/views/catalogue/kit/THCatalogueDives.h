#pragma once

#include "platform/store/THPredicate.h"

#include <QString>

class THWindowController;

// Lists the dives of a catalogue object (a site's, a gear item's, a critter's ...): the dive
// list is shown filtered by predicate, no source-list entry selected, and text in the window's
// bottom label.
namespace THCatalogueDives {

void showDives(THWindowController *window, const THPredicatePtr &predicate, const QString &text);

}
