/*
 * Runs one importer from start to end against a simulated computer and hands back what its host
 * recorded. SetUp comes first, because the importers look up the serial port in the settings it
 * fills. A test then registers a simulation for a family with install and calls download, which
 * sets up a new importer and waits for its end. The simulation that install returns can be asked
 * afterwards what it delivered.
 */
#pragma once

// The fixture of the cable importers' whole downloads: a logbook store, a pseudo-terminal chosen
// as the serial port, and simulated computers installed per family.

#include "THDownloadTestSupport.h"

#include "platform/THSettings.h"
#include "simulators/device/SimulatedDevice.h"

#include <QByteArray>

namespace THDownloadTest {

class CableImporterTest : public DownloadStoreTest {
public:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        ASSERT_TRUE(m_terminal.isValid());
        THSettings::shared().setValue(QStringLiteral("serialPort"), m_terminal.path());
    }

    template <typename Importer>
    std::unique_ptr<RecordingHost> download(const QString &type, const QString &brand, const QString &model)
    {
        auto host = std::make_unique<RecordingHost>(m_context.get());
        auto importer = std::make_shared<Importer>();
        importer->setPsc(m_coordinator);
        importer->setDeviceType(type);
        importer->setSelectedManufacturer(brand);
        importer->setModel(model);
        importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev")));
        // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void.
        EXPECT_TRUE(runToEnd(importer, *host));
        EXPECT_EQ(host->endCount, 1) << host->calls.join(QLatin1Char('\n')).toStdString();
        return host;
    }

    std::shared_ptr<thdc::simulation> install(thdc::family_t family, unsigned int model, unsigned int serial,
                                              const std::vector<QByteArray> &dives,
                                              std::vector<unsigned char> handshake = {})
    {
        thdc::simulation_config config;
        config.devinfo = {model, 1, serial};
        config.handshake = std::move(handshake);
        int n = 0;
        // Each dive also gets a one-byte number from 1 up, distinct for up to 255 dives.
        for (const QByteArray &dive : dives)
            config.dives.push_back(
                {std::vector<unsigned char>(dive.cbegin(), dive.cend()), {static_cast<unsigned char>(++n)}});
        auto simulation = std::make_shared<thdc::simulation>(config);
        thdc::simulation_install(family, simulation);
        return simulation;
    }

    PseudoTerminal m_terminal;
};

}
