#pragma once

// The class of a breathing gas, decided by its whole oxygen and helium percentages. The numbers
// are part of the stored and exchanged data (a gas's `gasType`), so they never change.
enum THGasType : int {
    THGasTypeUnknown = 0, // helium below 0
    THGasTypeAir = 1, // oxygen 21, helium 0
    THGasTypeNitrox = 2, // any other oxygen below 100 without helium (0/0 included)
    THGasTypeTrimix = 3, // helium above 0 and oxygen + helium not 100
    THGasTypeHeliox = 4, // helium above 0 and oxygen + helium = 100
    THGasTypeOxygen = 5, // oxygen 100, whatever the helium
};
