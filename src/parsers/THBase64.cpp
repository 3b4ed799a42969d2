#include "THBase64.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::array<std::int8_t, 256> makeAlphabet()
{
    std::array<std::int8_t, 256> values{};
    for (auto &v : values)
        v = kNotInAlphabet;
    std::int8_t next = 0;
    for (char c = 'A'; c <= 'Z'; ++c)
        values[std::uint8_t(c)] = next++;
    for (char c = 'a'; c <= 'z'; ++c)
        values[std::uint8_t(c)] = next++;
    for (char c = '0'; c <= '9'; ++c)
        values[std::uint8_t(c)] = next++;
    values[std::uint8_t('+')] = next++;
    values[std::uint8_t('/')] = next++;
    return values;
}

constexpr std::array<std::int8_t, 256> kAlphabet = makeAlphabet();

}

QByteArray THBase64::base64Decoded(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);

    std::uint32_t group = 0; // the pending letters, six bits each
    int pending = 0;
    for (const char c : text) {
        if (c == '=') {
            // The padding flushes what the pending letters hold in whole bytes.
            if (pending == 2) {
                out.append(char(group >> 4));
            } else if (pending == 3) {
                out.append(char(group >> 10));
                out.append(char((group >> 2) & 0xFF));
            }
            pending = 0;
            break;
        }
        const std::int8_t value = kAlphabet[std::uint8_t(c)];
        if (value == kNotInAlphabet)
            continue;
        group = (group << 6) | std::uint32_t(value);
        if (++pending == 4) {
            out.append(char((group >> 16) & 0xFF));
            out.append(char((group >> 8) & 0xFF));
            out.append(char(group & 0xFF));
            group = 0;
            pending = 0;
        }
    }
    out.squeeze();
    return out;
}
