/*
 * Holds a fixed table of dive computers and lets callers walk it and read its rows through plain
 * functions. dc_descriptor_iterator makes a walker that starts at the first row; dc_iterator_next
 * then hands out a pointer to one row per call until it returns DC_STATUS_DONE, and
 * dc_iterator_free ends the walk. The getters and the USB test take such a pointer and read the
 * row directly. The rows are shared by all walkers and live as long as the program, so a
 * descriptor stays usable after its iterator is freed.
 */
#include "dc_driver.h"

#include <iterator>
#include <new>

namespace {

// These short names keep a table row on one line. They are used as flags: a computer that can be
// reached in several ways joins them with |, as S | B | L does for the OSTC 3, so each must have a
// bit of its own for a caller to test them one by one.
constexpr unsigned S = DC_TRANSPORT_SERIAL;
// The rows marked U, both for the Cobalt, carry a USB vendor and product number, which
// dc_descriptor_matches_usb needs to recognise them. A new row of this kind left with empty braces
// would never match.
constexpr unsigned U = DC_TRANSPORT_USB;
// Rows marked H carry USB numbers too. H may stand alone, as for the Aladin Square, or be joined
// with L, as for the EON Steel.
constexpr unsigned H = DC_TRANSPORT_USBHID;
// Stands alone in the rows that use it, the Uwatec ones of the Smart family. The Scubapro rows of
// that same family use S, H or L instead, so the transport can't be told from the family.
constexpr unsigned I = DC_TRANSPORT_IRDA;
// Kept apart from L because a computer may offer one without the other: the Petrel row has S | B,
// the Petrel 2 row S | B | L, and the Perdix AI row L alone.
constexpr unsigned B = DC_TRANSPORT_BLUETOOTH;
// A row with L alone, such as the Teric, has no USB numbers, so a USB lookup passes over it.
constexpr unsigned L = DC_TRANSPORT_BLE;

// The known computers, under the makers' and products' names, family numbers, model numbers
// and transports that libdivecomputer lists them with, so that a computer reaches the library
// as the library knows it. Within a family, the order matters: a lookup that finds no product
// of the wanted name falls back (with a logged miss) to the family's last entry.
dc_descriptor_t g_descriptors[] = {
    // Suunto Solution, Eon
    {"Suunto", "Solution", DC_FAMILY_SUUNTO_SOLUTION, 0, S, {}, {}},
    {"Suunto", "Eon", DC_FAMILY_SUUNTO_EON, 0, S, {}, {}},
    {"Suunto", "Solution Alpha", DC_FAMILY_SUUNTO_EON, 0, S, {}, {}},
    {"Suunto", "Solution Nitrox", DC_FAMILY_SUUNTO_EON, 0, S, {}, {}},
    // Suunto Vyper
    {"Suunto", "Spyder", DC_FAMILY_SUUNTO_VYPER, 0x01, S, {}, {}},
    {"Suunto", "Stinger", DC_FAMILY_SUUNTO_VYPER, 0x03, S, {}, {}},
    {"Suunto", "Mosquito", DC_FAMILY_SUUNTO_VYPER, 0x04, S, {}, {}},
    {"Suunto", "D3", DC_FAMILY_SUUNTO_VYPER, 0x05, S, {}, {}},
    {"Suunto", "Vyper", DC_FAMILY_SUUNTO_VYPER, 0x0A, S, {}, {}},
    {"Suunto", "Vytec", DC_FAMILY_SUUNTO_VYPER, 0x0B, S, {}, {}},
    {"Suunto", "Cobra", DC_FAMILY_SUUNTO_VYPER, 0x0C, S, {}, {}},
    {"Suunto", "Gekko", DC_FAMILY_SUUNTO_VYPER, 0x0D, S, {}, {}},
    {"Suunto", "Zoop", DC_FAMILY_SUUNTO_VYPER, 0x16, S, {}, {}},
    // Suunto Vyper2
    {"Suunto", "Vyper 2", DC_FAMILY_SUUNTO_VYPER2, 0x10, S, {}, {}},
    {"Suunto", "Cobra 2", DC_FAMILY_SUUNTO_VYPER2, 0x11, S, {}, {}},
    {"Suunto", "Vyper Air", DC_FAMILY_SUUNTO_VYPER2, 0x13, S, {}, {}},
    {"Suunto", "Cobra 3", DC_FAMILY_SUUNTO_VYPER2, 0x14, S, {}, {}},
    {"Suunto", "HelO2", DC_FAMILY_SUUNTO_VYPER2, 0x15, S, {}, {}},
    // Suunto D9
    {"Suunto", "D9", DC_FAMILY_SUUNTO_D9, 0x0E, S, {}, {}},
    {"Suunto", "D6", DC_FAMILY_SUUNTO_D9, 0x0F, S, {}, {}},
    {"Suunto", "D4", DC_FAMILY_SUUNTO_D9, 0x12, S, {}, {}},
    {"Suunto", "D4i", DC_FAMILY_SUUNTO_D9, 0x19, S, {}, {}},
    {"Suunto", "D6i", DC_FAMILY_SUUNTO_D9, 0x1A, S, {}, {}},
    {"Suunto", "D9tx", DC_FAMILY_SUUNTO_D9, 0x1B, S, {}, {}},
    {"Suunto", "DX", DC_FAMILY_SUUNTO_D9, 0x1C, S, {}, {}},
    {"Suunto", "Vyper Novo", DC_FAMILY_SUUNTO_D9, 0x1D, S, {}, {}},
    {"Suunto", "Zoop Novo", DC_FAMILY_SUUNTO_D9, 0x1E, S, {}, {}},
    {"Suunto", "D4f", DC_FAMILY_SUUNTO_D9, 0x20, S, {}, {}},
    // Suunto EON Steel
    {"Suunto", "EON Steel", DC_FAMILY_SUUNTO_EONSTEEL, 0, H | L, {0x1493}, {0x0030}},
    {"Suunto", "EON Core", DC_FAMILY_SUUNTO_EONSTEEL, 1, H | L, {0x1493}, {0x0033}},
    {"Suunto", "D5", DC_FAMILY_SUUNTO_EONSTEEL, 2, H | L, {0x1493}, {0x0035}},
    {"Suunto", "EON Steel Black", DC_FAMILY_SUUNTO_EONSTEEL, 3, H | L, {0x1493}, {0x0036}},
    // Reefnet
    {"Reefnet", "Sensus", DC_FAMILY_REEFNET_SENSUS, 1, S, {}, {}},
    {"Reefnet", "Sensus Pro", DC_FAMILY_REEFNET_SENSUSPRO, 2, S, {}, {}},
    {"Reefnet", "Sensus Ultra", DC_FAMILY_REEFNET_SENSUSULTRA, 3, S, {}, {}},
    // Uwatec Aladin, Memomouse
    {"Uwatec", "Aladin Pro", DC_FAMILY_UWATEC_ALADIN, 0x3F, S, {}, {}},
    {"Uwatec", "Memomouse", DC_FAMILY_UWATEC_MEMOMOUSE, 0, S, {}, {}},
    // Uwatec / Scubapro Smart
    {"Uwatec", "Smart Pro", DC_FAMILY_UWATEC_SMART, 0x10, I, {}, {}},
    {"Uwatec", "Galileo Sol", DC_FAMILY_UWATEC_SMART, 0x11, I, {}, {}},
    {"Uwatec", "Aladin Tec", DC_FAMILY_UWATEC_SMART, 0x12, I, {}, {}},
    {"Uwatec", "Aladin Tec 2G", DC_FAMILY_UWATEC_SMART, 0x13, I, {}, {}},
    {"Uwatec", "Smart Com", DC_FAMILY_UWATEC_SMART, 0x14, I, {}, {}},
    {"Uwatec", "Smart Tec", DC_FAMILY_UWATEC_SMART, 0x18, I, {}, {}},
    {"Uwatec", "Galileo Trimix", DC_FAMILY_UWATEC_SMART, 0x19, I, {}, {}},
    {"Uwatec", "Smart Z", DC_FAMILY_UWATEC_SMART, 0x1C, I, {}, {}},
    {"Scubapro", "Aladin Sport Matrix", DC_FAMILY_UWATEC_SMART, 0x17, L, {}, {}},
    {"Scubapro", "Meridian", DC_FAMILY_UWATEC_SMART, 0x20, S, {}, {}},
    {"Scubapro", "Aladin Square", DC_FAMILY_UWATEC_SMART, 0x22, H, {0xC251}, {0x2006}},
    {"Scubapro", "Chromis", DC_FAMILY_UWATEC_SMART, 0x24, S, {}, {}},
    {"Scubapro", "Aladin A1", DC_FAMILY_UWATEC_SMART, 0x25, L, {}, {}},
    {"Scubapro", "Mantis 2", DC_FAMILY_UWATEC_SMART, 0x26, S, {}, {}},
    {"Scubapro", "Aladin A2", DC_FAMILY_UWATEC_SMART, 0x28, L, {}, {}},
    {"Scubapro", "G2 Console", DC_FAMILY_UWATEC_SMART, 0x32, H | L, {0x2E6C}, {0x3211}},
    {"Scubapro", "G3", DC_FAMILY_UWATEC_SMART, 0x34, H | L, {0x2E6C}, {0x3301}},
    {"Scubapro", "G2 HUD", DC_FAMILY_UWATEC_SMART, 0x42, H | L, {0x2E6C}, {0x4201}},
    {"Scubapro", "Luna 2.0 AI", DC_FAMILY_UWATEC_SMART, 0x50, L, {}, {}},
    {"Scubapro", "Luna 2.0", DC_FAMILY_UWATEC_SMART, 0x51, L, {}, {}},
    {"Scubapro", "G2", DC_FAMILY_UWATEC_SMART, 0x32, H | L, {0x2E6C}, {0x3201}},
    // Oceanic VT Pro
    {"Oceanic", "Versa Pro", DC_FAMILY_OCEANIC_VTPRO, 0x4155, S, {}, {}},
    {"Oceanic", "Pro Plus 2", DC_FAMILY_OCEANIC_VTPRO, 0x4159, S, {}, {}},
    {"Aeris", "500 AI", DC_FAMILY_OCEANIC_VTPRO, 0x4151, S, {}, {}},
    {"Aeris", "Atmos 2", DC_FAMILY_OCEANIC_VTPRO, 0x4158, S, {}, {}},
    {"Aeris", "Atmos AI", DC_FAMILY_OCEANIC_VTPRO, 0x4244, S, {}, {}},
    {"Sherwood", "Wisdom", DC_FAMILY_OCEANIC_VTPRO, 0x4246, S, {}, {}},
    {"Aeris", "Elite", DC_FAMILY_OCEANIC_VTPRO, 0x424F, S, {}, {}},
    {"Oceanic", "VT Pro", DC_FAMILY_OCEANIC_VTPRO, 0x4245, S, {}, {}},
    // Oceanic Veo 250
    {"Genesis", "React Pro", DC_FAMILY_OCEANIC_VEO250, 0x4247, S, {}, {}},
    {"Oceanic", "Veo 200", DC_FAMILY_OCEANIC_VEO250, 0x424B, S, {}, {}},
    {"Oceanic", "Veo 180", DC_FAMILY_OCEANIC_VEO250, 0x4252, S, {}, {}},
    {"Aeris", "XR-2", DC_FAMILY_OCEANIC_VEO250, 0x4255, S, {}, {}},
    {"Seemann", "XP5", DC_FAMILY_OCEANIC_VEO250, 0x4251, S, {}, {}},
    {"Sherwood", "Insight", DC_FAMILY_OCEANIC_VEO250, 0x425A, S, {}, {}},
    {"Hollis", "DG02", DC_FAMILY_OCEANIC_VEO250, 0x4352, S, {}, {}},
    {"Oceanic", "Veo 250", DC_FAMILY_OCEANIC_VEO250, 0x424C, S, {}, {}},
    // Oceanic Atom 2
    {"Oceanic", "Atom 1.0", DC_FAMILY_OCEANIC_ATOM2, 0x4250, S, {}, {}},
    {"Aeris", "Epic", DC_FAMILY_OCEANIC_ATOM2, 0x4257, S, {}, {}},
    {"Oceanic", "VT3", DC_FAMILY_OCEANIC_ATOM2, 0x4258, S, {}, {}},
    {"Aeris", "Elite T3", DC_FAMILY_OCEANIC_ATOM2, 0x4259, S, {}, {}},
    {"Oceanic", "Atom 2.0", DC_FAMILY_OCEANIC_ATOM2, 0x4342, S, {}, {}},
    {"Oceanic", "Geo", DC_FAMILY_OCEANIC_ATOM2, 0x4344, S, {}, {}},
    {"Aeris", "Manta", DC_FAMILY_OCEANIC_ATOM2, 0x4345, S, {}, {}},
    {"Aeris", "XR-1 NX", DC_FAMILY_OCEANIC_ATOM2, 0x4346, S, {}, {}},
    {"Oceanic", "Datamask", DC_FAMILY_OCEANIC_ATOM2, 0x4347, S, {}, {}},
    {"Aeris", "Compumask", DC_FAMILY_OCEANIC_ATOM2, 0x4348, S, {}, {}},
    {"Hollis", "DG01", DC_FAMILY_OCEANIC_ATOM2, 0x434B, S, {}, {}},
    {"Aeris", "F10", DC_FAMILY_OCEANIC_ATOM2, 0x434D, S, {}, {}},
    {"Oceanic", "OC1", DC_FAMILY_OCEANIC_ATOM2, 0x434E, S, {}, {}},
    {"Sherwood", "Wisdom 2", DC_FAMILY_OCEANIC_ATOM2, 0x4350, S, {}, {}},
    {"Sherwood", "Insight 2", DC_FAMILY_OCEANIC_ATOM2, 0x4353, S, {}, {}},
    {"Genesis", "React Pro White", DC_FAMILY_OCEANIC_ATOM2, 0x4354, S, {}, {}},
    {"Tusa", "Element II (IQ-750)", DC_FAMILY_OCEANIC_ATOM2, 0x4357, S, {}, {}},
    {"Oceanic", "Veo 1.0", DC_FAMILY_OCEANIC_ATOM2, 0x4358, S, {}, {}},
    {"Oceanic", "Veo 2.0", DC_FAMILY_OCEANIC_ATOM2, 0x4359, S, {}, {}},
    {"Oceanic", "Veo 3.0", DC_FAMILY_OCEANIC_ATOM2, 0x435A, S, {}, {}},
    {"Tusa", "Zen (IQ-900)", DC_FAMILY_OCEANIC_ATOM2, 0x4441, S, {}, {}},
    {"Tusa", "Zen Air (IQ-950)", DC_FAMILY_OCEANIC_ATOM2, 0x4442, S, {}, {}},
    {"Aeris", "Atmos AI 2", DC_FAMILY_OCEANIC_ATOM2, 0x4443, S, {}, {}},
    {"Oceanic", "Pro Plus 2.1", DC_FAMILY_OCEANIC_ATOM2, 0x4444, S, {}, {}},
    {"Oceanic", "Geo 2.0", DC_FAMILY_OCEANIC_ATOM2, 0x4446, S, {}, {}},
    {"Oceanic", "VT4", DC_FAMILY_OCEANIC_ATOM2, 0x4447, S, {}, {}},
    {"Beuchat", "Voyager 2G", DC_FAMILY_OCEANIC_ATOM2, 0x444B, S, {}, {}},
    {"Oceanic", "Atom 3.0", DC_FAMILY_OCEANIC_ATOM2, 0x444C, S, {}, {}},
    {"Hollis", "DG03", DC_FAMILY_OCEANIC_ATOM2, 0x444D, S, {}, {}},
    {"Oceanic", "OCS", DC_FAMILY_OCEANIC_ATOM2, 0x4450, S, {}, {}},
    {"Oceanic", "VT 4.1", DC_FAMILY_OCEANIC_ATOM2, 0x4452, S, {}, {}},
    {"Oceanic", "Atom 3.1", DC_FAMILY_OCEANIC_ATOM2, 0x4456, S, {}, {}},
    {"Aeris", "A300 AI", DC_FAMILY_OCEANIC_ATOM2, 0x4457, S, {}, {}},
    {"Sherwood", "Wisdom 3", DC_FAMILY_OCEANIC_ATOM2, 0x4458, S, {}, {}},
    {"Aeris", "A300", DC_FAMILY_OCEANIC_ATOM2, 0x445A, S, {}, {}},
    {"Hollis", "TX1", DC_FAMILY_OCEANIC_ATOM2, 0x4542, S, {}, {}},
    {"Beuchat", "Mundial 2", DC_FAMILY_OCEANIC_ATOM2, 0x4543, S, {}, {}},
    {"Sherwood", "Amphos", DC_FAMILY_OCEANIC_ATOM2, 0x4545, S, {}, {}},
    {"Sherwood", "Amphos Air", DC_FAMILY_OCEANIC_ATOM2, 0x4546, S, {}, {}},
    {"Oceanic", "Pro Plus 3", DC_FAMILY_OCEANIC_ATOM2, 0x4548, S, {}, {}},
    {"Aeris", "F11", DC_FAMILY_OCEANIC_ATOM2, 0x4549, S, {}, {}},
    {"Oceanic", "OCi", DC_FAMILY_OCEANIC_ATOM2, 0x454B, S, {}, {}},
    {"Aeris", "A300CS", DC_FAMILY_OCEANIC_ATOM2, 0x454C, S, {}, {}},
    {"Tusa", "Talis", DC_FAMILY_OCEANIC_ATOM2, 0x454E, S, {}, {}},
    {"Beuchat", "Mundial 3", DC_FAMILY_OCEANIC_ATOM2, 0x4550, S, {}, {}},
    {"Oceanic", "Pro Plus X", DC_FAMILY_OCEANIC_ATOM2, 0x4552, S | L, {}, {}},
    {"Oceanic", "F10", DC_FAMILY_OCEANIC_ATOM2, 0x4553, S, {}, {}},
    {"Oceanic", "F11", DC_FAMILY_OCEANIC_ATOM2, 0x4554, S, {}, {}},
    {"Subgear", "XP-Air", DC_FAMILY_OCEANIC_ATOM2, 0x4555, S, {}, {}},
    {"Sherwood", "Vision", DC_FAMILY_OCEANIC_ATOM2, 0x4556, S, {}, {}},
    {"Oceanic", "VTX", DC_FAMILY_OCEANIC_ATOM2, 0x4557, S, {}, {}},
    {"Aqualung", "i300", DC_FAMILY_OCEANIC_ATOM2, 0x4559, S, {}, {}},
    {"Aqualung", "i750TC", DC_FAMILY_OCEANIC_ATOM2, 0x455A, S | L, {}, {}},
    {"Aqualung", "i450T", DC_FAMILY_OCEANIC_ATOM2, 0x4641, S, {}, {}},
    {"Aqualung", "i550", DC_FAMILY_OCEANIC_ATOM2, 0x4642, S, {}, {}},
    {"Aqualung", "i200", DC_FAMILY_OCEANIC_ATOM2, 0x4646, S, {}, {}},
    {"Sherwood", "Sage", DC_FAMILY_OCEANIC_ATOM2, 0x4647, L, {}, {}},
    {"Aqualung", "i300C", DC_FAMILY_OCEANIC_ATOM2, 0x4648, S | L, {}, {}},
    {"Aqualung", "i200C", DC_FAMILY_OCEANIC_ATOM2, 0x4649, L, {}, {}},
    {"Aqualung", "i100", DC_FAMILY_OCEANIC_ATOM2, 0x464E, S, {}, {}},
    {"Aqualung", "i770R", DC_FAMILY_OCEANIC_ATOM2, 0x4651, S | L, {}, {}},
    {"Aqualung", "i550C", DC_FAMILY_OCEANIC_ATOM2, 0x4652, S | L, {}, {}},
    {"Oceanic", "Geo 4.0", DC_FAMILY_OCEANIC_ATOM2, 0x4653, L, {}, {}},
    {"Oceanic", "Veo 4.0", DC_FAMILY_OCEANIC_ATOM2, 0x4654, L, {}, {}},
    {"Sherwood", "Wisdom 4", DC_FAMILY_OCEANIC_ATOM2, 0x4655, L, {}, {}},
    {"Oceanic", "Pro Plus 4", DC_FAMILY_OCEANIC_ATOM2, 0x4656, L, {}, {}},
    {"Sherwood", "Amphos 2.0", DC_FAMILY_OCEANIC_ATOM2, 0x4657, S, {}, {}},
    {"Sherwood", "Amphos Air 2.0", DC_FAMILY_OCEANIC_ATOM2, 0x4658, S, {}, {}},
    {"Sherwood", "Beacon", DC_FAMILY_OCEANIC_ATOM2, 0x4742, S | L, {}, {}},
    {"Aqualung", "i470TC", DC_FAMILY_OCEANIC_ATOM2, 0x4743, S | L, {}, {}},
    // Mares Nemo, Puck, Darwin
    {"Mares", "Nemo", DC_FAMILY_MARES_NEMO, 0, S, {}, {}},
    {"Mares", "Nemo Steel", DC_FAMILY_MARES_NEMO, 0, S, {}, {}},
    {"Mares", "Nemo Titanium", DC_FAMILY_MARES_NEMO, 0, S, {}, {}},
    {"Mares", "Nemo Excel", DC_FAMILY_MARES_NEMO, 17, S, {}, {}},
    {"Mares", "Nemo Apneist", DC_FAMILY_MARES_NEMO, 18, S, {}, {}},
    {"Mares", "Nemo Wide", DC_FAMILY_MARES_PUCK, 1, S, {}, {}},
    {"Mares", "Nemo Air", DC_FAMILY_MARES_PUCK, 4, S, {}, {}},
    {"Mares", "Puck Air", DC_FAMILY_MARES_PUCK, 19, S, {}, {}},
    {"Mares", "Puck", DC_FAMILY_MARES_PUCK, 7, S, {}, {}},
    {"Mares", "Darwin", DC_FAMILY_MARES_DARWIN, 0, S, {}, {}},
    {"Mares", "M1", DC_FAMILY_MARES_DARWIN, 0, S, {}, {}},
    {"Mares", "M2", DC_FAMILY_MARES_DARWIN, 0, S, {}, {}},
    {"Mares", "Darwin Air", DC_FAMILY_MARES_DARWIN, 1, S, {}, {}},
    // Mares Icon HD
    {"Mares", "Matrix", DC_FAMILY_MARES_ICONHD, 0x0F, S, {}, {}},
    {"Mares", "Smart", DC_FAMILY_MARES_ICONHD, 0x10, S, {}, {}},
    {"Mares", "Smart Apnea", DC_FAMILY_MARES_ICONHD, 0x010010, S, {}, {}},
    {"Mares", "Icon HD", DC_FAMILY_MARES_ICONHD, 0x14, S, {}, {}},
    {"Mares", "Icon HD Net Ready", DC_FAMILY_MARES_ICONHD, 0x15, S, {}, {}},
    {"Mares", "Puck Pro", DC_FAMILY_MARES_ICONHD, 0x18, S | L, {}, {}},
    {"Mares", "Nemo Wide 2", DC_FAMILY_MARES_ICONHD, 0x19, S | L, {}, {}},
    {"Mares", "Puck 2", DC_FAMILY_MARES_ICONHD, 0x1F, S, {}, {}},
    {"Mares", "Quad Air", DC_FAMILY_MARES_ICONHD, 0x23, S | L, {}, {}},
    {"Mares", "Smart Air", DC_FAMILY_MARES_ICONHD, 0x24, S | L, {}, {}},
    {"Mares", "Quad", DC_FAMILY_MARES_ICONHD, 0x29, S | L, {}, {}},
    {"Mares", "Genius", DC_FAMILY_MARES_ICONHD, 0x1C, S | L, {}, {}},
    // Heinrichs Weikamp
    {"Heinrichs Weikamp", "OSTC", DC_FAMILY_HW_OSTC, 0, S, {}, {}},
    {"Heinrichs Weikamp", "OSTC Mk2", DC_FAMILY_HW_OSTC, 1, S, {}, {}},
    {"Heinrichs Weikamp", "OSTC 2N", DC_FAMILY_HW_OSTC, 2, S, {}, {}},
    {"Heinrichs Weikamp", "OSTC 2C", DC_FAMILY_HW_OSTC, 3, S, {}, {}},
    {"Heinrichs Weikamp", "Frog", DC_FAMILY_HW_FROG, 0, S | B, {}, {}},
    // The generation of the OSTC 3 tells its models apart by what they answer, not by number.
    {"Heinrichs Weikamp", "OSTC 2", DC_FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC 3", DC_FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC cR", DC_FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC Plus", DC_FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC Sport", DC_FAMILY_HW_OSTC3, 0, S | B | L, {}, {}},
    {"Heinrichs Weikamp", "OSTC 4", DC_FAMILY_HW_OSTC3, 0x43, S | B | L, {}, {}},
    // Cressi
    {"Cressi", "Edy", DC_FAMILY_CRESSI_EDY, 0x08, S, {}, {}},
    {"Cressi", "Leonardo", DC_FAMILY_CRESSI_LEONARDO, 1, S, {}, {}},
    {"Cressi", "Giotto", DC_FAMILY_CRESSI_LEONARDO, 4, S, {}, {}},
    {"Cressi", "Newton", DC_FAMILY_CRESSI_LEONARDO, 5, S, {}, {}},
    {"Cressi", "Drake", DC_FAMILY_CRESSI_LEONARDO, 6, S, {}, {}},
    {"Cressi", "Cartesio", DC_FAMILY_CRESSI_GOA, 1, S, {}, {}},
    {"Cressi", "Neon", DC_FAMILY_CRESSI_GOA, 9, S, {}, {}},
    {"Cressi", "Goa", DC_FAMILY_CRESSI_GOA, 2, S, {}, {}},
    // Zeagle
    {"Zeagle", "N2iTiON3", DC_FAMILY_ZEAGLE_N2ITION3, 0, S, {}, {}},
    {"Apeks", "Quantum X", DC_FAMILY_ZEAGLE_N2ITION3, 0, S, {}, {}},
    {"Dive Rite", "NiTek Trio", DC_FAMILY_ZEAGLE_N2ITION3, 0, S, {}, {}},
    // Atomic Aquatics
    {"Atomic Aquatics", "Cobalt", DC_FAMILY_ATOMICS_COBALT, 0, U, {0x0471}, {0x0888}},
    {"Atomic Aquatics", "Cobalt 2", DC_FAMILY_ATOMICS_COBALT, 2, U, {0x0471}, {0x0888}},
    // Shearwater
    {"Shearwater", "Predator", DC_FAMILY_SHEARWATER_PREDATOR, 2, S | B, {}, {}},
    {"Shearwater", "Petrel", DC_FAMILY_SHEARWATER_PETREL, 3, S | B, {}, {}},
    {"Shearwater", "Petrel 2", DC_FAMILY_SHEARWATER_PETREL, 3, S | B | L, {}, {}},
    {"Shearwater", "Nerd", DC_FAMILY_SHEARWATER_PETREL, 4, S | B, {}, {}},
    {"Shearwater", "Perdix", DC_FAMILY_SHEARWATER_PETREL, 5, S | B | L, {}, {}},
    {"Shearwater", "Perdix AI", DC_FAMILY_SHEARWATER_PETREL, 6, L, {}, {}},
    {"Shearwater", "Nerd 2", DC_FAMILY_SHEARWATER_PETREL, 7, L, {}, {}},
    {"Shearwater", "Teric", DC_FAMILY_SHEARWATER_PETREL, 8, L, {}, {}},
    {"Shearwater", "Peregrine", DC_FAMILY_SHEARWATER_PETREL, 9, L, {}, {}},
    {"Shearwater", "Petrel 3", DC_FAMILY_SHEARWATER_PETREL, 10, L, {}, {}},
    // Dive Rite
    {"Dive Rite", "NiTek Q", DC_FAMILY_DIVERITE_NITEKQ, 0, S, {}, {}},
    // DiveSystem, Ratio, Seac
    {"DiveSystem", "Orca", DC_FAMILY_DIVESYSTEM_IDIVE, 0x02, S, {}, {}},
    {"DiveSystem", "iDive Pro", DC_FAMILY_DIVESYSTEM_IDIVE, 0x03, S, {}, {}},
    {"DiveSystem", "iDive DAN", DC_FAMILY_DIVESYSTEM_IDIVE, 0x04, S, {}, {}},
    {"DiveSystem", "iDive Tech", DC_FAMILY_DIVESYSTEM_IDIVE, 0x05, S, {}, {}},
    {"DiveSystem", "iDive Reb", DC_FAMILY_DIVESYSTEM_IDIVE, 0x06, S, {}, {}},
    {"DiveSystem", "iDive Stealth", DC_FAMILY_DIVESYSTEM_IDIVE, 0x07, S, {}, {}},
    {"DiveSystem", "iDive Free", DC_FAMILY_DIVESYSTEM_IDIVE, 0x08, S, {}, {}},
    {"DiveSystem", "iDive Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x09, S, {}, {}},
    {"Ratio", "iX3M GPS Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x22, S | B, {}, {}},
    {"Ratio", "iX3M GPS Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 0x23, S | B, {}, {}},
    {"Ratio", "iX3M GPS Tech+", DC_FAMILY_DIVESYSTEM_IDIVE, 0x24, S | B, {}, {}},
    {"Ratio", "iX3M GPS Reb", DC_FAMILY_DIVESYSTEM_IDIVE, 0x25, S | B, {}, {}},
    {"Ratio", "iX3M Pro Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x32, S, {}, {}},
    {"Ratio", "iX3M Pro Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 0x34, S, {}, {}},
    {"Ratio", "iX3M Pro Tech+", DC_FAMILY_DIVESYSTEM_IDIVE, 0x35, S, {}, {}},
    {"Ratio", "iX3M 2021 GPS Fancy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x60, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x61, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Pro", DC_FAMILY_DIVESYSTEM_IDIVE, 0x62, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 0x63, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Tech+", DC_FAMILY_DIVESYSTEM_IDIVE, 0x64, S | L, {}, {}},
    {"Ratio", "iX3M 2021 GPS Reb", DC_FAMILY_DIVESYSTEM_IDIVE, 0x65, S | L, {}, {}},
    {"Ratio", "iX3M 2021 Pro Fancy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x70, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x71, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Pro", DC_FAMILY_DIVESYSTEM_IDIVE, 0x72, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 0x73, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Tech+", DC_FAMILY_DIVESYSTEM_IDIVE, 0x74, S, {}, {}},
    {"Ratio", "iX3M 2021 Pro Reb", DC_FAMILY_DIVESYSTEM_IDIVE, 0x75, S, {}, {}},
    {"Ratio", "iDive 2 Free", DC_FAMILY_DIVESYSTEM_IDIVE, 0x80, S | L, {}, {}},
    {"Ratio", "iDive 2 Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x82, S | L, {}, {}},
    {"Ratio", "iDive 2 Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 0x84, S | L, {}, {}},
    {"Ratio", "iDive 2 Tech", DC_FAMILY_DIVESYSTEM_IDIVE, 0x85, S | L, {}, {}},
    {"Ratio", "iX3M 2 Gauge", DC_FAMILY_DIVESYSTEM_IDIVE, 0x100, S | L, {}, {}},
    {"Ratio", "iX3M 2 Easy", DC_FAMILY_DIVESYSTEM_IDIVE, 0x101, S | L, {}, {}},
    {"Ratio", "iX3M 2 Pro", DC_FAMILY_DIVESYSTEM_IDIVE, 0x102, S | L, {}, {}},
    {"Ratio", "iX3M 2 Deep", DC_FAMILY_DIVESYSTEM_IDIVE, 0x103, S | L, {}, {}},
    {"Ratio", "iX3M 2 Tech+", DC_FAMILY_DIVESYSTEM_IDIVE, 0x104, S | L, {}, {}},
    {"Seac", "Jack", DC_FAMILY_DIVESYSTEM_IDIVE, 0x1000, S, {}, {}},
    {"Seac", "Guru", DC_FAMILY_DIVESYSTEM_IDIVE, 0x1002, S, {}, {}},
    // Tecdiving
    {"Tecdiving", "DiveComputer.eu", DC_FAMILY_TECDIVING_DIVECOMPUTEREU, 0, S | B, {}, {}},
    // Deep Six and its relatives
    {"Deep Six", "Excursion", DC_FAMILY_DEEPSIX_EXCURSION, 0, L, {}, {}},
    {"Crest", "CR-4", DC_FAMILY_DEEPSIX_EXCURSION, 0, L, {}, {}},
    {"Genesis", "Centauri", DC_FAMILY_DEEPSIX_EXCURSION, 0, L, {}, {}},
    {"Tusa", "TC1", DC_FAMILY_DEEPSIX_EXCURSION, 0, L, {}, {}},
};

// One walk over g_descriptors. Its only state is the position, so several walks can run side by
// side without disturbing each other, and the base type lets dc_iterator_next drive it without
// knowing the table behind it.
struct DescriptorIterator : dc_iterator_t {
    // The row to hand out next, from 0 up to the number of rows. At that upper value the walk is
    // over; nothing sets it back, so a second pass needs a new iterator.
    size_t index = 0;
    // item arrives untyped through the base interface. Here it must be the address of a
    // dc_descriptor_t pointer, because a pointer is what gets written there. The row itself isn't
    // copied: the caller receives its address in the table.
    dc_status_t next(void *item) override
    {
        // Tested before the access, so the last index used is the row count less one. At the end
        // index no longer moves and item is left as it was, so each further call gives
        // DC_STATUS_DONE again and the caller must not take item for a new row.
        if (index >= std::size(g_descriptors))
            return DC_STATUS_DONE;
        *static_cast<dc_descriptor_t **>(item) = &g_descriptors[index++];
        // index has already moved on to the following row: the first call stores the address of
        // row 0 and leaves index at 1.
        return DC_STATUS_SUCCESS;
    }
};

}

// Moves an iterator on by one through its virtual next and passes the status back unchanged.
// Callers loop while they get DC_STATUS_SUCCESS; for the descriptor walk DC_STATUS_DONE is the
// normal end and not an error. What item must point to depends on the iterator, and the compiler
// can't check it through the void pointer.
dc_status_t dc_iterator_next(dc_iterator_t *iterator, void *item)
{
    // DescriptorIterator::next writes through item without a test of its own, so a null has to be
    // stopped here. A null iterator has no next to call.
    if (!iterator || !item)
        return DC_STATUS_INVALIDARGS;
    return iterator->next(item);
}

// Ends a walk and gives back the memory that dc_descriptor_iterator allocated. Each iterator needs
// this once, whether or not its walk reached the end. The caller's pointer isn't cleared, so it
// must not be used or freed again.
dc_status_t dc_iterator_free(dc_iterator_t *iterator)
{
    // A null iterator is accepted, since delete does nothing for it. Descriptors already handed
    // out stay valid, because the walk holds only an index and the rows live in g_descriptors.
    delete iterator;
    return DC_STATUS_SUCCESS;
}

// Starts a walk at the first row and makes the caller the owner of the new iterator. No device is
// contacted: the walk gives the computers the table knows, not those that are connected.
dc_status_t dc_descriptor_iterator(dc_iterator_t **iterator)
{
    if (!iterator)
        return DC_STATUS_INVALIDARGS;
    *iterator = new (std::nothrow) DescriptorIterator;
    // The nothrow form of new gives null when memory runs out, so the failure comes back as a
    // status instead of an exception. *iterator is then null, which dc_iterator_next answers with
    // DC_STATUS_INVALIDARGS and dc_iterator_free ignores.
    return *iterator ? DC_STATUS_SUCCESS : DC_STATUS_NOMEMORY;
}

// Has nothing to release: a descriptor points into the static table, and a delete here would be
// undefined behaviour and would hit every other holder of the same row. Calling it once per
// descriptor or not at all has the same effect. It would need a body if descriptors were ever
// allocated one by one.
void dc_descriptor_free(dc_descriptor_t *) {}

// The string belongs to the table, so the caller must not free it and may keep the pointer. A
// vendor doesn't settle the family: the Cressi rows alone are spread over three.
const char *dc_descriptor_get_vendor(dc_descriptor_t *descriptor)
{
    // A null descriptor gives a null pointer, not an empty string, so a caller that may hold one
    // has to test the result before printing or comparing it.
    return descriptor ? descriptor->vendor : nullptr;
}

// A product name is not unique without its vendor: "F10" is listed for Aeris with model 0x434D and
// for Oceanic with model 0x4553. To find one row, compare both names.
const char *dc_descriptor_get_product(dc_descriptor_t *descriptor)
{
    return descriptor ? descriptor->product : nullptr;
}

// A family can cover several vendors, as the Atom 2 one does with Oceanic, Aeris, Sherwood and
// others, so it can't stand in for the vendor's name.
dc_family_t dc_descriptor_get_type(dc_descriptor_t *descriptor)
{
    // No row of the table uses DC_FAMILY_NULL, so this value marks a null descriptor without
    // doubt, which the model number below can't do.
    return descriptor ? descriptor->type : DC_FAMILY_NULL;
}

// A model number has meaning only together with its family: 1 is the EON Core in one, the Leonardo
// in another and the Cartesio in a third. Even within a family it may repeat, as for the OSTC 2
// and OSTC 3, which both have 0.
unsigned int dc_descriptor_get_model(dc_descriptor_t *descriptor)
{
    // 0 is also the real model number of many rows, the Suunto Solution among them, so a caller
    // can't read it as a sign of a null descriptor.
    return descriptor ? descriptor->model : 0;
}

// The result is a set of flags and should be tested with &, not ==. The Perdix row holds S | B |
// L, so comparing it for equality with DC_TRANSPORT_BLE fails although that transport is in the
// set.
unsigned int dc_descriptor_get_transports(dc_descriptor_t *descriptor)
{
    // A null descriptor offers no transport. The cast brings the enumerator to the function's
    // return type, so that both branches of the conditional are plain numbers.
    return descriptor ? descriptor->transports : static_cast<unsigned int>(DC_TRANSPORT_NONE);
}

// Tells whether a row lists this pair of USB numbers. Both must agree: for vid 0x2E6C and pid
// 0x3201 the G2 row matches, while the G2 Console row fails on its 0x3211, though both have model
// 0x32. A match need not be unique: Cobalt and Cobalt 2 both list 0x0471 and 0x0888, so a caller
// that stops at the first match in table order gets the Cobalt.
bool dc_descriptor_matches_usb(dc_descriptor_t *descriptor, unsigned int vid, unsigned int pid)
{
    // Null gives the same answer as a row without USB numbers, so a caller may pass it without a
    // test of its own.
    if (!descriptor)
        return false;
    // The two arrays are read side by side: slot i of one belongs to slot i of the other, so they
    // must stay the same length. A row that names one pair fills slot 0, and the language sets any
    // slots after it to zero. An unused slot is skipped and doesn't end the search.
    for (size_t i = 0; i < std::size(descriptor->usbVendor); ++i) {
        // A vendor of 0 marks an unused slot. Without that test a serial-only row, whose slots are
        // all zero, would match a query for vid 0 and pid 0. Only the vendor is tested this way,
        // so a row could still list a product number of 0 under a real vendor.
        if (descriptor->usbVendor[i] != 0 && descriptor->usbVendor[i] == vid && descriptor->usbProduct[i] == pid)
            return true;
    }
    // Rows with empty braces end here for every query. The answer covers USB numbers only; whether
    // the computer can be reached in another way is told by dc_descriptor_get_transports.
    return false;
}
