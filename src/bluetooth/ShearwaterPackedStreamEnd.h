#pragma once

#include <QByteArray>
#include <cstdint>

// Watches a Shearwater log in its packed form as it arrives and tells when its end code has
// come: the stream is a run of 9-bit codes, most significant bit first, and the code 0 ends it
// (the codes THParserShearwater::decompressRunLengthEncodedData reads). A packed upload is
// complete exactly then; a zero byte at the end of a block says nothing, as codes cross bytes.
class ShearwaterPackedStreamEnd {
public:
    // Takes the next bytes of the stream; true once the end code has been read (bytes after it
    // are not looked at).
    bool feed(const QByteArray &bytes);
    bool ended() const { return m_ended; }
    void reset() { *this = ShearwaterPackedStreamEnd(); }

private:
    std::uint32_t m_bits = 0; // bits not yet read, in the low m_count bits
    int m_count = 0;
    bool m_ended = false;
};
