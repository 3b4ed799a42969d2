// Oceanic text exports that cannot be read: each is named with the reader's reason in one alert,
// and the exports that can be read are imported.

#include "THDownloadTestSupport.h"

#include "download/THImporter_Pelagic.h"
#include "download/THPelagicModels.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace THDownloadTest;

// One import run gets three paths: one with no file, one file a byte over the size limit, and one
// short readable export. The Pelagic importer runs to its end against a recording host, and the
// test then compares the host's calls and the dive count in the store. The readable file comes
// last, so the run must get past both refusals to reach it.
TEST_F(DownloadStoreTest, OceanicTextExportsThatCannotBeReadAreNamedWithTheirReasons)
{
    const QString good = m_dir.filePath(QStringLiteral("good.txt"));
    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
    const QString huge = m_dir.filePath(QStringLiteral("huge.txt"));
    {
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PDC Model: ATMOS 2\nPDC Serial #: 123456\nDive Date: 25/12/2015\nDive Time: 10:30\n"
                   "Max. Depth: 18.5\nElapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n"
                   "00:00:15;5,0;0;0;0;0;0;0;0;15;190\n00:00:30;10,0;0;0;0;0;0;0;0;14;180\n");
    }
    // One byte more than an export may hold, without its bytes on the disk.
    constexpr qint64 kLimit = qint64(256) << 20;
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The limit is 256 * 1048576 = 268435456 bytes, so this file claims 268435457.
        ASSERT_TRUE(file.resize(kLimit + 1));
    }
    QFile absent(missing);
    // The failed open fills in errorString(), which the expected alert quotes below; without it
    // there would be no system reason to compare.
    ASSERT_FALSE(absent.open(QIODevice::ReadOnly));

    auto importer = std::make_shared<THImporter_Pelagic>();
    importer->setPsc(m_coordinator);
    importer->setDeviceType(THPelagic::kOceanicTextType);
    importer->setFilenames({missing, huge, good});
    RecordingHost host(m_context.get());
    ASSERT_TRUE(runToEnd(importer, host));
    EXPECT_EQ(host.ends(), QStringList{QStringLiteral("complete:1")});
    const QString refused = THLocalized(QStringLiteral("FileRefusedBecause"));
    // The whole list is compared, so a second alert would fail, as would refusals in another order
    // than the file names were given.
    EXPECT_EQ(host.callsOf(QStringLiteral("showError")),
              QStringList{THLocalized(QStringLiteral("ForeignFilesRefused"))
                              .arg(refused.arg(QStringLiteral("missing.txt"), absent.errorString()) + QLatin1Char('\n')
                                   + refused.arg(QStringLiteral("huge.txt"),
                                                 THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(kLimit)))});
    EXPECT_EQ(countOf(THDive::entityName()), 1);
}
