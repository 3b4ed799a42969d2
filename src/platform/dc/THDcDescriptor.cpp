/*
 * Holds the table of known dive computers and lets callers walk and query it. descriptor_iterator
 * makes an iterator, iterator_next hands out pointers to the table's rows one by one until
 * STATUS_DONE, and iterator_free ends the walk. The getters and descriptor_matches_usb read a row
 * through such a pointer and give a neutral answer for a null one. The rows are static and shared:
 * nothing here copies, changes or frees them, so a pointer stays good after its iterator is gone.
 */
#include "THDcDriver.h"

#include <iterator>
#include <new>

namespace thdc {

namespace {

// The one-letter names keep each table row on one line. They are unsigned rather than transport_t
// because rows combine them with |, and a result such as S | L = 1 + 32 = 33 is no enumerator of
// that type. The letters are private to this file; callers see the combined mask through
// descriptor_get_transports and test it with the TRANSPORT_ names.
constexpr unsigned S = TRANSPORT_SERIAL;
// Stands in the two Atomic Aquatics rows alone. Rows with U or H also carry a USB vendor and
// product number, which descriptor_matches_usb needs to recognise them; rows with neither bit
// leave both lists empty. A new row with U or H needs its numbers too, or it can never match.
constexpr unsigned U = TRANSPORT_USB;
// A bit of its own, not a variant of U: no row here has both. Together with L it gives 4 + 32 =
// 36, the mask of the EON Steel family and of the G2 and G3 rows, while Aladin Square has H alone.
constexpr unsigned H = TRANSPORT_USBHID;
// Used without any other bit, and only in rows of FAMILY_UWATEC_SMART. That family also has
// serial, HID and Bluetooth LE rows, so the way to connect must be read from the row and cannot be
// concluded from the family.
constexpr unsigned I = TRANSPORT_IRDA;
// Classic Bluetooth, kept apart from L because a computer may have one and not the other: Petrel
// has S | B, Petrel 2 has S | B | L, and Petrel 3 has L alone. Each row with B also has S.
constexpr unsigned B = TRANSPORT_BLUETOOTH;
// Rows with L alone, such as Perdix AI or the Deep Six family, have no other way to connect, so
// code that looks for the serial bit passes them by.
constexpr unsigned L = TRANSPORT_BLE;

// The known computers, under the makers' and products' names, family numbers, model numbers
// and transports that libdivecomputer lists them with, so that a computer reaches the library
// as the library knows it. Within a family, the order matters: a lookup that finds no product
// of the wanted name falls back (with a logged miss) to the family's last entry.
descriptor_t g_descriptors[] = {
    // Suunto Solution, Eon
    {"Suunto", "Solution", FAMILY_SUUNTO_SOLUTION, 0, S, {}, {}},
    {"Suunto", "Eon", FAMILY_SUUNTO_EON, 0, S, {}, {}},
    {"Suunto", "Solution Alpha", FAMILY_SUUNTO_EON, 0, S, {}, {}},
    {"Suunto", "Solution Nitrox", FAMILY_SUUNTO_EON, 0, S, {}, {}},
    // Suunto Vyper
    {"Suunto", "Spyder", FAMILY_SUUNTO_VYPER, 0x01, S, {}, {}},
    {"Suunto", "Stinger", FAMILY_SUUNTO_VYPER, 0x03, S, {}, {}},
    {"Suunto", "Mosquito", FAMILY_SUUNTO_VYPER, 0x04, S, {}, {}},
    {"Suunto", "D3", FAMILY_SUUNTO_VYPER, 0x05, S, {}, {}},
    {"Suunto", "Vyper", FAMILY_SUUNTO_VYPER, 0x0A, S, {}, {}},
    {"Suunto", "Vytec", FAMILY_SUUNTO_VYPER, 0x0B, S, {}, {}},
    {"Suunto", "Cobra", FAMILY_SUUNTO_VYPER, 0x0C, S, {}, {}},
    {"Suunto", "Gekko", FAMILY_SUUNTO_VYPER, 0x0D, S, {}, {}},
    {"Suunto", "Zoop", FAMILY_SUUNTO_VYPER, 0x16, S, {}, {}},
    // Suunto Vyper2
    {"Suunto", "Vyper 2", FAMILY_SUUNTO_VYPER2, 0x10, S, {}, {}},
    {"Suunto", "Cobra 2", FAMILY_SUUNTO_VYPER2, 0x11, S, {}, {}},
    {"Suunto", "Vyper Air", FAMILY_SUUNTO_VYPER2, 0x13, S, {}, {}},
    {"Suunto", "Cobra 3", FAMILY_SUUNTO_VYPER2, 0x14, S, {}, {}},
    {"Suunto", "HelO2", FAMILY_SUUNTO_VYPER2, 0x15, S, {}, {}},
    // Suunto D9
    {"Suunto", "D9", FAMILY_SUUNTO_D9, 0x0E, S, {}, {}},
    {"Suunto", "D6", FAMILY_SUUNTO_D9, 0x0F, S, {}, {}},
    {"Suunto", "D4", FAMILY_SUUNTO_D9, 0x12, S, {}, {}},
    {"Suunto", "D4i", FAMILY_SUUNTO_D9, 0x19, S, {}, {}},
    {"Suunto", "D6i", FAMILY_SUUNTO_D9, 0x1A, S, {}, {}},
    {"Suunto", "D9tx", FAMILY_SUUNTO_D9, 0x1B, S, {}, {}},
    {"Suunto", "DX", FAMILY_SUUNTO_D9, 0x1C, S, {}, {}},
    {"Suunto", "Vyper Novo", FAMILY_SUUNTO_D9, 0x1D, S, {}, {}},
    {"Suunto", "Zoop Novo", FAMILY_SUUNTO_D9, 0x1E, S, {}, {}},
    {"Suunto", "D4f", FAMILY_SUUNTO_D9, 0x20, S, {}, {}},
    // Suunto EON Steel
    {"Suunto", "EON Steel", FAMILY_SUUNTO_EONSTEEL, 0, H | L, {0x1493}, {0x0030}},
    {"Suunto", "EON Core", FAMILY_SUUNTO_EONSTEEL, 1, H | L, {0x1493}, {0x0033}},
    {"Suunto", "D5", FAMILY_SUUNTO_EONSTEEL, 2, H | L, {0x1493}, {0x0035}},
    {"Suunto", "EON Steel Black", FAMILY_SUUNTO_EONSTEEL, 3, H | L, {0x1493}, {0x0036}},
    // Reefnet
    {"Reefnet", "Sensus", FAMILY_REEFNET_SENSUS, 1, S, {}, {}},
    {"Reefnet", "Sensus Pro", FAMILY_REEFNET_SENSUSPRO, 2, S, {}, {}},
    {"Reefnet", "Sensus Ultra", FAMILY_REEFNET_SENSUSULTRA, 3, S, {}, {}},
    // Uwatec Aladin, Memomouse
    {"Uwatec", "Aladin Pro", FAMILY_UWATEC_ALADIN, 0x3F, S, {}, {}},
    {"Uwatec", "Memomouse", FAMILY_UWATEC_MEMOMOUSE, 0, S, {}, {}},
    // Uwatec / Scubapro Smart
    {"Uwatec", "Smart Pro", FAMILY_UWATEC_SMART, 0x10, I, {}, {}},
    {"Uwatec", "Galileo Sol", FAMILY_UWATEC_SMART, 0x11, I, {}, {}},
    {"Uwatec", "Aladin Tec", FAMILY_UWATEC_SMART, 0x12, I, {}, {}},
    {"Uwatec", "Aladin Tec 2G", FAMILY_UWATEC_SMART, 0x13, I, {}, {}},
    {"Uwatec", "Smart Com", FAMILY_UWATEC_SMART, 0x14, I, {}, {}},
    {"Uwatec", "Smart Tec", FAMILY_UWATEC_SMART, 0x18, I, {}, {}},
    {"Uwatec", "Galileo Trimix", FAMILY_UWATEC_SMART, 0x19, I, {}, {}},
    {"Uwatec", "Smart Z", FAMILY_UWATEC_SMART, 0x1C, I, {}, {}},
    {"Scubapro", "Aladin Sport Matrix", FAMILY_UWATEC_SMART, 0x17, L, {}, {}},
    {"Scubapro", "Meridian", FAMILY_UWATEC_SMART, 0x20, S, {}, {}},
    {"Scubapro", "Aladin Square", FAMILY_UWATEC_SMART, 0x22, H, {0xC251}, {0x2006}},
    {"Scubapro", "Chromis", FAMILY_UWATEC_SMART, 0x24, S, {}, {}},
    {"Scubapro", "Aladin A1", FAMILY_UWATEC_SMART, 0x25, L, {}, {}},
    {"Scubapro", "Mantis 2", FAMILY_UWATEC_SMART, 0x26, S, {}, {}},
    {"Scubapro", "Aladin A2", FAMILY_UWATEC_SMART, 0x28, L, {}, {}},
    {"Scubapro", "G2 Console", FAMILY_UWATEC_SMART, 0x32, H | L, {0x2E6C}, {0x3211}},
    {"Scubapro", "G3", FAMILY_UWATEC_SMART, 0x34, H | L, {0x2E6C}, {0x3301}},
    {"Scubapro", "G2 HUD", FAMILY_UWATEC_SMART, 0x42, H | L, {0x2E6C}, {0x4201}},
    {"Scubapro", "Luna 2.0 AI", FAMILY_UWATEC_SMART, 0x50, L, {}, {}},
    {"Scubapro", "Luna 2.0", FAMILY_UWATEC_SMART, 0x51, L, {}, {}},
    {"Scubapro", "G2", FAMILY_UWATEC_SMART, 0x32, H | L, {0x2E6C}, {0x3201}},
    // Oceanic VT Pro
    {"Oceanic", "Versa Pro", FAMILY_OCEANIC_VTPRO, 0x4155, S, {}, {}},
    {"Oceanic", "Pro Plus 2", FAMILY_OCEANIC_VTPRO, 0x4159, S, {}, {}},
    {"Aeris", "500 AI", FAMILY_OCEANIC_VTPRO, 0x4151, S, {}, {}},
    {"Aeris", "Atmos 2", FAMILY_OCEANIC_VTPRO, 0x4158, S, {}, {}},
    {"Aeris", "Atmos AI", FAMILY_OCEANIC_VTPRO, 0x4244, S, {}, {}},
    {"Sherwood", "Wisdom", FAMILY_OCEANIC_VTPRO, 0x4246, S, {}, {}},
    {"Aeris", "Elite", FAMILY_OCEANIC_VTPRO, 0x424F, S, {}, {}},
    {"Oceanic", "VT Pro", FAMILY_OCEANIC_VTPRO, 0x4245, S, {}, {}},
    // Oceanic Veo 250
    {"Genesis", "React Pro", FAMILY_OCEANIC_VEO250, 0x4247, S, {}, {}},
    {"Oceanic", "Veo 200", FAMILY_OCEANIC_VEO250, 0x424B, S, {}, {}},
    {"Oceanic", "Veo 180", FAMILY_OCEANIC_VEO250, 0x4252, S, {}, {}},
    {"Aeris", "XR-2", FAMILY_OCEANIC_VEO250, 0x4255, S, {}, {}},
    {"Seemann", "XP5", FAMILY_OCEANIC_VEO250, 0x4251, S, {}, {}},
    {"Sherwood", "Insight", FAMILY_OCEANIC_VEO250, 0x425A, S, {}, {}},
    {"Hollis", "DG02", FAMILY_OCEANIC_VEO250, 0x4352, S, {}, {}},
    {"Oceanic", "Veo 250", FAMILY_OCEANIC_VEO250, 0x424C, S, {}, {}},
    // Oceanic Atom 2
    {"Oceanic", "Atom 1.0", FAMILY_OCEANIC_ATOM2, 0x4250, S, {}, {}},
    {"Aeris", "Epic", FAMILY_OCEANIC_ATOM2, 0x4257, S, {}, {}},
    {"Oceanic", "VT3", FAMILY_OCEANIC_ATOM2, 0x4258, S, {}, {}},
    {"Aeris", "Elite T3", FAMILY_OCEANIC_ATOM2, 0x4259, S, {}, {}},
    {"Oceanic", "Atom 2.0", FAMILY_OCEANIC_ATOM2, 0x4342, S, {}, {}},
    {"Oceanic", "Geo", FAMILY_OCEANIC_ATOM2, 0x4344, S, {}, {}},
    {"Aeris", "Manta", FAMILY_OCEANIC_ATOM2, 0x4345, S, {}, {}},
    {"Aeris", "XR-1 NX", FAMILY_OCEANIC_ATOM2, 0x4346, S, {}, {}},
    {"Oceanic", "Datamask", FAMILY_OCEANIC_ATOM2, 0x4347, S, {}, {}},
    {"Aeris", "Compumask", FAMILY_OCEANIC_ATOM2, 0x4348, S, {}, {}},
    {"Hollis", "DG01", FAMILY_OCEANIC_ATOM2, 0x434B, S, {}, {}},
    {"Aeris", "F10", FAMILY_OCEANIC_ATOM2, 0x434D, S, {}, {}},
    {"Oceanic", "OC1", FAMILY_OCEANIC_ATOM2, 0x434E, S, {}, {}},
    {"Sherwood", "Wisdom 2", FAMILY_OCEANIC_ATOM2, 0x4350, S, {}, {}},
    {"Sherwood", "Insight 2", FAMILY_OCEANIC_ATOM2, 0x4353, S, {}, {}},
    {"Genesis", "React Pro White", FAMILY_OCEANIC_ATOM2, 0x4354, S, {}, {}},
    {"Tusa", "Element II (IQ-750)", FAMILY_OCEANIC_ATOM2, 0x4357, S, {}, {}},
    {"Oceanic", "Veo 1.0", FAMILY_OCEANIC_ATOM2, 0x4358, S, {}, {}},
    {"Oceanic", "Veo 2.0", FAMILY_OCEANIC_ATOM2, 0x4359, S, {}, {}},
    {"Oceanic", "Veo 3.0", FAMILY_OCEANIC_ATOM2, 0x435A, S, {}, {}},
    {"Tusa", "Zen (IQ-900)", FAMILY_OCEANIC_ATOM2, 0x4441, S, {}, {}},
    {"Tusa", "Zen Air (IQ-950)", FAMILY_OCEANIC_ATOM2, 0x4442, S, {}, {}},
    {"Aeris", "Atmos AI 2", FAMILY_OCEANIC_ATOM2, 0x4443, S, {}, {}},
    {"Oceanic", "Pro Plus 2.1", FAMILY_OCEANIC_ATOM2, 0x4444, S, {}, {}},
    {"Oceanic", "Geo 2.0", FAMILY_OCEANIC_ATOM2, 0x4446, S, {}, {}},
    {"Oceanic", "VT4", FAMILY_OCEANIC_ATOM2, 0x4447, S, {}, {}},
    {"Beuchat", "Voyager 2G", FAMILY_OCEANIC_ATOM2, 0x444B, S, {}, {}},
    {"Oceanic", "Atom 3.0", FAMILY_OCEANIC_ATOM2, 0x444C, S, {}, {}},
    {"Hollis", "DG03", FAMILY_OCEANIC_ATOM2, 0x444D, S, {}, {}},
    {"Oceanic", "OCS", FAMILY_OCEANIC_ATOM2, 0x4450, S, {}, {}},
    {"Oceanic", "VT 4.1", FAMILY_OCEANIC_ATOM2, 0x4452, S, {}, {}},
    {"Oceanic", "Atom 3.1", FAMILY_OCEANIC_ATOM2, 0x4456, S, {}, {}},
    {"Aeris", "A300 AI", FAMILY_OCEANIC_ATOM2, 0x4457, S, {}, {}},
    {"Sherwood", "Wisdom 3", FAMILY_OCEANIC_ATOM2, 0x4458, S, {}, {}},
    {"Aeris", "A300", FAMILY_OCEANIC_ATOM2, 0x445A, S, {}, {}},
    {"Hollis", "TX1", FAMILY_OCEANIC_ATOM2, 0x4542, S, {}, {}},
    {"Beuchat", "Mundial 2", FAMILY_OCEANIC_ATOM2, 0x4543, S, {}, {}},
    {"Sherwood", "Amphos", FAMILY_OCEANIC_ATOM2, 0x4545, S, {}, {}},
    {"Sherwood", "Amphos Air", FAMILY_OCEANIC_ATOM2, 0x4546, S, {}, {}},
    {"Oceanic", "Pro Plus 3", FAMILY_OCEANIC_ATOM2, 0x4548, S, {}, {}},
    {"Aeris", "F11", FAMILY_OCEANIC_ATOM2, 0x4549, S, {}, {}},
    {"Oceanic", "OCi", FAMILY_OCEANIC_ATOM2, 0x454B, S, {}, {}},
    {"Aeris", "A300CS", FAMILY_OCEANIC_ATOM2, 0x454C, S, {}, {}},
    {"Tusa", "Talis", FAMILY_OCEANIC_ATOM2, 0x454E, S, {}, {}},
    {"Beuchat", "Mundial 3", FAMILY_OCEANIC_ATOM2, 0x4550, S, {}, {}},
    {"Oceanic", "Pro Plus X", FAMILY_OCEANIC_ATOM2, 0x4552, S | L, {}, {}},
    {"Oceanic", "F10", FAMILY_OCEANIC_ATOM2, 0x4553, S, {}, {}},
    {"Oceanic", "F11", FAMILY_OCEANIC_ATOM2, 0x4554, S, {}, {}},
    {"Subgear", "XP-Air", FAMILY_OCEANIC_ATOM2, 0x4555, S, {}, {}},
    {"Sherwood", "Vision", FAMILY_OCEANIC_ATOM2, 0x4556, S, {}, {}},
    {"Oceanic", "VTX", FAMILY_OCEANIC_ATOM2, 0x4557, S, {}, {}},
    {"Aqualung", "i300", FAMILY_OCEANIC_ATOM2, 0x4559, S, {}, {}},
    {"Aqualung", "i750TC", FAMILY_OCEANIC_ATOM2, 0x455A, S | L, {}, {}},
    {"Aqualung", "i450T", FAMILY_OCEANIC_ATOM2, 0x4641, S, {}, {}},
    {"Aqualung", "i550", FAMILY_OCEANIC_ATOM2, 0x4642, S, {}, {}},
    {"Aqualung", "i200", FAMILY_OCEANIC_ATOM2, 0x4646, S, {}, {}},
    {"Sherwood", "Sage", FAMILY_OCEANIC_ATOM2, 0x4647, L, {}, {}},
    {"Aqualung", "i300C", FAMILY_OCEANIC_ATOM2, 0x4648, S | L, {}, {}},
    {"Aqualung", "i200C", FAMILY_OCEANIC_ATOM2, 0x4649, L, {}, {}},
    {"Aqualung", "i100", FAMILY_OCEANIC_ATOM2, 0x464E, S, {}, {}},
    {"Aqualung", "i770R", FAMILY_OCEANIC_ATOM2, 0x4651, S | L, {}, {}},
    {"Aqualung", "i550C", FAMILY_OCEANIC_ATOM2, 0x4652, S | L, {}, {}},
    {"Oceanic", "Geo 4.0", FAMILY_OCEANIC_ATOM2, 0x4653, L, {}, {}},
    {"Oceanic", "Veo 4.0", FAMILY_OCEANIC_ATOM2, 0x4654, L, {}, {}},
    {"Sherwood", "Wisdom 4", FAMILY_OCEANIC_ATOM2, 0x4655, L, {}, {}},
    {"Oceanic", "Pro Plus 4", FAMILY_OCEANIC_ATOM2, 0x4656, L, {}, {}},
    {"Sherwood", "Amphos 2.0", FAMILY_OCEANIC_ATOM2, 0x4657, S, {}, {}},
    {"Sherwood", "Amphos Air 2.0", FAMILY_OCEANIC_ATOM2, 0x4658, S, {}, {}},
    {"Sherwood", "Beacon", FAMILY_OCEANIC_ATOM2, 0x4742, S | L, {}, {}},
    {"Aqualung", "i470TC", FAMILY_OCEANIC_ATOM2, 0x4743, S | L, {}, {}},
    // Mares Nemo, Puck, Darwin
    {"Mares", "Nemo", FAMILY_MARES_NEMO, 0, S, {}, {}},
    {"Mares", "Nemo Steel", FAMILY_MARES_NEMO, 0, S, {}, {}},
    {"Mares", "Nemo Titanium", FAMILY_MARES_NEMO, 0, S, {}, {}},
    {"Mares", "Nemo Excel", FAMILY_MARES_NEMO, 17, S, {}, {}},
    {"Mares", "Nemo Apneist", FAMILY_MARES_NEMO, 18, S, {}, {}},
    {"Mares", "Nemo Wide", FAMILY_MARES_PUCK, 1, S, {}, {}},
    {"Mares", "Nemo Air", FAMILY_MARES_PUCK, 4, S, {}, {}},
    {"Mares", "Puck Air", FAMILY_MARES_PUCK, 19, S, {}, {}},
    {"Mares", "Puck", FAMILY_MARES_PUCK, 7, S, {}, {}},
    {"Mares", "Darwin", FAMILY_MARES_DARWIN, 0, S, {}, {}},
    {"Mares", "M1", FAMILY_MARES_DARWIN, 0, S, {}, {}},
    {"Mares", "M2", FAMILY_MARES_DARWIN, 0, S, {}, {}},
    {"Mares", "Airlab", FAMILY_MARES_DARWIN, 1, S, {}, {}},
    {"Mares", "Darwin Air", FAMILY_MARES_DARWIN, 1, S, {}, {}},
    // Mares Icon HD
    {"Mares", "Matrix", FAMILY_MARES_ICONHD, 0x0F, S, {}, {}},
    {"Mares", "Smart", FAMILY_MARES_ICONHD, 0x10, S, {}, {}},
    {"Mares", "Smart Apnea", FAMILY_MARES_ICONHD, 0x010010, S, {}, {}},
    {"Mares", "Icon HD", FAMILY_MARES_ICONHD, 0x14, S, {}, {}},
    {"Mares", "Icon HD Net Ready", FAMILY_MARES_ICONHD, 0x15, S, {}, {}},
    {"Mares", "Puck Pro", FAMILY_MARES_ICONHD, 0x18, S | L, {}, {}},
    {"Mares", "Nemo Wide 2", FAMILY_MARES_ICONHD, 0x19, S | L, {}, {}},
    {"Mares", "Puck 2", FAMILY_MARES_ICONHD, 0x1F, S, {}, {}},
    {"Mares", "Quad Air", FAMILY_MARES_ICONHD, 0x23, S | L, {}, {}},
    {"Mares", "Smart Air", FAMILY_MARES_ICONHD, 0x24, S | L, {}, {}},
    {"Mares", "Quad", FAMILY_MARES_ICONHD, 0x29, S | L, {}, {}},
    {"Mares", "Genius", FAMILY_MARES_ICONHD, 0x1C, S | L, {}, {}},
    // Heinrichs Weikamp
    {"Heinrichs Weikamp", "OSTC", FAMILY_HW_OSTC, 0, S, {}, {}},
    {"Heinrichs Weikamp", "OSTC Mk2", FAMILY_HW_OSTC, 1, S, {}, {}},
    {"Heinrichs Weikamp", "OSTC 2N", FAMILY_HW_OSTC, 2, S, {}, {}},
    {"Heinrichs Weikamp", "OSTC 2C", FAMILY_HW_OSTC, 3, S, {}, {}},
    {"Heinrichs Weikamp", "Frog", FAMILY_HW_FROG, 0, S | B, {}, {}},
    // The generation of the OSTC 3 tells its models apart by what they answer, not by number.
    {"Heinrichs Weikamp", "OSTC 2", FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC 3", FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC cR", FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC Plus", FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC Sport", FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC 4", FAMILY_HW_OSTC3, 0x43, S | B | L, {}, {}},
    // Cressi
    {"Cressi", "Edy", FAMILY_CRESSI_EDY, 0x08, S, {}, {}},
    {"Cressi", "Leonardo", FAMILY_CRESSI_LEONARDO, 1, S, {}, {}},
    {"Cressi", "Giotto", FAMILY_CRESSI_LEONARDO, 4, S, {}, {}},
    {"Cressi", "Newton", FAMILY_CRESSI_LEONARDO, 5, S, {}, {}},
    {"Cressi", "Drake", FAMILY_CRESSI_LEONARDO, 6, S, {}, {}},
    {"Cressi", "Cartesio", FAMILY_CRESSI_GOA, 1, S, {}, {}},
    {"Cressi", "Neon", FAMILY_CRESSI_GOA, 9, S, {}, {}},
    {"Cressi", "Goa", FAMILY_CRESSI_GOA, 2, S, {}, {}},
    // Zeagle
    {"Zeagle", "N2iTiON3", FAMILY_ZEAGLE_N2ITION3, 0, S, {}, {}},
    {"Apeks", "Quantum X", FAMILY_ZEAGLE_N2ITION3, 0, S, {}, {}},
    {"Dive Rite", "NiTek Trio", FAMILY_ZEAGLE_N2ITION3, 0, S, {}, {}},
    // Atomic Aquatics
    {"Atomic Aquatics", "Cobalt", FAMILY_ATOMICS_COBALT, 0, U, {0x0471}, {0x0888}},
    {"Atomic Aquatics", "Cobalt 2", FAMILY_ATOMICS_COBALT, 2, U, {0x0471}, {0x0888}},
    // Shearwater
    {"Shearwater", "Predator", FAMILY_SHEARWATER_PREDATOR, 2, S | B, {}, {}},
    {"Shearwater", "Petrel", FAMILY_SHEARWATER_PETREL, 3, S | B, {}, {}},
    {"Shearwater", "Petrel 2", FAMILY_SHEARWATER_PETREL, 3, S | B | L, {}, {}},
    {"Shearwater", "Nerd", FAMILY_SHEARWATER_PETREL, 4, S | B, {}, {}},
    {"Shearwater", "Perdix", FAMILY_SHEARWATER_PETREL, 5, S | B | L, {}, {}},
    {"Shearwater", "Perdix AI", FAMILY_SHEARWATER_PETREL, 6, L, {}, {}},
    {"Shearwater", "Nerd 2", FAMILY_SHEARWATER_PETREL, 7, L, {}, {}},
    {"Shearwater", "Teric", FAMILY_SHEARWATER_PETREL, 8, L, {}, {}},
    {"Shearwater", "Peregrine", FAMILY_SHEARWATER_PETREL, 9, L, {}, {}},
    {"Shearwater", "Petrel 3", FAMILY_SHEARWATER_PETREL, 10, L, {}, {}},
    // Dive Rite
    {"Dive Rite", "NiTek Q", FAMILY_DIVERITE_NITEKQ, 0, S, {}, {}},
    // DiveSystem, Ratio, Seac
    {"DiveSystem", "Orca", FAMILY_DIVESYSTEM_IDIVE, 0x02, S, {}, {}},
    {"DiveSystem", "iDive Pro", FAMILY_DIVESYSTEM_IDIVE, 0x03, S, {}, {}},
    {"DiveSystem", "iDive DAN", FAMILY_DIVESYSTEM_IDIVE, 0x04, S, {}, {}},
    {"DiveSystem", "iDive Tech", FAMILY_DIVESYSTEM_IDIVE, 0x05, S, {}, {}},
    {"DiveSystem", "iDive Reb", FAMILY_DIVESYSTEM_IDIVE, 0x06, S, {}, {}},
    {"DiveSystem", "iDive Stealth", FAMILY_DIVESYSTEM_IDIVE, 0x07, S, {}, {}},
    {"DiveSystem", "iDive Free", FAMILY_DIVESYSTEM_IDIVE, 0x08, S, {}, {}},
    {"DiveSystem", "iDive Easy", FAMILY_DIVESYSTEM_IDIVE, 0x09, S, {}, {}},
    {"Ratio", "iX3M GPS Easy", FAMILY_DIVESYSTEM_IDIVE, 0x22, S | B, {}, {}},
    {"Ratio", "iX3M GPS Deep", FAMILY_DIVESYSTEM_IDIVE, 0x23, S | B, {}, {}},
    {"Ratio", "iX3M GPS Tech+", FAMILY_DIVESYSTEM_IDIVE, 0x24, S | B, {}, {}},
    {"Ratio", "iX3M GPS Reb", FAMILY_DIVESYSTEM_IDIVE, 0x25, S | B, {}, {}},
    {"Ratio", "iX3M Pro Easy", FAMILY_DIVESYSTEM_IDIVE, 0x32, S, {}, {}},
    {"Ratio", "iX3M Pro Deep", FAMILY_DIVESYSTEM_IDIVE, 0x34, S, {}, {}},
    {"Ratio", "iX3M Pro Tech+", FAMILY_DIVESYSTEM_IDIVE, 0x35, S, {}, {}},
    {"Ratio", "iX3M 2021 GPS Fancy", FAMILY_DIVESYSTEM_IDIVE, 0x60, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Easy", FAMILY_DIVESYSTEM_IDIVE, 0x61, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Pro", FAMILY_DIVESYSTEM_IDIVE, 0x62, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Deep", FAMILY_DIVESYSTEM_IDIVE, 0x63, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Tech+", FAMILY_DIVESYSTEM_IDIVE, 0x64, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Reb", FAMILY_DIVESYSTEM_IDIVE, 0x65, S | L, {}, {}},
    {"Ratio", "iX3M 2021 Pro Fancy", FAMILY_DIVESYSTEM_IDIVE, 0x70, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Easy", FAMILY_DIVESYSTEM_IDIVE, 0x71, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Pro", FAMILY_DIVESYSTEM_IDIVE, 0x72, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Deep", FAMILY_DIVESYSTEM_IDIVE, 0x73, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Tech+", FAMILY_DIVESYSTEM_IDIVE, 0x74, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Reb", FAMILY_DIVESYSTEM_IDIVE, 0x75, S, {}, {}},
    {"Ratio", "iDive 2 Free", FAMILY_DIVESYSTEM_IDIVE, 0x80, S | L, {}, {}},
    {"Ratio", "iDive 2 Easy", FAMILY_DIVESYSTEM_IDIVE, 0x82, S | L, {}, {}},
    {"Ratio", "iDive 2 Deep", FAMILY_DIVESYSTEM_IDIVE, 0x84, S | L, {}, {}},
    {"Ratio", "iDive 2 Tech", FAMILY_DIVESYSTEM_IDIVE, 0x85, S | L, {}, {}},
    {"Ratio", "iX3M 2 Gauge", FAMILY_DIVESYSTEM_IDIVE, 0x100, S | L, {}, {}},
    {"Ratio", "iX3M 2 Easy", FAMILY_DIVESYSTEM_IDIVE, 0x101, S | L, {}, {}},
    {"Ratio", "iX3M 2 Pro", FAMILY_DIVESYSTEM_IDIVE, 0x102, S | L, {}, {}},
    {"Ratio", "iX3M 2 Deep", FAMILY_DIVESYSTEM_IDIVE, 0x103, S | L, {}, {}},
    {"Ratio", "iX3M 2 Tech+", FAMILY_DIVESYSTEM_IDIVE, 0x104, S | L, {}, {}},
    {"Seac", "Jack", FAMILY_DIVESYSTEM_IDIVE, 0x1000, S, {}, {}},
    {"Seac", "Guru", FAMILY_DIVESYSTEM_IDIVE, 0x1002, S, {}, {}},
    // Tecdiving
    {"Tecdiving", "DiveComputer.eu", FAMILY_TECDIVING_DIVECOMPUTEREU, 0, S | B, {}, {}},
    // Deep Six and its relatives
    {"Deep Six", "Excursion", FAMILY_DEEPSIX_EXCURSION, 0, L, {}, {}},
    {"Crest", "CR-4", FAMILY_DEEPSIX_EXCURSION, 0, L, {}, {}},
    {"Genesis", "Centauri", FAMILY_DEEPSIX_EXCURSION, 0, L, {}, {}},
    {"Tusa", "TC1", FAMILY_DEEPSIX_EXCURSION, 0, L, {}, {}},
};

// Walks g_descriptors in table order, which lets a caller rely on the order of rows within a
// family. The only state is the position, so several iterators can run side by side without
// disturbing each other. There is no way back to the start: a second walk needs a new iterator.
struct DescriptorIterator : iterator_t {
    // The row the next call hands out. It grows by one for each row and stops at the table's size,
    // which marks the end of the walk.
    size_t index = 0;
    // The item comes untyped because iterator_t is the general interface. Here it must be the
    // address of a descriptor_t pointer, which receives the address of the row itself; a pointer
    // to anything else would be overwritten wrongly, and the compiler cannot notice.
    status_t next(void *item) override
    {
        // Checked before the row is touched, so the last row is still handed out and the call
        // after it ends the walk. The index no longer moves then, so further calls give
        // STATUS_DONE again, and the caller's pointer keeps the last row instead of becoming null.
        if (index >= std::size(g_descriptors))
            return STATUS_DONE;
        *static_cast<descriptor_t **>(item) = &g_descriptors[index++];
        // Reached only after the item was written, so a caller may use its pointer exactly when it
        // sees this status.
        return STATUS_SUCCESS;
    }
};

}

// Forwards to the iterator's own next, so callers need not know which kind they hold. A loop
// should run while the status is STATUS_SUCCESS: the end is STATUS_DONE, which is 1 and not
// negative like the errors, so a test for errors alone would never leave the loop.
status_t iterator_next(iterator_t *iterator, void *item)
{
    // Both pointers are checked here, once for every kind of iterator, which is why
    // DescriptorIterator writes through item without a test of its own.
    if (!iterator || !item)
        return STATUS_INVALIDARGS;
    // The status is passed on unchanged, so STATUS_DONE reaches the caller as the iterator gave
    // it.
    return iterator->next(item);
}

// Ends a walk at any point, also before its last row. Only the iterator goes away: descriptors it
// handed out lie in the static table and may still be used. The caller's own pointer is not
// cleared, so it must not be used or freed again.
status_t iterator_free(iterator_t *iterator)
{
    // Null is allowed, as delete ignores it, so a caller can clean up after a failed
    // descriptor_iterator without a test.
    delete iterator;
    return STATUS_SUCCESS;
}

// Starts a walk at the first row. Each call makes a separate iterator that belongs to the caller,
// who gives it back with iterator_free; the table itself is neither copied nor locked.
status_t descriptor_iterator(iterator_t **iterator)
{
    // Tested before the allocation, since without a place to store it the new iterator would be
    // lost.
    if (!iterator)
        return STATUS_INVALIDARGS;
    *iterator = new (std::nothrow) DescriptorIterator;
    // The nothrow form of new gives null instead of throwing, so running out of memory becomes a
    // status like any other failure, and the caller's pointer is then null rather than left as it
    // was.
    return *iterator ? STATUS_SUCCESS : STATUS_NOMEMORY;
}

// Does nothing on purpose: a descriptor is an element of the static g_descriptors and was not made
// with new, so deleting it would be undefined behaviour. Calling this for each descriptor of a
// walk is harmless, and other holders of the same pointer are not affected.
void descriptor_free(descriptor_t *) {}

// The text belongs to the table, so the caller must not free it. It is the brand on the computer,
// not the maker of its protocol: Apeks Quantum X, for one, belongs to FAMILY_ZEAGLE_N2ITION3.
const char *descriptor_get_vendor(descriptor_t *descriptor)
{
    // Null, not an empty text, stands for a missing descriptor, so the caller must test it before
    // printing or comparing.
    return descriptor ? descriptor->vendor : nullptr;
}

// As with the vendor, the text stays the table's. A product name alone does not settle the
// computer: F10 is listed for Aeris with model 0x434D and for Oceanic with 0x4553, so a lookup by
// name needs the vendor as well.
const char *descriptor_get_product(descriptor_t *descriptor)
{
    return descriptor ? descriptor->product : nullptr;
}

// The family tells which protocol the computer speaks. It has to be read together with the model,
// because model numbers repeat between families: 1 is Sensus, Nemo Wide, Airlab and Leonardo,
// among others.
family_t descriptor_get_type(descriptor_t *descriptor)
{
    // FAMILY_NULL is used by no row, so it marks a null descriptor without doubt.
    return descriptor ? descriptor->type : FAMILY_NULL;
}

// The number is unique neither in the table nor always within a family: Nemo, Nemo Steel and Nemo
// Titanium all have 0, and G2 and G2 Console share 0x32. It must also be kept whole: Smart Apnea
// is 0x010010, and cut to 16 bits it would turn into 0x0010, which is Smart.
unsigned int descriptor_get_model(descriptor_t *descriptor)
{
    // Unlike the family, 0 here does not reveal a null descriptor, since many rows really have
    // model 0.
    return descriptor ? descriptor->model : 0;
}

// Gives a mask, to be tested with & and not compared with ==. OSTC 3 has 1 + 16 + 32 = 49; 49 &
// TRANSPORT_BLE is 32, so it can use Bluetooth LE, while 49 & TRANSPORT_USBHID is 0.
unsigned int descriptor_get_transports(descriptor_t *descriptor)
{
    // A null descriptor yields no bits, so each test for a transport fails. The cast gives both
    // branches the same type.
    return descriptor ? descriptor->transports : static_cast<unsigned int>(TRANSPORT_NONE);
}

// Tells whether a USB device with these numbers can be this computer. A match need not be the only
// one: Cobalt and Cobalt 2 both have 0x0471 and 0x0888, so a caller that stops at the first match
// gets Cobalt. G2 and G3 share the vendor 0x2E6C but differ in the product, 0x3201 against 0x3301.
bool descriptor_matches_usb(descriptor_t *descriptor, unsigned int vid, unsigned int pid)
{
    if (!descriptor)
        return false;
    // The two lists run in parallel: the vendor at i belongs to the product at i. A vendor from
    // one place and a product from another do not make a match.
    for (size_t i = 0; i < std::size(descriptor->usbVendor); ++i) {
        // Places a row does not fill are zero and mean unused. Without the test for 0, a device
        // reported as vendor 0 and product 0 would match each row with an unused place, serial
        // computers included.
        if (descriptor->usbVendor[i] != 0 && descriptor->usbVendor[i] == vid && descriptor->usbProduct[i] == pid)
            return true;
    }
    // Also the answer for rows without USB numbers, so the function can be called for any
    // descriptor without looking at its transports first.
    return false;
}

} // namespace thdc
