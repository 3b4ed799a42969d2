#include "THRTFReader.h"

#include <QStringDecoder>
#include <algorithm>
#include <vector>

namespace {

// Destinations whose contents are not part of the text.
bool isSkippedDestination(const QByteArray &word)
{
    static const char *const names[] = {"fonttbl", "colortbl", "stylesheet", "info",   "pict",
                                        "header",  "footer",   "listtable",  "object", "themedata"};
    for (const char *name : names)
        if (word == name)
            return true;
    return false;
}

class Reader {
public:
    // Reads from just after the document's opening brace.
    explicit Reader(const QByteArray &data) : m_data(data), m_pos(1) {}

    QString run()
    {
        m_groups.push_back(Group{});
        while (m_pos < m_data.size() && m_text.size() < THRTFReader::kMaxCharacters) {
            const char c = m_data[m_pos];
            if (c == '{') {
                ++m_pos;
                if (int(m_groups.size()) >= THRTFReader::kMaxDepth)
                    break;
                m_groups.push_back(m_groups.back());
            } else if (c == '}') {
                ++m_pos;
                flushBytes();
                if (m_groups.size() <= 1)
                    break; // the document's own group closed (or one too many)
                m_groups.pop_back();
            } else if (c == '\\') {
                ++m_pos;
                if (!controlWord())
                    break;
            } else if (c == '\r' || c == '\n') {
                ++m_pos;
            } else {
                ++m_pos;
                if (m_skip > 0)
                    --m_skip;
                else
                    addByte(c);
            }
        }
        flushBytes();
        if (m_text.size() > THRTFReader::kMaxCharacters)
            m_text.truncate(THRTFReader::kMaxCharacters);
        if (m_text.isNull())
            m_text = QLatin1String(""); // an empty document is an empty text, not none
        return m_text;
    }

private:
    struct Group {
        bool skipped = false;
        int unicodeSkip = 1; // \ucN: fallback characters after each \uN
    };

    bool skipping() const { return m_groups.back().skipped; }

    void addByte(char c)
    {
        if (!skipping())
            m_bytes.append(c);
    }

    void addText(const QString &text)
    {
        flushBytes();
        if (!skipping())
            m_text += text;
    }

    void flushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        if (!m_decoder.isValid())
            m_decoder = QStringDecoder(codePageName().constData(), QStringDecoder::Flag::Stateless);
        if (!m_decoder.isValid())
            m_decoder = QStringDecoder(QStringDecoder::Latin1);
        m_text += m_decoder.decode(m_bytes);
        m_bytes.clear();
    }

    QByteArray codePageName() const
    {
        if (m_codePage == 10000)
            return "macintosh";
        if (m_codePage == 65001)
            return "UTF-8";
        if (m_codePage == 437 || m_codePage == 850)
            return "IBM" + QByteArray::number(m_codePage);
        if (m_codePage == 932)
            return "Shift_JIS";
        return "windows-" + QByteArray::number(m_codePage);
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // After a backslash. False on malformed input (the text so far stands).
    bool controlWord()
    {
        if (m_pos >= m_data.size())
            return false;
        const char c = m_data[m_pos];
        if (c == '{' || c == '}' || c == '\\') {
            ++m_pos;
            if (m_skip > 0)
                --m_skip;
            else
                addByte(c);
            return true;
        }
        if (c == '\'') {
            if (m_pos + 2 >= m_data.size())
                return false;
            const int hi = hexValue(m_data[m_pos + 1]), lo = hexValue(m_data[m_pos + 2]);
            if (hi < 0 || lo < 0)
                return false;
            m_pos += 3;
            if (m_skip > 0)
                --m_skip;
            else
                addByte(char(hi * 16 + lo));
            return true;
        }
        if (c == '*') {
            ++m_pos;
            m_groups.back().skipped = true;
            return true;
        }
        if (c == '\r' || c == '\n') { // a backslash before a line break is a paragraph
            ++m_pos;
            addText(QStringLiteral("\n"));
            return true;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            ++m_pos; // other control symbols (\~ \- \_ ...) carry no text of ours
            if (c == '~')
                addText(QStringLiteral("\u00A0"));
            return true;
        }
        QByteArray word;
        while (m_pos < m_data.size() && word.size() < 32
               && ((m_data[m_pos] >= 'a' && m_data[m_pos] <= 'z') || (m_data[m_pos] >= 'A' && m_data[m_pos] <= 'Z')))
            word.append(m_data[m_pos++]);
        bool hasNumber = false;
        qint64 number = 0;
        bool negative = false;
        if (m_pos < m_data.size() && m_data[m_pos] == '-') {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < m_data.size() && m_data[m_pos] >= '0' && m_data[m_pos] <= '9') {
            if (++digits <= 10)
                number = number * 10 + (m_data[m_pos] - '0');
            hasNumber = true;
            ++m_pos;
        }
        if (negative)
            number = -number;
        if (m_pos < m_data.size() && m_data[m_pos] == ' ')
            ++m_pos; // the delimiter belongs to the word
        apply(word, hasNumber, number);
        return true;
    }

    void apply(const QByteArray &word, bool hasNumber, qint64 number)
    {
        if (word == "par" || word == "line") {
            addText(QStringLiteral("\n"));
        } else if (word == "tab") {
            addText(QStringLiteral("\t"));
        } else if (word == "ansicpg" && hasNumber) {
            flushBytes();
            m_codePage = int(number);
            m_decoder = QStringDecoder();
        } else if (word == "uc" && hasNumber) {
            m_groups.back().unicodeSkip = int(std::clamp<qint64>(number, 0, 16));
        } else if (word == "u" && hasNumber) {
            // Signed 16-bit in the writer's form: negative numbers stand for 32768 and up.
            const char16_t unit = char16_t(number < 0 ? number + 65536 : number);
            addText(QString(QChar(unit)));
            m_skip = m_groups.back().unicodeSkip;
        } else if (isSkippedDestination(word)) {
            m_groups.back().skipped = true;
        }
    }

    const QByteArray &m_data;
    qsizetype m_pos;
    std::vector<Group> m_groups;
    QString m_text;
    QByteArray m_bytes; // code-page bytes not decoded yet
    int m_codePage = 1252;
    QStringDecoder m_decoder;
    int m_skip = 0; // fallback characters of the last \uN still to skip
};

}

QString THRTFReader::plainText(const QByteArray &data)
{
    if (!data.startsWith("{\\rtf"))
        return QString::fromUtf8(data);
    Reader reader(data);
    return reader.run();
}
