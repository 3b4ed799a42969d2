#pragma once

#include <functional>
#include <memory>

class THClassicBluetooth;
class THLowEnergyCentral;

// Makes the radios a run uses: the QtBluetooth ones unless a maker was installed (tests and
// benchmarks install fakes in front of simulated computers). Safe from any thread; the object
// made belongs to the calling thread.
namespace THBluetoothAdapters {

using LowEnergyMaker = std::function<std::unique_ptr<THLowEnergyCentral>()>;
using ClassicMaker = std::function<std::unique_ptr<THClassicBluetooth>()>;

std::unique_ptr<THLowEnergyCentral> makeLowEnergyCentral();
std::unique_ptr<THClassicBluetooth> makeClassicBluetooth();

// Installs a maker (an empty one goes back to QtBluetooth); returns the previous one.
LowEnergyMaker setLowEnergyMaker(LowEnergyMaker maker);
ClassicMaker setClassicMaker(ClassicMaker maker);

}
