// The stream of the Mares families that read their memory a packet per command: bytes that wait
// before a command is written, or an echo that is not the command, belong to an earlier command,
// and fail the rest of the transfer.

#include "platform/dc/THDcCommandStream.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// A line whose computer's bytes are queued by the test, at once or as the program writes its next
// command; what the program writes is kept.
class ScriptedLine : public thdc::THDcLine {
public:
    std::deque<unsigned char> incoming;
    std::deque<Bytes> replies;
    Bytes written;

    void arrive(const Bytes &bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
    int read(void *data, size_t size, size_t *actual, int) override
    {
        auto *out = static_cast<unsigned char *>(data);
        size_t got = 0;
        for (; got < size && !incoming.empty(); ++got) {
            out[got] = incoming.front();
            incoming.pop_front();
        }
        *actual = got;
        return got == size ? thdc::STATUS_SUCCESS : thdc::STATUS_TIMEOUT;
    }
    int write(const void *data, size_t size, size_t *actual) override
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        written.insert(written.end(), bytes, bytes + size);
        if (!replies.empty()) {
            arrive(replies.front());
            replies.pop_front();
        }
        *actual = size;
        return thdc::STATUS_SUCCESS;
    }
    int available(size_t *count) override
    {
        *count = incoming.size();
        return thdc::STATUS_SUCCESS;
    }
    int purge(int) override
    {
        incoming.clear();
        replies.clear();
        return thdc::STATUS_SUCCESS;
    }
    int timeout() const override { return 1000; }
    thdc::context_t *logContext() const override { return nullptr; }
};

const Bytes kFirst = text("<5100002088>"); // 32 bytes at 0
const Bytes kSecond = text("<512000208A>"); // 32 bytes at 0x20
const Bytes kAnswer = text("<0102>"); // a short answer, enough for the stream

struct Exchange {
    int write = thdc::STATUS_SUCCESS;
    int echo = thdc::STATUS_SUCCESS;
    int answer = thdc::STATUS_SUCCESS;
};

// Writes the command, then reads the echo (when the family echoes) and the answer.
Exchange exchange(thdc::THDcCommandStream &stream, ScriptedLine &line, const Bytes &command, bool echoes)
{
    Exchange result;
    size_t actual = 0;
    result.write = stream.write(line, command.data(), command.size(), &actual);
    unsigned char buffer[64] = {};
    if (echoes)
        result.echo = stream.read(line, buffer, command.size(), &actual);
    result.answer = stream.read(line, buffer, kAnswer.size(), &actual);
    return result;
}

}

TEST(MaresStreamTest, AnAnswerOfAnEarlierCommandFailsTheRestOfTheTransfer)
{
    const struct {
        const char *what;
        bool echoes;
        Bytes before; // on the line before the second command is written
        Bytes after; // the echo that comes once it is written (the answer follows a whole one)
        bool refused; // the second exchange fails, and the transfer with it
    } cases[] = {
        {"the echo and the answer of the command", true, {}, kSecond, false},
        {"an earlier answer waiting", true, kAnswer, kSecond, true},
        {"the echo of the earlier command", true, {}, kFirst, true},
        {"a part of an echo that is not the command", true, {}, text("<510000"), true},
        {"an answer alone, on a line without echoes", false, {}, {}, false},
        {"an earlier answer waiting, on a line without echoes", false, kAnswer, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLine line;
        thdc::THDcCommandStream stream(c.echoes);
        stream.begin();
        auto reply = [&](const Bytes &echo) {
            Bytes bytes = c.echoes ? echo : Bytes{};
            bytes.insert(bytes.end(), kAnswer.begin(), kAnswer.end());
            return bytes;
        };
        line.replies.push_back(reply(kFirst));
        const Exchange first = exchange(stream, line, kFirst, c.echoes);
        EXPECT_EQ(first.write, thdc::STATUS_SUCCESS);
        EXPECT_EQ(first.echo, thdc::STATUS_SUCCESS);
        EXPECT_EQ(first.answer, thdc::STATUS_SUCCESS);

        line.arrive(c.before);
        line.replies.push_back(c.echoes ? c.after : kAnswer);
        if (c.after.size() == kSecond.size())
            line.replies.back().insert(line.replies.back().end(), kAnswer.begin(), kAnswer.end());
        const size_t writtenBefore = line.written.size();
        const Exchange second = exchange(stream, line, kSecond, c.echoes);
        if (!c.refused) {
            EXPECT_EQ(second.write, thdc::STATUS_SUCCESS);
            EXPECT_EQ(second.echo, thdc::STATUS_SUCCESS);
            EXPECT_EQ(second.answer, thdc::STATUS_SUCCESS);
            EXPECT_EQ(Bytes(line.written.begin() + long(writtenBefore), line.written.end()), kSecond);
            continue;
        }
        EXPECT_TRUE(second.write == thdc::STATUS_PROTOCOL || second.echo == thdc::STATUS_PROTOCOL);
        EXPECT_EQ(second.answer, thdc::STATUS_PROTOCOL);
        if (second.write != thdc::STATUS_SUCCESS) {
            EXPECT_EQ(line.written.size(), writtenBefore) << "the command went out after an earlier answer";
        }
        // The protocol asks again after a purge: the transfer stays failed.
        line.purge(thdc::DIRECTION_INPUT);
        line.replies.push_back(reply(kSecond));
        const Exchange again = exchange(stream, line, kSecond, c.echoes);
        EXPECT_EQ(again.write, thdc::STATUS_PROTOCOL);
        EXPECT_EQ(again.answer, thdc::STATUS_PROTOCOL);

        // A new transfer starts clean.
        stream.begin();
        line.purge(thdc::DIRECTION_INPUT);
        line.replies.push_back(reply(kFirst));
        const Exchange fresh = exchange(stream, line, kFirst, c.echoes);
        EXPECT_EQ(fresh.write, thdc::STATUS_SUCCESS);
        EXPECT_EQ(fresh.answer, thdc::STATUS_SUCCESS);
    }
}
