#pragma once

class THDive;

// One pair of the merge panel: a dive entered by hand (source) and the downloaded or imported
// dive that receives its details (target); merge is the panel's tick, on when the pair is found.
struct THMergeEntry {
    THDive *source = nullptr;
    THDive *target = nullptr;
    bool merge = true;
};
