/*
 * Brings the bytes of a small XML document into UTF-8 and hands them to pugixml. load() checks the
 * size, calls toUtf8(), which asks declaredEncoding() for the source encoding, and then parses the
 * result.
 */
#include "THSmallXMLDocument.h"

#include <QRegularExpression>

#include <cerrno>
#include <iconv.h>

namespace THSmallXMLDocument {

namespace {

// The encoding named by a byte-order mark or the declaration; "UTF-8" when none is named.
QByteArray declaredEncoding(const QByteArray &bytes)
{
    // Byte-order marks are tested first, so they win over the encoding a declaration names.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return "UTF-8";
    if (bytes.startsWith("\xFF\xFE"))
        return "UTF-16LE";
    if (bytes.startsWith("\xFE\xFF"))
        return "UTF-16BE";
    // UTF-16 without a mark still writes "<?" as 3C 00 3F 00 or 00 3C 00 3F.
    if (bytes.startsWith(QByteArray("<\0?\0", 4)))
        return "UTF-16LE";
    if (bytes.startsWith(QByteArray("\0<\0?", 4)))
        return "UTF-16BE";
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*?encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]{1,40})[\"']"));
    // Latin-1 gives one character per byte, so the search works before the real encoding is known.
    // Upper case lets "utf-8" equal the "UTF-8" tested in toUtf8().
    const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(bytes.left(256)));
    return match.hasMatch() ? match.captured(1).toLatin1().toUpper() : QByteArray("UTF-8");
}

}

QByteArray toUtf8(const QByteArray &bytes, QString *error)
{
    QByteArray encoding = declaredEncoding(bytes);
    QByteArray input = bytes;
    if (encoding == "UTF-8" || encoding == "UTF8") {
        if (input.startsWith("\xEF\xBB\xBF"))
            input.remove(0, 3);
        return input;
    }
    iconv_t converter = iconv_open("UTF-8", encoding.constData());
    if (converter == iconv_t(-1)) {
        if (error)
            *error = QStringLiteral("The document's encoding %1 is not known.").arg(QString::fromLatin1(encoding));
        return {};
    }
    // One character takes at most four bytes in UTF-8, hence the factor.
    QByteArray output(input.size() * 4 + 16, '\0');
    char *in = input.data();
    size_t inLeft = size_t(input.size());
    char *out = output.data();
    size_t outLeft = size_t(output.size());
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    // Closing before the result is tested releases the converter on both paths.
    iconv_close(converter);
    if (result == size_t(-1)) {
        if (error)
            *error = QStringLiteral("The document is not written in its declared encoding %1.")
                         .arg(QString::fromLatin1(encoding));
        return {};
    }
    // iconv lowers outLeft by what it wrote: 10 input bytes give a buffer of 56, and 44 left over
    // means 12 bytes of text.
    output.resize(qsizetype(output.size() - qsizetype(outLeft)));
    // A UTF-16 byte-order mark goes through the conversion as a character and arrives as these
    // three bytes.
    if (output.startsWith("\xEF\xBB\xBF"))
        output.remove(0, 3);
    return output;
}

bool load(const QByteArray &bytes, pugi::xml_document &document, QString *error, qint64 maxBytes)
{
    // Resetting before the size check means a refused document leaves no nodes of an earlier one.
    document.reset();
    if (bytes.size() > maxBytes) {
        if (error)
            *error = QStringLiteral("The document is larger than %1 bytes.").arg(maxBytes);
        return false;
    }
    const QByteArray utf8 = toUtf8(bytes, error);
    // Empty output from non-empty input is how toUtf8() reports failure; empty input goes on to
    // the parser.
    if (utf8.isEmpty() && !bytes.isEmpty())
        return false;
    // The declaration's encoding no longer holds; the bytes are read as UTF-8. No document type
    // is processed (parse_doctype is off), so no entity beyond the predefined ones exists.
    const pugi::xml_parse_result result =
        document.load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!result) {
        if (error)
            *error = QStringLiteral("%1 at byte %2").arg(QString::fromUtf8(result.description())).arg(result.offset);
        return false;
    }
    return true;
}

QString firstChildText(const pugi::xml_node &element)
{
    if (!element)
        return QString();
    // An element without children gives a null node, whose type fails the test below as well.
    const pugi::xml_node child = element.first_child();
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
        return QString();
    return QString::fromUtf8(child.value());
}

}
