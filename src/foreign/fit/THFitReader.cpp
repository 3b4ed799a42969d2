/*
 * Turns the bytes of one FIT file into a dive, or into a reason for the diver why there is none. A
 * path is opened, checked for size and read whole, and then takes the same way as bytes handed in
 * directly: the decoder passes messages to a listener, whose collected dive is kept only when
 * decoding succeeded and the activity is a dive. Both ways in clear the dive and the error first,
 * so a failed call leaves no result of an earlier file behind.
 */
#include "THFitReader.h"

#include "foreign/fit/DiveListener.h"
#include "platform/THLocalization.h"
#include "platform/THInputFile.h"
#include "platform/THLog.h"
#include "platform/fit/THFitDecoder.h"

bool THFitReader::readFile(const QString &path)
{
    return decodeFile(path) != -1;
}

int THFitReader::decodeFile(const QString &path)
{
    m_dive.reset();
    m_error.clear();
    THInputFile::File file;
    if (THInputFile::openFile(file, path, &m_error) != THInputFile::Opened::Yes) {
        THLog(QStringLiteral("Error opening file %1: %2").arg(path, m_error));
        return -1;
    }
    // Checked before the read, so that an oversized file is not loaded into memory first; a file
    // of exactly the maximum size still passes.
    if (file.size() > THFit::THFitDecoder::kMaximumFileSize) {
        THLog(QStringLiteral("[FIT] %1 is refused: larger than %2 bytes")
                  .arg(path)
                  .arg(THFit::THFitDecoder::kMaximumFileSize));
        m_error = THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(THFit::THFitDecoder::kMaximumFileSize);
        return -1;
    }
    const QByteArray bytes = file.readToEnd(THFit::THFitDecoder::kMaximumFileSize);
    if (file.readFailed()) {
        THLog(QStringLiteral("[FIT] %1 could not be read: %2").arg(path, file.readFailure()));
        m_error = file.readFailure();
        return -1;
    }
    return decodeData(bytes);
}

int THFitReader::decodeData(const QByteArray &bytes)
{
    m_dive.reset();
    m_error.clear();
    DiveListener listener;
    // A record message takes some 30 bytes or more; most of a dive file is records.
    listener.reserve(size_t(bytes.size() / 32));
    const THFit::DecodeResult result = THFit::THFitDecoder::decode(
        bytes, [&listener](const THFit::THFitMessage &message) { listener.onMessage(message); });
    if (!result.ok) {
        THLog(QStringLiteral("[FIT] The file is refused: %1").arg(result.error));
        m_error = THLocalized(QStringLiteral("FitUnreadable")).arg(result.error);
        return -1;
    }
    // A well-formed file of some other sport decodes without error too, so the kind of activity
    // needs its own check.
    if (!listener.isDive()) {
        THLog(QStringLiteral("[FIT] Unsupported activity: %1=%2").arg(listener.sport()).arg(listener.sportName()));
        // The diver sees "name (number)", or the bare number when the file names no sport.
        const QString activity = listener.sportName().isEmpty()
                                     ? QString::number(listener.sport())
                                     : QStringLiteral("%1 (%2)").arg(listener.sportName()).arg(listener.sport());
        m_error = THLocalized(QStringLiteral("FitNoDive")).arg(activity);
        return -1;
    }
    m_dive = listener.dive();
    return 0;
}
