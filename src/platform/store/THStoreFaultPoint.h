#pragma once

// Named moments in the store's file work (creating a store, upgrading its layout, a save's
// transaction, the swap of a migrated store) at which a test can stop the process as a crash
// or a power cut would, to show that the next start always finds a whole store. Without a
// handler (always, outside such tests) reaching a point does nothing.
namespace THStoreFaultPoint {

using Handler = void (*)(const char *point);

// Installs the handler for the whole process (null removes it).
void setHandler(Handler handler);
// Called by the store at each named moment.
void reach(const char *point);

// A named moment at which a test can make the work fail as an error there would (a refused
// rename, a full disk). Without a handler nothing fails.
using FailureHandler = bool (*)(const char *point);
void setFailureHandler(FailureHandler handler);
// True when the handler makes the work at that moment fail.
bool fails(const char *point);

}
