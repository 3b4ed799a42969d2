#pragma once

#include "foreign/fit/THFitDive.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Turns one FIT activity file into one THFitDive (no store): decodes it with THFitDecoder into a
// DiveListener and checks that the activity is a dive. One reader per file, on one thread.
class THFitReader {
public:
    // True when the file was decoded as a dive (then dive() holds it).
    bool readFile(const QString &path);
    // 0 when the file was decoded as a dive, -1 otherwise (logged: a file that cannot be opened,
    // is refused by the decoder, or is not a dive).
    int decodeFile(const QString &path);
    // The same for the file's bytes.
    int decodeData(const QByteArray &bytes);

    const std::optional<THFitDive> &dive() const { return m_dive; }
    void setDive(const std::optional<THFitDive> &dive) { m_dive = dive; }
    // Why the last file was not read as a dive, for the diver (empty after a dive).
    const QString &error() const { return m_error; }

private:
    std::optional<THFitDive> m_dive;
    QString m_error;
};
