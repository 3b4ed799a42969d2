#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

class QIODevice;

// A small streaming XML writer for the interchange files: UTF-8, one element per line, children
// indented by two spaces. Output is buffered and handed to the device in large blocks, so a
// logbook of any size is written with a fixed amount of memory.
//
// Texts are escaped; characters XML 1.0 cannot carry (control characters other than tab, line
// feed and carriage return, unpaired surrogates, U+FFFE and U+FFFF) are left out, so the file is
// always well-formed. A CDATA text holding "]]>" is split over two sections.
//
// Element and attribute names are the caller's constants and are written as they are.
class THXMLWriter {
public:
    // How the text looks. The defaults: two blanks per level, "<x/>" for an empty element and for
    // an element with an empty text.
    struct Style {
        int indent = 2;
        bool spaceBeforeEmptyClose = false; // "<x />"
        bool emptyTextAsPair = false; // an empty text gives "<x></x>"
        bool spaceBeforeDeclarationClose = false; // "<?xml ... ?>"
    };

    explicit THXMLWriter(QIODevice *device);
    THXMLWriter(QIODevice *device, const Style &style);
    ~THXMLWriter();
    THXMLWriter(const THXMLWriter &) = delete;
    THXMLWriter &operator=(const THXMLWriter &) = delete;

    // <?xml version="1.0" encoding="UTF-8"?>
    void writeDeclaration();
    // <!DOCTYPE name SYSTEM "systemId">
    void writeDoctype(const char *name, const QString &systemId);
    // A comment on its own line ("--" in the text is broken up).
    void writeComment(const QString &text);

    // An element whose children follow; attributes may be added until the first child.
    void startElement(const char *name);
    void writeAttribute(const char *name, const QString &value);
    void writeAttribute(const char *name, QByteArrayView asciiValue);
    // Ends the innermost open element ("<name/>" when it got no content).
    void endElement();

    // <name>text</name> on one line; an empty text gives <name/>.
    void writeTextElement(const char *name, const QString &text);
    // The same for a text that needs no escaping (numbers).
    void writeRawTextElement(const char *name, QByteArrayView ascii);
    // <name><![CDATA[text]]></name>.
    void writeCDATAElement(const char *name, const QString &text);
    // <name/>
    void writeEmptyElement(const char *name);
    // Text content of the innermost open element, inline.
    void writeCharacters(const QString &text);

    // Hands buffered output to the device. False once any write failed.
    bool flush();
    bool hasError() const { return m_error; }
    QString errorString() const;
    // Bytes produced so far (written or buffered).
    qint64 bytesProduced() const { return m_produced + qint64(m_used); }

    // The text with markup characters escaped and characters XML cannot carry removed, as UTF-8.
    static QByteArray escaped(const QString &text, bool attribute = false);

private:
    void closePendingStart();
    // "<name" on a new line as a child of the innermost open element.
    void beginTag(const char *name);
    void newLineAndIndent();
    void append(QByteArrayView bytes);

    QIODevice *m_device;
    Style m_style;
    // Output waiting for the device: m_buffer[0, m_used).
    std::vector<char> m_buffer;
    size_t m_used = 0;
    std::vector<QByteArray> m_open; // names of the open elements
    bool m_startPending = false; // "<name" written, ">" not yet
    bool m_hasChildren = false; // the innermost open element got a child element
    bool m_inlineText = false; // the innermost open element got inline text
    bool m_error = false;
    qint64 m_produced = 0;
};
