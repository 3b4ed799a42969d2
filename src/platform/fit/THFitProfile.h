#pragma once

#include <cstdint>

// The parts of the FIT profile (Garmin's published list of messages and fields) that Thalvon
// reads: global message numbers, field numbers and the scales that turn stored integers into
// their units (value = stored / scale).
namespace THFitProfile {

namespace Message {
inline constexpr std::uint16_t FileId = 0;
inline constexpr std::uint16_t DeviceSettings = 2;
inline constexpr std::uint16_t Sport = 12;
inline constexpr std::uint16_t Session = 18;
inline constexpr std::uint16_t Record = 20;
inline constexpr std::uint16_t Event = 21;
inline constexpr std::uint16_t DeviceInfo = 23;
inline constexpr std::uint16_t Activity = 34;
inline constexpr std::uint16_t SensorProfile = 147; // a dive's tank pressure sensors among others
inline constexpr std::uint16_t DiveSettings = 258;
inline constexpr std::uint16_t DiveGas = 259;
inline constexpr std::uint16_t DiveSummary = 268;
inline constexpr std::uint16_t TankUpdate = 319;
inline constexpr std::uint16_t TankSummary = 323;
}

// Fields every message may carry.
inline constexpr std::uint8_t kTimestamp = 253; // seconds since 1989-12-31 00:00:00 UTC
inline constexpr std::uint8_t kMessageIndex = 254;

// Seconds between 1970-01-01 and the FIT epoch 1989-12-31 00:00:00 UTC.
inline constexpr std::int64_t kEpochOffset = 631065600;

namespace FileId {
inline constexpr std::uint8_t Manufacturer = 1;
inline constexpr std::uint8_t ProductName = 8;
}
namespace DeviceSettings {
inline constexpr std::uint8_t TimeOffset = 2; // seconds, an array (one per time zone)
}
namespace Sport {
inline constexpr std::uint8_t Sport = 0;
inline constexpr std::uint8_t SubSport = 1;
inline constexpr std::uint8_t Name = 3;
}
namespace Session {
inline constexpr std::uint8_t StartTime = 2;
inline constexpr std::uint8_t StartPositionLat = 3; // semicircles
inline constexpr std::uint8_t StartPositionLong = 4;
inline constexpr std::uint8_t Sport = 5;
inline constexpr std::uint8_t SubSport = 6;
inline constexpr std::uint8_t EndPositionLat = 38;
inline constexpr std::uint8_t EndPositionLong = 39;
}
namespace Record {
inline constexpr std::uint8_t HeartRate = 3; // beats per minute
inline constexpr std::uint8_t Temperature = 13; // degrees Celsius, signed
inline constexpr std::uint8_t Depth = 92; // metres, scale 1000
inline constexpr std::uint8_t NextStopDepth = 93; // metres, scale 1000
inline constexpr std::uint8_t NextStopTime = 94; // seconds
inline constexpr std::uint8_t TimeToSurface = 95; // seconds
inline constexpr std::uint8_t NdlTime = 96; // seconds
inline constexpr double DepthScale = 1000.0;
}
namespace Event {
inline constexpr std::uint8_t Event = 0;
inline constexpr std::uint8_t EventType = 1;
inline constexpr std::uint8_t Data = 3;
}
namespace DeviceInfo {
inline constexpr std::uint8_t Manufacturer = 2;
inline constexpr std::uint8_t SerialNumber = 3;
inline constexpr std::uint8_t Product = 4;
}
namespace SensorProfile {
inline constexpr std::uint8_t Enabled = 3;
inline constexpr std::uint8_t PressureUnits = 74;
inline constexpr std::uint8_t RatedPressure = 75;
inline constexpr std::uint8_t Volume = 77; // litres, scale 10
}
namespace DiveSettings {
inline constexpr std::uint8_t GfLow = 2; // percent
inline constexpr std::uint8_t GfHigh = 3;
}
namespace DiveGas {
inline constexpr std::uint8_t HeliumContent = 0; // percent
inline constexpr std::uint8_t OxygenContent = 1;
inline constexpr std::uint8_t Status = 2; // 0 disabled, 1 enabled, 2 backup only
}
namespace DiveSummary {
inline constexpr std::uint8_t AvgDepth = 2; // metres, scale 1000
inline constexpr std::uint8_t MaxDepth = 3; // metres, scale 1000
inline constexpr std::uint8_t SurfaceInterval = 4; // seconds
inline constexpr std::uint8_t EndCns = 6; // percent
inline constexpr std::uint8_t BottomTime = 11; // seconds, scale 1000
inline constexpr double DepthScale = 1000.0;
inline constexpr double TimeScale = 1000.0;
}
namespace TankUpdate {
inline constexpr std::uint8_t Sensor = 0;
inline constexpr std::uint8_t Pressure = 1; // bar, scale 100
inline constexpr double PressureScale = 100.0;
}

}
