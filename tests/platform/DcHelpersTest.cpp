// The device layer's helpers: byte order, packed decimal digits, calendar times, and the
// descriptor list the importers look computers up in.

#include "platform/dc/THDc.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Checks conversions and lookups against values written out by hand, so a reader and a writer that
// are wrong in the same way cannot agree their way to a pass. The first three tests turn bytes or
// times into numbers and, where an inverse exists, back again. The last two draw descriptors from
// an iterator until its status is no longer success, free it, and then check what they kept from
// the walk. No test uses variables set by another, so their order does not matter.
TEST(DcArrayTest, NumbersAreAssembledInTheirByteOrder)
{
    // The fifth byte lets a 32-bit read start at index 1 and stay inside the array, with 0xFF as
    // its most significant byte.
    const unsigned char data[] = {0x12, 0x34, 0x56, 0x78, 0xFF};
    EXPECT_EQ(thdc::array_uint16_le(data), 0x3412u);
    EXPECT_EQ(thdc::array_uint16_be(data), 0x1234u);
    EXPECT_EQ(thdc::array_uint24_le(data), 0x563412u);
    EXPECT_EQ(thdc::array_uint24_be(data), 0x123456u);
    EXPECT_EQ(thdc::array_uint32_le(data), 0x78563412u);
    EXPECT_EQ(thdc::array_uint32_be(data), 0x12345678u);
    EXPECT_EQ(thdc::array_uint32_le(data + 1), 0xFF785634u) << "no sign extension of the high byte";

    unsigned char out[4] = {};
    thdc::array_uint32_le_set(out, 0xA1B2C3D4);
    EXPECT_EQ(thdc::array_uint32_le(out), 0xA1B2C3D4u);
    thdc::array_uint16_be_set(out, 0xBEEF);
    EXPECT_EQ(thdc::array_uint16_be(out), 0xBEEFu);
    const unsigned char erased[] = {0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(thdc::array_isequal(erased, 3, 0xFF));
    // The first byte does match 0x12 and the second, 0x34, does not, so a comparison that stopped
    // after one byte would fail here.
    EXPECT_FALSE(thdc::array_isequal(data, 2, 0x12));
}

TEST(DcArrayTest, PackedDecimalDigits)
{
    struct Case {
        unsigned char byte;
        unsigned int value;
    };
    // Each byte counts as ten times its high half plus its low half, even when the low half is no
    // decimal digit: 0x1A gives 1 * 10 + 10 = 20.
    for (const Case &c :
         {Case{0x00, 0}, Case{0x09, 9}, Case{0x10, 10}, Case{0x59, 59}, Case{0x99, 99}, Case{0x1A, 20}}) {
        EXPECT_EQ(thdc::bcd2dec(c.byte), c.value) << int(c.byte);
        // 0x1A is kept out of the way back, because 20 packs to 0x20 and not to the byte it came
        // from.
        if (c.value < 100 && (c.byte & 0x0F) < 10) {
            EXPECT_EQ(thdc::dec2bcd(c.value), c.byte);
        }
    }
}

TEST(DcDatetimeTest, TicksAndCalendarTimesConvertBothWays)
{
    struct Case {
        thdc::ticks_t ticks;
        thdc::datetime_t utc;
    };
    // The edges matter here: -1 lies before the epoch, and 4102444800 does not fit in 32 bits,
    // signed or not, unless ticks are wider than that.
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {946684800, {2000, 1, 1, 0, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0, 0}}, // a leap day of a century year
        {1709251199, {2024, 2, 29, 23, 59, 59, 0}},
        {-1, {1969, 12, 31, 23, 59, 59, 0}},
        {4102444800, {2100, 1, 1, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        thdc::datetime_t dt{};
        ASSERT_NE(thdc::datetime_gmtime(&dt, c.ticks), nullptr);
        EXPECT_EQ(std::to_string(dt.year) + "-" + std::to_string(dt.month) + "-" + std::to_string(dt.day) + " "
                      + std::to_string(dt.hour) + ":" + std::to_string(dt.minute) + ":" + std::to_string(dt.second),
                  std::to_string(c.utc.year) + "-" + std::to_string(c.utc.month) + "-" + std::to_string(c.utc.day) + " "
                      + std::to_string(c.utc.hour) + ":" + std::to_string(c.utc.minute) + ":"
                      + std::to_string(c.utc.second))
            << c.ticks;
        EXPECT_EQ(dt.timezone, 0);
        // The zero offset checked above means nothing is taken off, so the same ticks must come
        // back.
        EXPECT_EQ(thdc::datetime_mktime(&dt), c.ticks);
    }
    // A plain wall-clock time counts as UTC; an offset is taken off; months carry over.
    thdc::datetime_t local{2020, 6, 1, 12, 0, 0, thdc::TIMEZONE_NONE};
    EXPECT_EQ(thdc::datetime_mktime(&local), 1591012800);
    // The offset is in seconds and positive when local time is ahead of UTC: 12:00 at two hours
    // ahead is 10:00 UTC, 7200 seconds earlier.
    local.timezone = 2 * 3600;
    EXPECT_EQ(thdc::datetime_mktime(&local), 1591012800 - 7200);
    thdc::datetime_t carried{2019, 13, 1, 0, 0, 0, thdc::TIMEZONE_NONE};
    EXPECT_EQ(thdc::datetime_mktime(&carried), 1577836800); // 2020-01-01
    // The same -1 is the right answer for 1969-12-31 23:59:59 in the table, so the value alone
    // does not tell a caller that the call failed.
    EXPECT_EQ(thdc::datetime_mktime(nullptr), -1);
}

TEST(DcDescriptorTest, EveryFamilyTheImportersUseHasDescriptors)
{
    std::set<unsigned int> families;
    std::set<std::string> names;
    thdc::iterator_t *iterator = nullptr;
    ASSERT_EQ(thdc::descriptor_iterator(&iterator), thdc::STATUS_SUCCESS);
    thdc::descriptor_t *descriptor = nullptr;
    while (thdc::iterator_next(iterator, &descriptor) == thdc::STATUS_SUCCESS) {
        families.insert(thdc::descriptor_get_type(descriptor));
        const std::string name =
            std::string(thdc::descriptor_get_vendor(descriptor)) + " " + thdc::descriptor_get_product(descriptor);
        // The family is part of the key, so one name may appear under two families but not twice
        // in the same one.
        EXPECT_TRUE(names.insert(name + "/" + std::to_string(thdc::descriptor_get_type(descriptor))).second)
            << "listed twice: " << name;
        EXPECT_NE(thdc::descriptor_get_transports(descriptor), 0u) << name;
    }
    // The loop stops at any status but success; asking once more shows that it stopped at the end
    // of the list and not at an error.
    EXPECT_EQ(thdc::iterator_next(iterator, &descriptor), thdc::STATUS_DONE);
    thdc::iterator_free(iterator);

    // The set holds copied numbers, so it outlives the iterator. This list is kept by hand: a
    // family missing from it is not checked.
    for (thdc::family_t family : {thdc::FAMILY_SUUNTO_VYPER,
                                  thdc::FAMILY_SUUNTO_VYPER2,
                                  thdc::FAMILY_SUUNTO_D9,
                                  thdc::FAMILY_SUUNTO_EONSTEEL,
                                  thdc::FAMILY_REEFNET_SENSUSULTRA,
                                  thdc::FAMILY_UWATEC_SMART,
                                  thdc::FAMILY_OCEANIC_VTPRO,
                                  thdc::FAMILY_OCEANIC_VEO250,
                                  thdc::FAMILY_OCEANIC_ATOM2,
                                  thdc::FAMILY_MARES_NEMO,
                                  thdc::FAMILY_MARES_PUCK,
                                  thdc::FAMILY_MARES_DARWIN,
                                  thdc::FAMILY_MARES_ICONHD,
                                  thdc::FAMILY_HW_OSTC,
                                  thdc::FAMILY_HW_FROG,
                                  thdc::FAMILY_HW_OSTC3,
                                  thdc::FAMILY_CRESSI_LEONARDO,
                                  thdc::FAMILY_CRESSI_GOA,
                                  thdc::FAMILY_ZEAGLE_N2ITION3,
                                  thdc::FAMILY_SHEARWATER_PREDATOR,
                                  thdc::FAMILY_SHEARWATER_PETREL,
                                  thdc::FAMILY_DIVERITE_NITEKQ,
                                  thdc::FAMILY_DIVESYSTEM_IDIVE,
                                  thdc::FAMILY_TECDIVING_DIVECOMPUTEREU,
                                  thdc::FAMILY_DEEPSIX_EXCURSION})
        EXPECT_EQ(families.count(family), 1u) << std::hex << family;
}

TEST(DcDescriptorTest, UsbIdsBelongToTheirComputers)
{
    thdc::iterator_t *iterator = nullptr;
    ASSERT_EQ(thdc::descriptor_iterator(&iterator), thdc::STATUS_SUCCESS);
    thdc::descriptor_t *descriptor = nullptr;
    thdc::descriptor_t *g2 = nullptr;
    thdc::descriptor_t *goa = nullptr;
    while (thdc::iterator_next(iterator, &descriptor) == thdc::STATUS_SUCCESS) {
        const std::string name =
            std::string(thdc::descriptor_get_vendor(descriptor)) + " " + thdc::descriptor_get_product(descriptor);
        if (name == "Scubapro G2")
            g2 = descriptor;
        if (name == "Cressi Goa")
            goa = descriptor;
    }
    // Both pointers are used after this call, so a descriptor must stay valid once the iterator
    // that gave it is gone.
    thdc::iterator_free(iterator);
    ASSERT_TRUE(g2 && goa);
    EXPECT_TRUE(thdc::descriptor_matches_usb(g2, 0x2E6C, 0x3201));
    // Same vendor id, different product id: both must agree for a match.
    EXPECT_FALSE(thdc::descriptor_matches_usb(g2, 0x2E6C, 0x4201));
    EXPECT_FALSE(thdc::descriptor_matches_usb(goa, 0, 0)) << "a computer without USB ids matches nothing";
    EXPECT_TRUE(thdc::descriptor_get_transports(g2) & thdc::TRANSPORT_USBHID);
}
