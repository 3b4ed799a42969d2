// The stream of the families that read their memory a packet per command: once a command was
// asked again, bytes that wait before a command is written, or an echo that is not the command,
// belong to an earlier command and fail the rest of the transfer; before that they are line
// noise, and the transfer goes on.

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

Bytes joined(Bytes first, const Bytes &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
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
    // Throws away what came; what the computer answers to the next commands still comes.
    int purge(int) override
    {
        incoming.clear();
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
    // How the first command went before the second is written.
    enum class First {
        Answered, // answered whole
        AskedAgain, // no answer in time; the protocol cleared the line and asked again, answered
        AskedAgainUncleared, // a byte that was no answer; asked again at once (the VT Pro's way)
    };
    const struct {
        const char *what;
        bool echoes;
        First first;
        Bytes before; // on the line before the second command is written
        Bytes after; // the echo that comes once it is written (the answer follows a whole one)
        bool refused; // the second exchange fails, and the transfer with it
    } cases[] = {
        {"the echo and the answer of the command", true, First::Answered, {}, kSecond, false},
        {"the echo and the answer after a repeat", true, First::AskedAgain, {}, kSecond, false},
        {"an answer alone, on a line without echoes", false, First::AskedAgain, {}, {}, false},
        // A command was asked again: the computer can still answer the first asking.
        {"an earlier answer waiting", true, First::AskedAgain, kAnswer, kSecond, true},
        {"the echo of the earlier command", true, First::AskedAgain, {}, kFirst, true},
        {"a part of an echo that is not the command", true, First::AskedAgain, {}, text("<510000"), true},
        {"an earlier answer waiting, on a line without echoes", false, First::AskedAgain, kAnswer, {}, true},
        {"an earlier answer waiting after a repeat without clearing",
         false,
         First::AskedAgainUncleared,
         kAnswer,
         {},
         true},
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
        if (c.first == First::AskedAgain) {
            // Nothing comes in time: the protocol clears the line and asks again.
            const Exchange unanswered = exchange(stream, line, kFirst, c.echoes);
            EXPECT_EQ(c.echoes ? unanswered.echo : unanswered.answer, thdc::STATUS_TIMEOUT);
            stream.purge(line, thdc::DIRECTION_INPUT);
        } else if (c.first == First::AskedAgainUncleared) {
            // A byte that is no answer comes, and the protocol asks again at once.
            line.replies.push_back({0x00});
            size_t actual = 0;
            unsigned char byte = 0;
            EXPECT_EQ(stream.write(line, kFirst.data(), kFirst.size(), &actual), thdc::STATUS_SUCCESS);
            EXPECT_EQ(stream.read(line, &byte, 1, &actual), thdc::STATUS_SUCCESS);
        }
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
        line.replies.clear();
        line.replies.push_back(reply(kSecond));
        const Exchange again = exchange(stream, line, kSecond, c.echoes);
        EXPECT_EQ(again.write, thdc::STATUS_PROTOCOL);
        EXPECT_EQ(again.answer, thdc::STATUS_PROTOCOL);

        // A new transfer starts clean.
        stream.begin();
        line.purge(thdc::DIRECTION_INPUT);
        line.replies.clear();
        line.replies.push_back(reply(kFirst));
        const Exchange fresh = exchange(stream, line, kFirst, c.echoes);
        EXPECT_EQ(fresh.write, thdc::STATUS_SUCCESS);
        EXPECT_EQ(fresh.answer, thdc::STATUS_SUCCESS);
    }
}

// Until a command was asked again no answer can come late: a byte of line noise waiting before a
// command is thrown away and the exchange goes on, and an echo that is not the command goes to the
// protocol as it came (whose own checks of the answer then ask again); the transfer goes on.
TEST(MaresStreamTest, LineNoiseBeforeAnyRepeatIsThrownAwayOrLeftToTheProtocol)
{
    const struct {
        const char *what;
        bool echoes;
        Bytes before; // waiting before the second command is written
        Bytes echo; // the echo of the second command as it comes
        bool echoSeen; // the echo the protocol reads is the command
    } cases[] = {
        {"a byte waiting before a command", true, {0x00}, kSecond, true},
        {"an answer's worth of noise waiting", true, kAnswer, kSecond, true},
        {"a byte waiting, on a line without echoes", false, {0xFF}, {}, true},
        {"a byte before the echo", true, {}, joined({0x00}, kSecond), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLine line;
        thdc::THDcCommandStream stream(c.echoes);
        stream.begin();
        Bytes firstReply = c.echoes ? kFirst : Bytes{};
        firstReply.insert(firstReply.end(), kAnswer.begin(), kAnswer.end());
        line.replies.push_back(firstReply);
        const Exchange first = exchange(stream, line, kFirst, c.echoes);
        EXPECT_EQ(first.answer, thdc::STATUS_SUCCESS);

        line.arrive(c.before);
        Bytes secondReply = c.echo;
        secondReply.insert(secondReply.end(), kAnswer.begin(), kAnswer.end());
        line.replies.push_back(secondReply);
        size_t actual = 0;
        EXPECT_EQ(stream.write(line, kSecond.data(), kSecond.size(), &actual), thdc::STATUS_SUCCESS);
        EXPECT_EQ(Bytes(line.written.end() - long(kSecond.size()), line.written.end()), kSecond);
        Bytes read(kSecond.size(), 0);
        if (c.echoes) {
            EXPECT_EQ(stream.read(line, read.data(), read.size(), &actual), thdc::STATUS_SUCCESS);
            EXPECT_EQ(read == kSecond, c.echoSeen);
        }
        Bytes answer(kAnswer.size(), 0);
        EXPECT_EQ(stream.read(line, answer.data(), answer.size(), &actual), thdc::STATUS_SUCCESS);
        EXPECT_EQ(answer == kAnswer, c.echoSeen) << "the noise was thrown away before the command";

        // The transfer goes on.
        line.purge(thdc::DIRECTION_INPUT);
        line.replies.push_back(firstReply);
        const Exchange later = exchange(stream, line, kFirst, c.echoes);
        EXPECT_EQ(later.write, thdc::STATUS_SUCCESS);
        EXPECT_EQ(later.answer, thdc::STATUS_SUCCESS);
    }
}
