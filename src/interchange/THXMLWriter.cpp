/*
 * Writes indented XML as UTF-8 to a QIODevice through a memory buffer, in document order and
 * without building a tree. Text passes through filtered(), which drops characters XML forbids and
 * escapes the rest where asked; names and byte-view values go out exactly as given. A start tag
 * stays open until content, a child or its end arrives, so attributes must follow startElement()
 * directly. Write errors stick and surface through flush(), which the caller must run last,
 * because the destructor does not send what is still buffered.
 */
#include "THXMLWriter.h"

#include <QIODevice>
#include <cstring>

namespace {

constexpr qsizetype flushThreshold = 1 << 20;

bool allowedInXML(char32_t c)
{
    // Below the space character, only tab, line feed and carriage return are legal in XML 1.0.
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// The characters of text that XML can carry, as UTF-8, with the escaping applied.
QByteArray filtered(const QString &text, bool escape, bool attribute)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        // A valid pair becomes one code point: D83D DE00 gives U+1F600, written below as F0 9F 98
        // 80. An unpaired surrogate keeps its value and is dropped by the check that follows.
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p))
            c = QChar::surrogateToUcs4(char16_t(c), *p++);
        if (!allowedInXML(c))
            continue;
        // Each continue in this switch moves on to the next character, past the UTF-8 encoding; a
        // break lets the character through unchanged.
        if (escape) {
            switch (c) {
            case '&':
                out.append("&amp;");
                continue;
            case '<':
                out.append("&lt;");
                continue;
            // Escaped so that "]]>" cannot appear in character data, where XML forbids it.
            case '>':
                out.append("&gt;");
                continue;
            case '"':
                if (attribute) {
                    out.append("&quot;");
                    continue;
                }
                break;
            // A parser turns a literal carriage return into a line feed; the character reference
            // keeps it.
            case '\r':
                out.append("&#13;");
                continue;
            case '\n':
            // Attribute normalisation would turn these into spaces when read back, so there they
            // go out as references; in element text they can stand as they are.
            case '\t':
                if (attribute) {
                    out.append(c == '\n' ? "&#10;" : "&#9;");
                    continue;
                }
                break;
            default:
                break;
            }
        }
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xF0 | (c >> 18)));
            out.append(char(0x80 | ((c >> 12) & 0x3F)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}

THXMLWriter::THXMLWriter(QIODevice *device) : THXMLWriter(device, Style()) {}

THXMLWriter::THXMLWriter(QIODevice *device, const Style &style)
    : m_device(device), m_style(style), m_buffer(size_t(flushThreshold))
{
}

THXMLWriter::~THXMLWriter() = default;

QByteArray THXMLWriter::escaped(const QString &text, bool attribute)
{
    return filtered(text, true, attribute);
}

void THXMLWriter::append(QByteArrayView bytes)
{
    const size_t size = size_t(bytes.size());
    // The buffer goes out first, so bytes reach the device in order even when the new piece
    // bypasses it. With 1048570 of 1048576 bytes used, a piece of 10 triggers a flush and is then
    // copied to offset 0.
    if (m_used + size > m_buffer.size()) {
        flush();
        if (size > m_buffer.size()) {
            // A text larger than the buffer goes straight to the device.
            if (!m_error && (!m_device || m_device->write(bytes.data(), qint64(size)) != qint64(size)))
                m_error = true;
            m_produced += qint64(size);
            return;
        }
    }
    memcpy(m_buffer.data() + m_used, bytes.data(), size);
    m_used += size;
}

bool THXMLWriter::flush()
{
    // After a failed write, buffered bytes are discarded, so output never resumes after a gap and
    // append() still has room.
    if (m_error) {
        m_used = 0;
        return false;
    }
    if (m_used > 0) {
        if (!m_device || m_device->write(m_buffer.data(), qint64(m_used)) != qint64(m_used))
            m_error = true;
        m_produced += qint64(m_used);
        m_used = 0;
    }
    return !m_error;
}

QString THXMLWriter::errorString() const
{
    return m_device ? m_device->errorString() : QStringLiteral("No output");
}

void THXMLWriter::writeDeclaration()
{
    append(m_style.spaceBeforeDeclarationClose ? "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
                                               : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
}

void THXMLWriter::writeDoctype(const char *name, const QString &systemId)
{
    append("\n<!DOCTYPE ");
    append(name);
    append(" SYSTEM \"");
    append(filtered(systemId, true, true));
    append("\">");
}

void THXMLWriter::writeComment(const QString &text)
{
    closePendingStart();
    newLineAndIndent();
    QString safe = text;
    safe.replace(QStringLiteral("--"), QStringLiteral("- -"));
    if (safe.endsWith(QLatin1Char('-')))
        safe.append(QLatin1Char(' '));
    append("<!--");
    // Not escaped, since entity references are not recognised inside a comment.
    append(filtered(safe, false, false));
    append("-->");
    if (!m_open.empty())
        m_hasChildren = true;
}

void THXMLWriter::closePendingStart()
{
    if (m_startPending) {
        append(">");
        m_startPending = false;
    }
}

void THXMLWriter::newLineAndIndent()
{
    static const QByteArray spaces(256, ' ');
    append("\n");
    // Indentation stops growing at 256 spaces, the length of the shared string: with an indent of
    // 2, three open elements give 6 spaces and 130 give 256, not 260.
    const qsizetype depth = qMin<qsizetype>(qsizetype(m_open.size()) * m_style.indent, spaces.size());
    append(QByteArrayView(spaces.constData(), depth));
}

void THXMLWriter::beginTag(const char *name)
{
    // The parent's start tag must be closed before the line break, or the child would land inside
    // it.
    closePendingStart();
    if (!m_open.empty())
        m_hasChildren = true;
    newLineAndIndent();
    append("<");
    append(name);
}

void THXMLWriter::startElement(const char *name)
{
    beginTag(name);
    // Pushed only after the tag is written, so the tag is indented by its parents alone;
    // endElement() pops first and so lines up the end tag with it.
    m_open.emplace_back(name);
    m_startPending = true;
    m_hasChildren = false;
    m_inlineText = false;
}

void THXMLWriter::writeAttribute(const char *name, const QString &value)
{
    writeAttribute(name, QByteArrayView(filtered(value, true, true)));
}

void THXMLWriter::writeAttribute(const char *name, QByteArrayView asciiValue)
{
    // Once content has closed the start tag, or no element was started, the attribute is silently
    // ignored.
    if (!m_startPending)
        return;
    append(" ");
    append(name);
    append("=\"");
    append(asciiValue);
    append("\"");
}

void THXMLWriter::endElement()
{
    if (m_open.empty())
        return;
    const QByteArray name = m_open.back();
    m_open.pop_back();
    if (m_startPending) {
        append(m_style.spaceBeforeEmptyClose ? " />" : "/>");
        m_startPending = false;
    } else {
        // An element holding only text gets its end tag right behind the text, as a line break
        // there would become part of its content.
        if (m_hasChildren && !m_inlineText)
            newLineAndIndent();
        append("</");
        append(name);
        append(">");
    }
    // The parent has children (this one).
    m_hasChildren = true;
    m_inlineText = false;
}

// The bytes must already be escaped. The element is never put on the open stack nor left pending,
// so it takes no attributes and needs no endElement().
void THXMLWriter::writeRawTextElement(const char *name, QByteArrayView ascii)
{
    beginTag(name);
    if (ascii.isEmpty()) {
        if (m_style.emptyTextAsPair) {
            append("></");
            append(name);
            append(">");
        } else {
            append(m_style.spaceBeforeEmptyClose ? " />" : "/>");
        }
        return;
    }
    append(">");
    append(ascii);
    append("</");
    append(name);
    append(">");
}

void THXMLWriter::writeTextElement(const char *name, const QString &text)
{
    // Text made up only of forbidden characters is empty after filtering and takes the empty form.
    writeRawTextElement(name, filtered(text, true, false));
}

void THXMLWriter::writeEmptyElement(const char *name)
{
    beginTag(name);
    append(m_style.spaceBeforeEmptyClose ? " />" : "/>");
}

void THXMLWriter::writeCDATAElement(const char *name, const QString &text)
{
    QByteArray body = filtered(text, false, false);
    // A section cannot contain its own terminator, so it is split between "]]" and ">" and a
    // reader joins the halves again. Filtering comes first because dropping a character could
    // bring a new terminator together.
    body.replace("]]>", "]]]]><![CDATA[>");
    beginTag(name);
    append("><![CDATA[");
    append(body);
    append("]]></");
    append(name);
    append(">");
}

void THXMLWriter::writeCharacters(const QString &text)
{
    closePendingStart();
    // Set even for empty text, so the element then ends with a separate end tag on the same line.
    m_inlineText = true;
    append(filtered(text, true, false));
}
