// The device layer's helpers: byte order, packed decimal digits, calendar times, and the
// descriptor list the importers look computers up in.

#include "platform/dc/dc.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(DcArrayTest, NumbersAreAssembledInTheirByteOrder)
{
    const unsigned char data[] = {0x12, 0x34, 0x56, 0x78, 0xFF};
    EXPECT_EQ(array_uint16_le(data), 0x3412u);
    EXPECT_EQ(array_uint16_be(data), 0x1234u);
    EXPECT_EQ(array_uint24_le(data), 0x563412u);
    EXPECT_EQ(array_uint24_be(data), 0x123456u);
    EXPECT_EQ(array_uint32_le(data), 0x78563412u);
    EXPECT_EQ(array_uint32_be(data), 0x12345678u);
    EXPECT_EQ(array_uint32_le(data + 1), 0xFF785634u) << "no sign extension of the high byte";

    unsigned char out[4] = {};
    array_uint32_le_set(out, 0xA1B2C3D4);
    EXPECT_EQ(array_uint32_le(out), 0xA1B2C3D4u);
    array_uint16_be_set(out, 0xBEEF);
    EXPECT_EQ(array_uint16_be(out), 0xBEEFu);
    const unsigned char erased[] = {0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(array_isequal(erased, 3, 0xFF));
    EXPECT_FALSE(array_isequal(data, 2, 0x12));
}

TEST(DcArrayTest, PackedDecimalDigits)
{
    struct Case {
        unsigned char byte;
        unsigned int value;
    };
    for (const Case &c :
         {Case{0x00, 0}, Case{0x09, 9}, Case{0x10, 10}, Case{0x59, 59}, Case{0x99, 99}, Case{0x1A, 20}}) {
        EXPECT_EQ(bcd2dec(c.byte), c.value) << int(c.byte);
        if (c.value < 100 && (c.byte & 0x0F) < 10) {
            EXPECT_EQ(dec2bcd(c.value), c.byte);
        }
    }
}

TEST(DcDatetimeTest, TicksAndCalendarTimesConvertBothWays)
{
    struct Case {
        dc_ticks_t ticks;
        dc_datetime_t utc;
    };
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {946684800, {2000, 1, 1, 0, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0, 0}}, // a leap day of a century year
        {1709251199, {2024, 2, 29, 23, 59, 59, 0}},
        {-1, {1969, 12, 31, 23, 59, 59, 0}},
        {4102444800, {2100, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        dc_datetime_t dt{};
        ASSERT_NE(dc_datetime_gmtime(&dt, c.ticks), nullptr);
        EXPECT_EQ(std::to_string(dt.year) + "-" + std::to_string(dt.month) + "-" + std::to_string(dt.day) + " "
                      + std::to_string(dt.hour) + ":" + std::to_string(dt.minute) + ":" + std::to_string(dt.second),
                  std::to_string(c.utc.year) + "-" + std::to_string(c.utc.month) + "-" + std::to_string(c.utc.day) + " "
                      + std::to_string(c.utc.hour) + ":" + std::to_string(c.utc.minute) + ":"
                      + std::to_string(c.utc.second))
            << c.ticks;
        EXPECT_EQ(dt.timezone, 0);
        EXPECT_EQ(dc_datetime_mktime(&dt), c.ticks);
    }
    // A plain wall-clock time counts as UTC; an offset is taken off; months carry over.
    dc_datetime_t local{2020, 6, 1, 12, 0, 0, DC_TIMEZONE_NONE};
    EXPECT_EQ(dc_datetime_mktime(&local), 1591012800);
    local.timezone = 2 * 3600;
    EXPECT_EQ(dc_datetime_mktime(&local), 1591012800 - 7200);
    dc_datetime_t carried{2019, 13, 1, 0, 0, 0, DC_TIMEZONE_NONE};
    EXPECT_EQ(dc_datetime_mktime(&carried), 1577836800); // 2020-01-01
    EXPECT_EQ(dc_datetime_mktime(nullptr), -1);
}

TEST(DcDescriptorTest, EveryFamilyTheImportersUseHasDescriptors)
{
    std::set<unsigned int> families;
    std::set<std::string> names;
    dc_iterator_t *iterator = nullptr;
    ASSERT_EQ(dc_descriptor_iterator(&iterator), DC_STATUS_SUCCESS);
    dc_descriptor_t *descriptor = nullptr;
    while (dc_iterator_next(iterator, &descriptor) == DC_STATUS_SUCCESS) {
        families.insert(dc_descriptor_get_type(descriptor));
        const std::string name =
            std::string(dc_descriptor_get_vendor(descriptor)) + " " + dc_descriptor_get_product(descriptor);
        EXPECT_TRUE(names.insert(name + "/" + std::to_string(dc_descriptor_get_type(descriptor))).second)
            << "listed twice: " << name;
        EXPECT_NE(dc_descriptor_get_transports(descriptor), 0u) << name;
    }
    EXPECT_EQ(dc_iterator_next(iterator, &descriptor), DC_STATUS_DONE);
    dc_iterator_free(iterator);

    for (dc_family_t family : {DC_FAMILY_SUUNTO_VYPER,
                               DC_FAMILY_SUUNTO_VYPER2,
                               DC_FAMILY_SUUNTO_D9,
                               DC_FAMILY_SUUNTO_EONSTEEL,
                               DC_FAMILY_REEFNET_SENSUSULTRA,
                               DC_FAMILY_UWATEC_SMART,
                               DC_FAMILY_OCEANIC_VTPRO,
                               DC_FAMILY_OCEANIC_VEO250,
                               DC_FAMILY_OCEANIC_ATOM2,
                               DC_FAMILY_MARES_NEMO,
                               DC_FAMILY_MARES_PUCK,
                               DC_FAMILY_MARES_DARWIN,
                               DC_FAMILY_MARES_ICONHD,
                               DC_FAMILY_HW_OSTC,
                               DC_FAMILY_HW_FROG,
                               DC_FAMILY_HW_OSTC3,
                               DC_FAMILY_CRESSI_LEONARDO,
                               DC_FAMILY_CRESSI_GOA,
                               DC_FAMILY_ZEAGLE_N2ITION3,
                               DC_FAMILY_SHEARWATER_PREDATOR,
                               DC_FAMILY_SHEARWATER_PETREL,
                               DC_FAMILY_DIVERITE_NITEKQ,
                               DC_FAMILY_DIVESYSTEM_IDIVE,
                               DC_FAMILY_TECDIVING_DIVECOMPUTEREU,
                               DC_FAMILY_DEEPSIX_EXCURSION})
        EXPECT_EQ(families.count(family), 1u) << std::hex << family;
}

TEST(DcDescriptorTest, UsbIdsBelongToTheirComputers)
{
    dc_iterator_t *iterator = nullptr;
    ASSERT_EQ(dc_descriptor_iterator(&iterator), DC_STATUS_SUCCESS);
    dc_descriptor_t *descriptor = nullptr;
    dc_descriptor_t *g2 = nullptr;
    dc_descriptor_t *goa = nullptr;
    while (dc_iterator_next(iterator, &descriptor) == DC_STATUS_SUCCESS) {
        const std::string name =
            std::string(dc_descriptor_get_vendor(descriptor)) + " " + dc_descriptor_get_product(descriptor);
        if (name == "Scubapro G2")
            g2 = descriptor;
        if (name == "Cressi Goa")
            goa = descriptor;
    }
    dc_iterator_free(iterator);
    ASSERT_TRUE(g2 && goa);
    EXPECT_TRUE(dc_descriptor_matches_usb(g2, 0x2E6C, 0x3201));
    EXPECT_FALSE(dc_descriptor_matches_usb(g2, 0x2E6C, 0x4201));
    EXPECT_FALSE(dc_descriptor_matches_usb(goa, 0, 0)) << "a computer without USB ids matches nothing";
    EXPECT_TRUE(dc_descriptor_get_transports(g2) & DC_TRANSPORT_USBHID);
}
