// What a diver is told about a serial port refused for lack of access, by the port's rights: the
// owning group only when it may read and write the port, else who may use it and the udev rule.

#include "platform/THLocalization.h"
#include "platform/dc/THDcIostream.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(DcSerialAdviceTest, TheAdviceFollowsThePortsRights)
{
    QTemporaryDir dir;
    const QString port = dir.filePath(QStringLiteral("ttyUSB0"));
    {
        QFile file(port);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray path = QFile::encodeName(port);
    struct stat rights {};
    ASSERT_EQ(::stat(path.constData(), &rights), 0);
    const struct group *group = getgrgid(rights.st_gid);
    const struct passwd *user = getpwuid(rights.st_uid);
    ASSERT_TRUE(group && user);
    const QString groupName = QString::fromUtf8(group->gr_name), userName = QString::fromUtf8(user->pw_name);
    const QString joinGroup = THLocalized(QStringLiteral("SerialPortNoAccess")).arg(port, groupName);
    const QString onlyUser = THLocalized(QStringLiteral("SerialPortNoAccessOwner")).arg(port, userName);
    const QString onlyRoot = THLocalized(QStringLiteral("SerialPortNoAccessOwner")).arg(port, QStringLiteral("root"));
    const QString rule = THLocalized(QStringLiteral("SerialPortNoAccessRule")).arg(port);

    struct Case {
        mode_t mode;
        QString advice;
    };
    for (const Case &c : {Case{0660, joinGroup}, Case{0664, joinGroup}, Case{0600, onlyUser}, Case{0620, onlyUser},
                          Case{0640, onlyUser}, Case{0460, joinGroup}, Case{0000, onlyRoot}, Case{0606, rule}}) {
        SCOPED_TRACE(std::to_string(c.mode));
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        EXPECT_EQ(QString::fromStdString(thdc::serial_refusal(EACCES, path.constData())), c.advice);
        EXPECT_EQ(QString::fromStdString(thdc::serial_refusal(EPERM, path.constData())), c.advice);
    }
    ::chmod(path.constData(), 0600);
    // A port that is not there says nothing of owners.
    const QByteArray gone = path + "-gone";
    EXPECT_EQ(QString::fromStdString(thdc::serial_refusal(EACCES, gone.constData())),
              THLocalized(QStringLiteral("SerialPortNoAccessRule")).arg(QString::fromUtf8(gone)));
    EXPECT_EQ(QString::fromStdString(thdc::serial_refusal(EBUSY, path.constData())),
              THLocalized(QStringLiteral("SerialPortBusy")).arg(port));
    EXPECT_TRUE(thdc::serial_refusal(EIO, path.constData()).empty());
}

}
