#pragma once

// The USB vendor and product id of an FTDI download cable. Importers keep an ordered list and
// try the cables in that order.
struct THVendorDescription {
    int vid = 0;
    int pid = 0;

    static THVendorDescription vendorDescriptionWithVid(int vid, int pid) { return {vid, pid}; }
    bool operator==(const THVendorDescription &) const = default;
};
