#pragma once

class THManagedObjectContext;

// Window edits that meet an insert the store refused (a logbook whose key counter reached its
// end): the edit stops, what it changed so far is taken back, and the diver is told why in the
// store's words. Every such edit ends here, so none leaves a half-made object behind for the
// next save.
namespace THUtilities {

// Gives up the edit being made in context: takeBackEdit, then reportRefusedInsert.
void abandonEdit(THManagedObjectContext *context, bool groupOpen = true);

// Takes back the edit being made in context. With groupOpen the edit's own explicit undo group
// is still open: everything recorded in it is taken back and the group is closed without
// leaving a step to undo or redo (an edit nested in a larger step takes back only its own
// part); what else is unsaved in the context stays. Without an undo manager recording, the
// context's pending changes are rolled back instead. Without groupOpen the edit changed nothing
// yet and nothing is done.
void takeBackEdit(THManagedObjectContext *context, bool groupOpen = true);

// Shows the refusal the context recorded (THManagedObjectContext::insertRefusal; a general
// message when none is) in an alert and clears it.
void reportRefusedInsert(THManagedObjectContext *context);

}
