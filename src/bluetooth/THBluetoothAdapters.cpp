/*
 * Chooses between an installed maker and the QtBluetooth class each time a radio is made, with
 * both makers guarded by one mutex.
 */
#include "THBluetoothAdapters.h"

#include "bluetooth/THClassicBluetoothQt.h"
#include "bluetooth/THLowEnergyCentralQt.h"

#include <mutex>

namespace THBluetoothAdapters {

namespace {

std::mutex &makersMutex()
{
    static std::mutex mutex;
    return mutex;
}

LowEnergyMaker &lowEnergyMaker()
{
    // Created on first use, so a maker can be installed during static initialisation too.
    static LowEnergyMaker maker;
    return maker;
}

ClassicMaker &classicMaker()
{
    static ClassicMaker maker;
    return maker;
}

}

std::unique_ptr<THLowEnergyCentral> makeLowEnergyCentral()
{
    // The maker is copied under the lock and called after it is released. A maker that itself
    // calls into this namespace would otherwise lock the same mutex twice.
    LowEnergyMaker maker;
    {
        std::lock_guard<std::mutex> lock(makersMutex());
        maker = lowEnergyMaker();
    }
    if (maker)
        return maker();
    return std::make_unique<THLowEnergyCentralQt>();
}

std::unique_ptr<THClassicBluetooth> makeClassicBluetooth()
{
    ClassicMaker maker;
    {
        std::lock_guard<std::mutex> lock(makersMutex());
        maker = classicMaker();
    }
    if (maker)
        return maker();
    return std::make_unique<THClassicBluetoothQt>();
}

LowEnergyMaker setLowEnergyMaker(LowEnergyMaker maker)
{
    std::lock_guard<std::mutex> lock(makersMutex());
    // The swap is one step under the lock, so the caller can put back exactly the maker it
    // replaced.
    return std::exchange(lowEnergyMaker(), std::move(maker));
}

ClassicMaker setClassicMaker(ClassicMaker maker)
{
    std::lock_guard<std::mutex> lock(makersMutex());
    return std::exchange(classicMaker(), std::move(maker));
}

}
