#pragma once

#include "parsers/THDecodedDive.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The text export of Oceanic's desktop logbook: for every dive a block of "name: value" header
// lines followed by a profile table. Pure text work; the importer stores what it answers.
namespace THOceanicText {

// The dives' blocks of a file, read one at a time as a stream, so that memory follows one dive,
// not the file. Lines are split at "\n" and trimmed of line breaks; a block starts with the header
// lines before a profile and ends at an empty line, a single blank or the line of 61 hyphens
// after the profile. A profile still open at the end of the file is a block too. Of the lines
// before a profile, only the last maxHeaderLines belong to its block (the text before them is no
// dive's header), and a line is kept to its first maxLineBytes bytes: neither text without a
// profile nor a line without an end holds the file in memory. A profile of more than
// maxBlockLines lines or maxBlockBytes bytes (counted from its start line, whatever header lines
// were kept before it) is more than a dive holds: its block is passed over (counted in
// oversizedBlocks) and the reading goes on with the next one.
class BlockReader {
public:
    static constexpr qsizetype maxHeaderLines = 1000;
    static constexpr qsizetype maxLineBytes = 64 * 1024;
    // A day-long dive sampled every second has 86,400 rows of some 60 bytes.
    static constexpr qsizetype maxBlockLines = 100'000;
    static constexpr qsizetype maxBlockBytes = 16 * 1024 * 1024;

    // Reads from the device (open for reading) no more than maxBytes (no bound: -1).
    explicit BlockReader(QIODevice &device, qint64 maxBytes = -1);
    // The next block; false at the end of the file, when a read of the device failed
    // (readFailed: the block being read is not given, it may be cut), or when the work this
    // reading is part of was asked to stop (THWorker::stopRequested), which is looked at for
    // each block and every few thousand lines.
    bool next(QStringList &block);

    bool readFailed() const { return m_failed; }
    // The device's reason for the failed read.
    const QString &readFailure() const { return m_failure; }
    // The blocks passed over for being larger than a dive.
    qsizetype oversizedBlocks() const { return m_oversized; }

private:
    bool nextLine(QString &line);

    QIODevice &m_device;
    qint64 m_left;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    bool m_atEnd = false;
    bool m_failed = false;
    QString m_failure;
    qint64 m_lines = 0;
    qsizetype m_oversized = 0;
};

// The blocks of a BlockReader as a range, for a for loop.
class Blocks {
public:
    class Iterator {
    public:
        explicit Iterator(BlockReader *reader) : m_reader(reader) { ++*this; }
        Iterator() = default;
        const QStringList &operator*() const { return m_block; }
        Iterator &operator++()
        {
            if (m_reader && !m_reader->next(m_block))
                m_reader = nullptr;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return m_reader != other.m_reader; }

    private:
        BlockReader *m_reader = nullptr;
        QStringList m_block;
    };
    // The bytes of a file held in memory, read through a buffer of their own.
    explicit Blocks(QByteArray bytes);
    // The device, read as a stream.
    Blocks(QIODevice &device, qint64 maxBytes);
    Blocks(Blocks &&) = default;
    ~Blocks();
    Iterator begin() { return Iterator(m_reader.get()); }
    Iterator end() { return Iterator(); }
    // How the reading went (a failed read, blocks passed over).
    const BlockReader &reader() const { return *m_reader; }

private:
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<BlockReader> m_reader;
};

// The blocks of a file's bytes, in order.
Blocks blocksOfFile(QByteArray bytes);
// The blocks of a file open for reading, no more than maxBytes of it, read as a stream.
Blocks blocksOfFile(QIODevice &file, qint64 maxBytes = -1);

// "h:m:s" as seconds; 0 for a text that is not exactly three ":"-parts.
int secondsFromString(const QString &text);

// What carries from one block to the next: the computer's model and serial.
struct Carry {
    QString model;
    QString serial;
};

struct Dive {
    THDecodedDive dive; // failed when the block names no usable date and time
    QString brand; // "Oceanic", "Aeris" or "Sherwood"
    QString model;
    QString serial;
    std::optional<int> diveNumber; // none when the block names no number
};

// One block as a dive: the computer "<brand> <model>", the identifier "ot-<y><m><d><h><min>--<serial>",
// samples, temperatures and, unless a row is too short, one tank row on the cylinder named.
Dive decodeBlock(const QStringList &lines, Carry &carry);

}
