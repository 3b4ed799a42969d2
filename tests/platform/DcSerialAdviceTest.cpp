// What a diver is told about a serial port refused for lack of access, by the port's rights: the
// owning group only when it may read and write the port and is a group serial ports are given
// to, else who may use it and the udev rule.

#include "platform/THLocalization.h"
#include "platform/dc/THDcIostream.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(DcSerialAdviceTest, TheAdviceFollowsThePortsRights)
{
    const QString port = QStringLiteral("/dev/ttyUSB0");
    auto advice = [&port](unsigned int mode, const char *owner, const char *group) {
        return QString::fromStdString(thdc::serial_access_advice(port.toStdString(), mode, owner, group));
    };
    auto joinGroup = [&port](const char *group) {
        return THLocalized(QStringLiteral("SerialPortNoAccess")).arg(port, QString::fromLatin1(group));
    };
    auto onlyOwner = [&port](const char *owner) {
        return THLocalized(QStringLiteral("SerialPortNoAccessOwner")).arg(port, QString::fromLatin1(owner));
    };
    const QString rule = THLocalized(QStringLiteral("SerialPortNoAccessRule")).arg(port);

    struct Case {
        unsigned int mode;
        const char *owner;
        const char *group;
        QString advice;
    };
    const Case cases[] = {
        {0660, "root", "dialout", joinGroup("dialout")},
        {0664, "root", "uucp", joinGroup("uucp")},
        {0460, "root", "dialout", joinGroup("dialout")},
        // Root's group, or any group that is not one serial ports are given to, is never advised.
        {0660, "root", "root", onlyOwner("root")},
        {0660, "diver", "wheel", onlyOwner("diver")},
        {0620, "root", "tty", onlyOwner("root")},
        {0600, "diver", "dialout", onlyOwner("diver")},
        {0640, "diver", "dialout", onlyOwner("diver")},
        {0000, "diver", "dialout", onlyOwner("root")},
        {0606, "root", "root", rule},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2:%3").arg(c.mode, 4, 8, QLatin1Char('0')).arg(c.owner, c.group).toStdString());
        EXPECT_EQ(advice(c.mode, c.owner, c.group), c.advice);
    }
}

// A refused port is looked at as it is: its rights and owner; one that is not there says nothing
// of owners; a busy port says so; other errors say nothing.
TEST(DcSerialAdviceTest, ARefusedPortIsAdvisedByItsOwnRights)
{
    QTemporaryDir dir;
    const QString port = dir.filePath(QStringLiteral("ttyUSB0"));
    {
        QFile file(port);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray path = QFile::encodeName(port);
    const struct passwd *user = getpwuid(::geteuid());
    ASSERT_TRUE(user);
    for (mode_t mode : {mode_t(0600), mode_t(0606)}) {
        SCOPED_TRACE(QString::number(mode, 8).toStdString());
        ASSERT_EQ(::chmod(path.constData(), mode), 0);
        const QString expected =
            mode == 0606
                ? THLocalized(QStringLiteral("SerialPortNoAccessRule")).arg(port)
                : THLocalized(QStringLiteral("SerialPortNoAccessOwner")).arg(port, QString::fromUtf8(user->pw_name));
        EXPECT_EQ(QString::fromStdString(thdc::serial_refusal(EACCES, path.constData())), expected);
        EXPECT_EQ(QString::fromStdString(thdc::serial_refusal(EPERM, path.constData())), expected);
    }
    ::chmod(path.constData(), 0600);
    const QByteArray gone = path + "-gone";
    EXPECT_EQ(QString::fromStdString(thdc::serial_refusal(EACCES, gone.constData())),
              THLocalized(QStringLiteral("SerialPortNoAccessRule")).arg(QString::fromUtf8(gone)));
    EXPECT_EQ(QString::fromStdString(thdc::serial_refusal(EBUSY, path.constData())),
              THLocalized(QStringLiteral("SerialPortBusy")).arg(port));
    EXPECT_TRUE(thdc::serial_refusal(EIO, path.constData()).empty());
}

}
