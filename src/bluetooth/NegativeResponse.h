#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

// A negative reply: 0x7F, the service identifier of the request it answers, the response code.
// Exactly 3 bytes. The host sends one for a transfer block it refuses.
class NegativeResponse {
public:
    static constexpr std::uint8_t serviceId = 0x7F;
    // Response codes the host sends.
    static constexpr int requestSequenceError = 0x24;
    static constexpr int transferDataSuspended = 0x71;
    static constexpr int wrongBlockSequenceCounter = 0x73;

    NegativeResponse(int requestServiceId, int responseCode)
        : m_requestServiceId(requestServiceId), m_responseCode(responseCode)
    {
    }

    int requestServiceId() const { return m_requestServiceId; }
    int responseCode() const { return m_responseCode; }

    QByteArray dataGram() const;
    // Exactly 3 bytes starting with 0x7F. Logs the input ("length: %ld, data %@") whether or not
    // it parses.
    static std::optional<NegativeResponse> parse(const QByteArray &bytes);

private:
    int m_requestServiceId;
    int m_responseCode;
};
