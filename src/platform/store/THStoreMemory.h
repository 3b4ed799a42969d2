#pragma once

// Giving memory back to the system after large transient work. Reading thousands of rows into
// worker contexts (statistics, sorting by a profile's figures, filling kept figures) leaves the
// allocator holding hundreds of megabytes it has freed; the C library keeps them mapped until
// asked to hand them back.
namespace THStoreMemory {

// Returns the freed memory the allocator holds to the system. Cheap when there is little;
// call it after large work has let go of its objects, not in a loop.
void releaseFreedMemory();

// Lets the heap grow in large steps backed by huge pages where the system offers them (Linux's
// transparent huge pages "always" or "madvise"). Opening a large logbook makes a hundred
// thousand small objects at once; on small pages each fresh page costs a fault of its own, which
// on a virtual machine costs microseconds, more than building the objects. Call once, early in
// the process, before the window reads the logbook.
void prepareHeap();

}
