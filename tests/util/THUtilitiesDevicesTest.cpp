/*
 * Checks two kinds of device helper: which logo a dive computer's name leads to, and which entries
 * of a device folder are offered as serial ports. The logo tests and the port-name test are tables
 * of inputs and expected answers. The folder test needs a tree on disk, so FakeDev builds one from
 * plain files and symbolic links, and no hardware takes part. Its expected list leans on the name
 * rule tested before it, since a link with a refused name must be missing from it.
 */
#include "util/THUtilities+Devices.h"

#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace THUtilities;

TEST(ManufacturerLogo, FoundByTheLowerCasedFirstWord)
{
    const struct {
        const char *computer;
        bool selected;
        const char *path; // empty: none
    } cases[] = {
        {"Suunto D4i", false, ":/logos/manufacturer_suunto.svg"},
        {"Suunto D4i", true, ":/logos/manufacturer_suunto_select.svg"},
        {"SHEARWATER Perdix AI", false, ":/logos/manufacturer_shearwater.svg"},
        {"Dive Rite NiTek Q", false, ":/logos/manufacturer_diverite.svg"},
        {"heinrichsweikamp OSTC 4", true, ":/logos/manufacturer_hw_select.svg"},
        {"Mares", false, ":/logos/manufacturer_mares.svg"},
        // The maker written as two words: the first word alone is no key.
        {"Heinrichs Weikamp OSTC 3", false, ""},
        {"Unknown Computer", false, ""},
        {"", false, ""},
        {" Suunto Vyper", false, ""}, // the first word is empty
        {"Suunto\tVyper", false, ""}, // only a blank ends the first word
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.computer) + (c.selected ? " selected" : ""));
        // Compared as std::string, so a path is matched by its text and "no logo" is simply the
        // empty string.
        EXPECT_EQ(manufacturerBaseImageFilenameForComputer(QString::fromUtf8(c.computer), c.selected).toStdString(),
                  c.path);
    }
    // This variant takes no selected flag and gives the plain image.
    EXPECT_EQ(manufacturerImageFilenameForComputer(QStringLiteral("Oceanic Atom 3.0")),
              QStringLiteral(":/logos/manufacturer_oceanic.svg"));
}

TEST(ManufacturerLogo, EveryKnownMakerHasBothImages)
{
    // These are lookup keys, not distinct logos: "dive" and "heinrichsweikamp" lead to the
    // diverite and hw images, as the table above shows.
    const QStringList makers{"aeris",      "aqualung",   "atomic",     "av",       "beuchat",  "cressi",
                             "crest",      "dacor",      "deepsix",    "divenav",  "diverite", "divesoft",
                             "divesystem", "garmin",     "genesis",    "hw",       "hollis",   "liquivision",
                             "mares",      "oceanic",    "ratio",      "reefnet",  "scubapro", "seabear",
                             "seac",       "seemannsub", "shearwater", "sherwood", "subgear",  "suunto",
                             "tecdiving",  "tusa",       "vms",        "uwatec",   "dive",     "heinrichsweikamp"};
    ASSERT_EQ(makers.size(), 36);
    for (const QString &maker : makers) {
        SCOPED_TRACE(maker.toStdString());
        // The blank in " Model" ends the first word, so the key looked up is exactly the maker.
        const QString plain = manufacturerBaseImageFilenameForComputer(maker + " Model", false);
        const QString selected = manufacturerBaseImageFilenameForComputer(maker + " Model", true);
        EXPECT_FALSE(plain.isEmpty());
        EXPECT_FALSE(selected.isEmpty());
        EXPECT_NE(plain, selected);
    }
}

TEST(SerialPorts, NamesOfPhonesHeadsetsAndModemsAreRefused)
{
    const struct {
        const char *name;
        bool possible;
    } cases[] = {
        {"ttyUSB0", true},
        {"ttyACM3", true},
        {"rfcomm0", true},
        {"usb-FTDI_FT232R_USB_UART_A600bXYZ-if00-port0", true},
        {"usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0", true},
        {"Bluetooth-Incoming-Port", false},
        {"usb-Apple_Inc._iPhone_0123456789-if01", false},
        {"usb-Apple_Inc._iPad-mini_42-if00", false},
        {"usb-Jawbone_Era-if00", false},
        {"usb-Logitech_Wireless_Receiver-if02", false},
        {"usb-Nokia_N8-00-if01", false},
        {"usb-modem_Huawei_E3372-if00", false},
        {"usb-Bluetooth_Dongle-if00", false},
        {"platform-lpss-serial1", false},
        {"KeySerial1", false},
        {"UEBOOM-SerialPort", false},
        // Case-sensitive: a lower-case "iphone" is not refused.
        {"usb-iphone_cable-if00", true},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPossibleSerialPortName(QString::fromUtf8(c.name)), c.possible) << c.name;
}

// Plays the part of the device folder. The nodes are ordinary files, and QTemporaryDir removes the
// whole tree when the object goes away.
class FakeDev {
public:
    // EXPECT, because the ASSERT macros return from the function and a constructor does not allow
    // that.
    FakeDev() { EXPECT_TRUE(m_dir.isValid()); }
    QString root() const { return m_dir.path(); }
    void node(const QString &name)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Call node() for the target first, so that the link leads to something that exists.
    void byId(const QString &name, const QString &node)
    {
        ASSERT_TRUE(QDir(root()).mkpath(QStringLiteral("serial/by-id")));
        // The target is relative to the link's own folder: from serial/by-id, "../../ttyUSB0"
        // climbs two levels back to the root.
        ASSERT_TRUE(
            QFile::link(QStringLiteral("../../") + node, m_dir.filePath(QStringLiteral("serial/by-id/") + name)));
    }

private:
    QTemporaryDir m_dir;
};

TEST(SerialPorts, ListsCableNodesAndTheirLinksButNoPhones)
{
    FakeDev dev;
    // The numbers are out of order on purpose: ttyUSB2 must come before ttyUSB10, which a plain
    // text sort would reverse. "ttyUSB" and "ttyUSBx" lack the number and must be left out.
    for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM0", "ttyACM1", "rfcomm0", "ttyS0", "tty", "null",
                             "ttyUSB", "ttyUSBx"})
        dev.node(QString::fromLatin1(name));
    dev.byId(QStringLiteral("usb-FTDI_FT232R_USB_UART_A600-if00-port0"), QStringLiteral("ttyUSB0"));
    dev.byId(QStringLiteral("usb-Apple_Inc._iPhone_0123-if01"), QStringLiteral("ttyACM0"));

    // Must exist before the call, or the line checked at the end is not captured.
    THTest::LogCapture log;
    const QStringList ports = possibleSerialPortsInFolder(dev.root());
    const QString r = dev.root();
    // The iPhone's link also hides its node ttyACM0; ttyS0 and the other nodes are no cables.
    EXPECT_EQ(ports, (QStringList{r + "/rfcomm0", r + "/ttyACM1", r + "/ttyUSB0", r + "/ttyUSB2", r + "/ttyUSB10",
                                  r + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600-if00-port0"}));
    // The log joins the paths with ", " in the order returned; the first two are enough to show
    // it.
    EXPECT_TRUE(log.contains(QStringLiteral("[Core] Returning Possibles: (") + r + "/rfcomm0, " + r + "/ttyACM1, "));
}

TEST(SerialPorts, AnEmptyOrMissingFolderGivesNoPorts)
{
    FakeDev dev;
    EXPECT_TRUE(possibleSerialPortsInFolder(dev.root()).isEmpty());
    EXPECT_TRUE(possibleSerialPortsInFolder(dev.root() + "/missing").isEmpty());
}

}
