#pragma once

// Giving memory back to the system after large transient work. Reading thousands of rows into
// worker contexts (statistics, sorting by a profile's figures, filling kept figures) leaves the
// allocator holding hundreds of megabytes it has freed; the C library keeps them mapped until
// asked to hand them back.
namespace THStoreMemory {

// Returns the freed memory the allocator holds to the system. Cheap when there is little;
// call it after large work has let go of its objects, not in a loop.
void releaseFreedMemory();

}
