// Photo sync: the second half of every sync cycle, after a successful merge.

#include "app/THWindowController.h"

// No image files move yet: the cycle ends here.
void THWindowController::synchroniseImages()
{
    cloudSyncComplete();
}
