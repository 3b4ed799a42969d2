#pragma once

#include <QByteArray>
#include <optional>

// One DiveCAN link frame: source and target address, a length byte (data bytes + 1), the message
// type and the data. Every diagnostic-service message travels as the data of one frame of type
// 0. Immutable value.
class DiveCANLinkMessage {
public:
    // The length byte counts the type byte, so a frame carries at most 254 data bytes.
    static constexpr qsizetype maxDataLength = 254;
    // The address this program always sends from.
    static constexpr int hostAddress = 0xFF;
    // The only message type the transports accept: a diagnostic-service message.
    static constexpr int typeDiagnostic = 0;

    DiveCANLinkMessage(int sourceAddress, int targetAddress, int messageType, QByteArray data);

    int sourceAddress() const { return m_sourceAddress; }
    int targetAddress() const { return m_targetAddress; }
    int messageType() const { return m_messageType; }
    const QByteArray &data() const { return m_data; }

    // True when the data fits one frame.
    bool fitsFrame() const { return m_data.size() <= maxDataLength; }

    // Source, target, data length + 1, type (each as its low byte), then the data. Empty when
    // the data does not fit a frame: such a frame is never built.
    QByteArray dataGram() const;

    // A frame of at least 4 bytes whose length byte is not 0 and announces no more bytes than
    // follow the first three; bytes beyond the declared length are ignored.
    static std::optional<DiveCANLinkMessage> parse(const QByteArray &bytes);

private:
    int m_sourceAddress;
    int m_targetAddress;
    int m_messageType;
    QByteArray m_data;
};
