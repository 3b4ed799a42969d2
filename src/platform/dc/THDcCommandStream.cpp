#include "THDcCommandStream.h"
#include "THDcContext.h"

#include <algorithm>
#include <string>

namespace thdc {

namespace {

// The command as the log shows it: a command written in text ("<" hex digits and check sum ">")
// as text, any other in hex.
std::string printable(const std::vector<unsigned char> &bytes)
{
    const bool text =
        std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F; });
    std::string shown;
    for (unsigned char byte : bytes) {
        if (text) {
            shown += char(byte);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0F];
        }
    }
    return shown;
}

}

void THDcCommandStream::begin()
{
    THDcWalkStream::begin();
    m_command.clear();
    m_echoDue = false;
    m_cameShort = false;
    m_lateAnswers = false;
    m_failed = false;
}

int THDcCommandStream::fail(size_t *actual)
{
    if (actual)
        *actual = 0;
    m_failed = true;
    m_echoDue = false;
    return STATUS_PROTOCOL;
}

int THDcCommandStream::write(THDcLine &line, const void *data, size_t size, size_t *actual)
{
    if (m_failed)
        return fail(actual);
    const auto *bytes = static_cast<const unsigned char *>(data);
    const std::vector<unsigned char> command(bytes, bytes + (bytes ? size : 0));
    // The protocol asks again, or goes on while the last command's answer did not come whole:
    // the computer may still answer the earlier asking, from now on at any time.
    if (m_cameShort || (!m_command.empty() && command == m_command))
        m_lateAnswers = true;
    m_command = command;
    m_cameShort = false;
    size_t waiting = 0;
    if (line.available(&waiting) == STATUS_SUCCESS && waiting > 0) {
        if (m_lateAnswers) {
            THDC_LOG_ERROR(line.logContext(),
                           "%u bytes came before the command %s was written: they answer an earlier command, so "
                           "the answers no longer match their commands",
                           unsigned(waiting), printable(m_command).c_str());
            return fail(actual);
        }
        // No command waits for an answer: what came is noise, not an answer.
        THDC_LOG_WARNING(line.logContext(),
                         "%u bytes came before the command %s was written, with no command unanswered: they are "
                         "thrown away",
                         unsigned(waiting), printable(m_command).c_str());
        line.purge(DIRECTION_INPUT);
    }
    m_echoDue = m_echoes;
    return line.write(data, size, actual);
}

int THDcCommandStream::read(THDcLine &line, void *data, size_t size, size_t *actual)
{
    if (m_failed)
        return fail(actual);
    size_t got = 0;
    const int status = line.read(data, size, &got, line.timeout());
    if (actual)
        *actual = got;
    if (status != STATUS_SUCCESS || got < size)
        m_cameShort = true;
    if (!m_echoDue)
        return status;
    m_echoDue = false;
    const auto *bytes = static_cast<const unsigned char *>(data);
    const size_t compared = std::min(got, m_command.size());
    if (bytes && !std::equal(bytes, bytes + compared, m_command.begin())) {
        const std::vector<unsigned char> echo(bytes, bytes + compared);
        if (m_lateAnswers) {
            THDC_LOG_ERROR(line.logContext(),
                           "The echo %s is not the command %s: the line carries the answer of an earlier command",
                           printable(echo).c_str(), printable(m_command).c_str());
            return fail(actual);
        }
        // No earlier command can be answered: the protocol's own checks of what follows reject
        // the exchange, and it asks again.
        THDC_LOG_WARNING(line.logContext(), "The echo %s is not the command %s: noise on the line",
                         printable(echo).c_str(), printable(m_command).c_str());
    }
    return status;
}

}
