#include "THXMLStreamReader.h"

#include "platform/THInputFile.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THWorker.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Watches the characters before the root element for a document type declaration with an
// internal subset ("[" outside the quoted identifiers), so that no declaration in it reaches the
// parser. The characters are read in the encoding the parser will find from the first bytes
// (UTF-8 and other single-byte encodings, UTF-16 and UTF-32 of either byte order, with or
// without a byte order mark), so a file in UTF-16 is refused like one in UTF-8.
class PrologGuard {
public:
    // False once an internal subset was found.
    bool feed(const char *data, qsizetype size)
    {
        qsizetype i = 0;
        if (m_width == 0) {
            // The first four bytes decide the code unit; a shorter file is single bytes.
            while (i < size && m_head.size() < 4)
                m_head.append(data[i++]);
            if (m_head.size() < 4 && size > 0)
                return true;
            decideEncoding();
            const QByteArray head = m_head;
            feedUnits(head.constData(), head.size());
        }
        feedUnits(data + i, size - i);
        return !m_refused;
    }
    bool refused() const { return m_refused; }

private:
    void decideEncoding()
    {
        const auto b = [this](int i) { return static_cast<unsigned char>(i < m_head.size() ? m_head.at(i) : 0); };
        m_width = 1;
        m_bigEndian = false;
        if (m_head.size() < 4)
            return;
        if ((b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) || (b(0) == 0x3C && !b(1) && !b(2) && !b(3)))
            m_width = 4;
        else if ((!b(0) && !b(1) && b(2) == 0xFE && b(3) == 0xFF) || (!b(0) && !b(1) && !b(2) && b(3) == 0x3C))
            m_width = 4, m_bigEndian = true;
        else if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0x3C && !b(1) && b(2) == 0x3F && !b(3)))
            m_width = 2;
        else if ((b(0) == 0xFE && b(1) == 0xFF) || (!b(0) && b(1) == 0x3C && !b(2) && b(3) == 0x3F))
            m_width = 2, m_bigEndian = true;
    }
    // Bytes to code units; a unit outside ASCII reads as a character that is never markup.
    void feedUnits(const char *data, qsizetype size)
    {
        for (qsizetype i = 0; i < size && !m_done; ++i) {
            if (m_width == 1) {
                step(data[i]);
                continue;
            }
            m_unit.append(data[i]);
            if (m_unit.size() < m_width)
                continue;
            quint32 value = 0;
            for (int k = 0; k < m_width; ++k) {
                const auto byte = static_cast<unsigned char>(m_unit.at(m_bigEndian ? k : m_width - 1 - k));
                value = (value << 8) | byte;
            }
            m_unit.clear();
            step(value < 0x80 ? char(value) : char(0x80));
        }
    }

    int m_width = 0; // bytes per code unit, 0 until the first bytes are seen
    bool m_bigEndian = false;
    QByteArray m_head;
    QByteArray m_unit;

    enum class State { Outside, Open, Bang, PI, Comment, Doctype, Quoted };
    void step(char c)
    {
        switch (m_state) {
        case State::Outside:
            if (c == '<')
                m_state = State::Open;
            break;
        case State::Open:
            if (c == '?') {
                m_state = State::PI;
            } else if (c == '!') {
                m_state = State::Bang;
                m_word.clear();
            } else {
                m_done = true; // the root element starts
            }
            break;
        case State::Bang:
            m_word.append(c);
            if (m_word == "--") {
                m_state = State::Comment;
                m_tail.clear();
            } else if (m_word.size() == 7) {
                if (m_word == "DOCTYPE") {
                    m_state = State::Doctype;
                } else {
                    m_done = true; // not a prolog the parser accepts; it reports it
                }
            } else if (!QByteArrayView("DOCTYPE").startsWith(m_word) && m_word != "-") {
                m_done = true;
            }
            break;
        case State::PI:
            m_tail.append(c);
            if (m_tail.endsWith("?>"))
                m_state = State::Outside;
            if (m_tail.size() > 2)
                m_tail.remove(0, m_tail.size() - 2);
            break;
        case State::Comment:
            m_tail.append(c);
            if (m_tail.endsWith("-->"))
                m_state = State::Outside;
            if (m_tail.size() > 3)
                m_tail.remove(0, m_tail.size() - 3);
            break;
        case State::Doctype:
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::Quoted;
            } else if (c == '[') {
                m_refused = true;
                m_done = true;
            } else if (c == '>') {
                m_state = State::Outside;
            }
            break;
        case State::Quoted:
            if (c == m_quote)
                m_state = State::Doctype;
            break;
        }
    }

    State m_state = State::Outside;
    QByteArray m_word;
    QByteArray m_tail;
    char m_quote = 0;
    bool m_done = false;
    bool m_refused = false;
};

// The bytes read without a part handed over after which a read looks whether its work was asked
// to stop.
constexpr qint64 kQuietBytes = qint64(1) << 20;

// The bytes the parser was given and has not read yet: a comment, text, tag or CDATA section whose
// end it has not seen.
qint64 heldBytes(xmlParserCtxtPtr parser)
{
    const xmlParserInputPtr input = parser ? parser->input : nullptr;
    return input && input->cur && input->end ? qint64(input->end - input->cur) : 0;
}

// The end of the piece the parser holds, when it is a comment, a processing instruction or a
// CDATA section: pieces whose end can be found without reading them (empty for a tag, whose
// end a quoted value may hide).
QByteArray endOfHeldPiece(xmlParserCtxtPtr parser)
{
    const xmlParserInputPtr input = parser ? parser->input : nullptr;
    if (!input || !input->cur || !input->end)
        return {};
    // Inside a section the parser holds its text, the start already read.
    if (parser->instate == XML_PARSER_CDATA_SECTION)
        return "]]>";
    const QByteArrayView held(reinterpret_cast<const char *>(input->cur), input->end - input->cur);
    if (held.startsWith("<!--"))
        return "-->";
    if (held.startsWith("<?"))
        return "?>";
    return {};
}

// How many of the first bytes of end the held bytes end with (fewer than all of them).
qsizetype heldPartOfEnd(xmlParserCtxtPtr parser, const QByteArray &end)
{
    const xmlParserInputPtr input = parser->input;
    const QByteArrayView held(reinterpret_cast<const char *>(input->cur), input->end - input->cur);
    for (qsizetype n = end.size() - 1; n > 0; --n)
        if (held.endsWith(QByteArrayView(end).first(n)))
            return n;
    return 0;
}

struct ParseErrors {
    QString first;
    int line = 0;
    int count = 0;
};

const char *cString(const xmlChar *s)
{
    return s ? reinterpret_cast<const char *>(s) : "";
}

// The UTF-16 code units of well-formed UTF-8 text (what libxml2 hands over): one per sequence,
// two for a sequence of four bytes.
qint64 utf16Units(const char *text, int length)
{
    qint64 units = 0;
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The text as the string's value, decoded into the string's own buffer (a node kept from the
// previous part) when it has the buffer to itself and the buffer is large enough, else into a new
// one with a few characters to spare. So a long file's parts reuse the strings of the first one:
// a dive's values are mostly as long as the dive's before or a digit longer, and strings made
// afresh for every part ended up spread over ever more of an ageing heap, every read of them a
// cache miss. A buffer far larger than the value is let go, so that what a node keeps follows the
// part being read, not the longest value any earlier part had in its place.
void assignUtf8(QString &target, const char *text, qsizetype length)
{
    // The decoder writes at most one unit per byte, and wants room for one more.
    const qsizetype room = length + 1;
    if (!target.isDetached() || target.capacity() < room || target.capacity() > 4 * room + 64) {
        QString fresh;
        fresh.reserve(room + 8);
        target = std::move(fresh);
    }
    target.resize(room);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QChar *end = decoder.appendToBuffer(target.data(), QByteArrayView(text, length));
    target.truncate(end - target.constData());
}

// Whether the character data is white space alone (as XML counts it).
bool isWhiteSpace(const char *text, int length)
{
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// The text of an open element of a collected part, gathered as UTF-8 and turned into the node's
// QString once the element ends. The buffers are kept from element to element.
//
// White space is held apart until it is known to be text: the white space between the child
// elements of an element with no other text is the file's layout (a long dive's indented
// samples hold megabytes of it), and is neither kept nor counted against the text limit. Next
// to other text, and in an element without children, it is text like any other.
struct PendingText {
    std::string bytes;
    qint64 units = 0;
    std::string blank; // white space since the last other text, kept while it can still be text
    qint64 blankUnits = 0;
    bool any = false; // character data seen
    bool words = false; // character data other than white space seen
    bool children = false; // a child element seen

    void clear()
    {
        bytes.clear();
        units = 0;
        dropBlank();
        any = words = children = false;
    }
    void dropBlank()
    {
        blank.clear();
        blankUnits = 0;
    }
    // Holds white space; what could never be kept (more than the limit) is counted alone.
    void addBlank(const char *text, int length, qint64 limit)
    {
        blankUnits += length;
        if (blankUnits <= limit)
            blank.append(text, size_t(length));
        any = true;
    }
    // Makes the white space held text.
    void takeBlank()
    {
        bytes.append(blank);
        units += blankUnits;
        dropBlank();
    }
};

}

// The state of one read, shared by the parser's callbacks.
struct THXMLStreamReader::State {
    THXMLStreamReader *self = nullptr;
    xmlParserCtxtPtr parser = nullptr;
    const Decide *decide = nullptr;
    const Collected *collected = nullptr;
    QString fileName;
    ParseErrors errors;
    std::vector<const char *> names; // open elements outside collected parts
    std::vector<THXMLNode *> building; // open elements of the part being collected
    std::vector<size_t> childrenMade; // their child elements so far, by position in building
    std::vector<PendingText> texts; // their text so far, by position in building
    // The part being collected. Each part is read into the nodes, lists and strings of the one
    // before (unless the caller took it away): a dive of a few thousand samples then allocates
    // next to nothing, where building and freeing a tree of that many nodes per dive slowed the
    // allocator down as a long file went on.
    THXMLNode part;
    qint64 partStart = 0;
    qint64 partElements = 0; // the elements of the part being collected so far
    qint64 deliveredAt = 0; // the bytes read from the file when the last part was handed over
    int partDepth = -1; // depth of the part's element while it is collected
    int partLine = 0; // the line its start tag is on
    int depth = 0; // open elements
    int skipDepth = -1; // depth of the element being passed over
    bool rootSeen = false;
    bool rootClosed = false;
    bool stopped = false;

    bool active() const { return !stopped && self->m_error == Error::None; }
    void stop()
    {
        stopped = true;
        xmlStopParser(parser);
    }
    void fail(Error error, const QString &message)
    {
        self->fail(error, message);
        xmlStopParser(parser);
    }
    // A limit met inside a collected part leaves that part out and reading goes on after it; met
    // anywhere else it ends the reading with the message.
    void limit(Error error, const QString &reason, const QString &message)
    {
        if (partDepth < 0) {
            fail(error, message);
            return;
        }
        THLog(QStringLiteral("[XML] %1: the %2 at line %3 is left out: it holds %4")
                  .arg(fileName, self->m_partName)
                  .arg(partLine)
                  .arg(reason));
        self->m_leftOut.push_back({error, partLine, reason});
        // What follows of the part is passed over to its end tag.
        building.clear();
        childrenMade.clear();
        skipDepth = partDepth;
        partDepth = -1;
    }
    bool checkText(qint64 length)
    {
        if (length <= self->m_limits.maxText)
            return true;
        limit(Error::Text, THLocalized(QStringLiteral("XMLLeftOutText")).arg(self->m_limits.maxText),
              THLocalized(QStringLiteral("XMLLimitText")).arg(fileName).arg(self->m_limits.maxText));
        return false;
    }
    bool checkPartSize()
    {
        const Limits &limits = self->m_limits;
        if (xmlByteConsumed(parser) - partStart <= limits.maxPartBytes)
            return true;
        const QString mebibytes = QString::number(double(limits.maxPartBytes) / (1 << 20), 'g', 3);
        limit(Error::PartSize, THLocalized(QStringLiteral("XMLLeftOutPart")).arg(mebibytes),
              THLocalized(QStringLiteral("XMLLimitPart")).arg(fileName, self->m_partName).arg(mebibytes));
        return false;
    }
    void deliver()
    {
        partDepth = -1;
        deliveredAt = self->m_bytesRead;
        const bool goOn = self->m_take ? self->m_take(std::move(part)) : (*collected)(part);
        if (!goOn)
            stop();
    }

    static void startElement(void *context, const xmlChar *localname, const xmlChar *, const xmlChar *,
                             int namespaceCount, const xmlChar **namespaces, int attributeCount, int,
                             const xmlChar **attributes)
    {
        auto *st = static_cast<State *>(context);
        if (!st->active())
            return;
        const Limits &limits = st->self->m_limits;
        const int depth = st->depth++;
        // Nothing is kept of what is passed over, however deep.
        if (st->skipDepth < 0 && depth + 1 > limits.maxDepth) {
            st->limit(Error::Depth, THLocalized(QStringLiteral("XMLLeftOutDepth")).arg(limits.maxDepth),
                      THLocalized(QStringLiteral("XMLLimitDepth")).arg(st->fileName).arg(limits.maxDepth));
            return;
        }
        const char *name = cString(localname);
        if (depth == 0) {
            st->rootSeen = true;
            st->self->m_rootName = QString::fromUtf8(name);
            for (int i = 0; i < namespaceCount; ++i) {
                const char *uri = cString(namespaces[2 * i + 1]); // prefix, URI
                if (!st->checkText(qint64(strlen(uri))))
                    return;
                st->self->m_rootNamespaces.append(QString::fromUtf8(uri));
            }
            for (int i = 0; i < attributeCount; ++i) {
                const xmlChar **a = attributes + 5 * i;
                const qint64 length = a[4] - a[3];
                if (!st->checkText(length))
                    return;
                st->self->m_rootAttributes.emplace_back(QByteArray(cString(a[0])),
                                                        QString::fromUtf8(cString(a[3]), length));
            }
        }
        if (st->skipDepth >= 0)
            return;
        THXMLNode *node = nullptr;
        if (!st->building.empty()) {
            THXMLNode *parent = st->building.back();
            size_t &made = st->childrenMade.back();
            if (qint64(made) >= limits.maxChildren) {
                st->limit(Error::Children,
                          THLocalized(QStringLiteral("XMLLeftOutChildren"))
                              .arg(limits.maxChildren)
                              .arg(st->self->m_childName),
                          THLocalized(QStringLiteral("XMLLimitChildren"))
                              .arg(st->fileName, st->self->m_partName)
                              .arg(limits.maxChildren)
                              .arg(st->self->m_childName));
                return;
            }
            if (!st->checkPartSize())
                return;
            if (++st->partElements > limits.maxPartElements) {
                st->limit(Error::Elements,
                          THLocalized(QStringLiteral("XMLLeftOutElements")).arg(limits.maxPartElements),
                          THLocalized(QStringLiteral("XMLLimitElements"))
                              .arg(st->fileName, st->self->m_partName)
                              .arg(limits.maxPartElements));
                return;
            }
            // White space before a child element of an element with no other text is layout.
            PendingText &parentText = st->texts[st->building.size() - 1];
            parentText.children = true;
            if (!parentText.words)
                parentText.dropBlank();
            if (made < parent->children.size()) {
                node = &parent->children[made]; // the previous part's node at this place
            } else {
                if (parent->children.capacity() == 0)
                    parent->children.reserve(4); // most elements with children have a few
                parent->children.emplace_back();
                node = &parent->children.back();
            }
            ++made;
        } else {
            st->names.resize(size_t(depth));
            st->names.push_back(name);
            const Action action = (*st->decide)(st->names);
            if (action == Action::Stop) {
                st->stop();
                return;
            }
            if (action == Action::Skip) {
                st->skipDepth = depth;
                return;
            }
            if (action == Action::Descend)
                return;
            node = &st->part;
            st->partElements = 1;
            st->partStart = xmlByteConsumed(st->parser);
            st->partDepth = depth;
            st->partLine = xmlSAX2GetLineNumber(st->parser);
        }
        node->name = name;
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar **a = attributes + 5 * i; // local name, prefix, URI, value, value end
            const qint64 length = a[4] - a[3];
            if (!st->checkText(length)) {
                node->attributes.resize(size_t(i));
                return;
            }
            if (size_t(i) < node->attributes.size()) {
                node->attributes[size_t(i)].first = cString(a[0]);
                assignUtf8(node->attributes[size_t(i)].second, cString(a[3]), length);
            } else {
                node->attributes.emplace_back(cString(a[0]), QString());
                assignUtf8(node->attributes.back().second, cString(a[3]), length);
            }
        }
        if (node->attributes.size() > size_t(attributeCount))
            node->attributes.resize(size_t(attributeCount));
        st->building.push_back(node);
        st->childrenMade.push_back(0);
        if (st->texts.size() < st->building.size())
            st->texts.resize(st->building.size());
        st->texts[st->building.size() - 1].clear();
    }

    static void endElement(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        auto *st = static_cast<State *>(context);
        if (!st->active())
            return;
        const int depth = --st->depth;
        if (depth == 0)
            st->rootClosed = true;
        if (st->skipDepth >= 0) {
            if (depth == st->skipDepth)
                st->skipDepth = -1;
            return;
        }
        if (!st->building.empty()) {
            PendingText &text = st->texts[st->building.size() - 1];
            // White space at the end is text next to other text, and in an element without
            // children; after the last child of an element with no other text it is layout.
            if (text.words || !text.children) {
                const int part = st->partDepth;
                if (!st->checkText(text.units + text.blankUnits)) {
                    if (depth == part)
                        st->skipDepth = -1; // the part left out ends here
                    return;
                }
                text.takeBlank();
            }
            THXMLNode *node = st->building.back();
            // What the previous part had beyond this one's goes.
            if (node->children.size() > st->childrenMade.back())
                node->children.resize(st->childrenMade.back());
            if (text.any)
                assignUtf8(node->text, text.bytes.data(), qsizetype(text.bytes.size()));
            else
                node->text = QString();
            st->building.pop_back();
            st->childrenMade.pop_back();
            if (st->building.empty())
                st->deliver();
        }
    }

    static void characters(void *context, const xmlChar *text, int length)
    {
        auto *st = static_cast<State *>(context);
        if (!st->active() || st->skipDepth >= 0 || st->building.empty())
            return;
        PendingText &target = st->texts[st->building.size() - 1];
        if (!st->checkPartSize())
            return;
        if (isWhiteSpace(cString(text), length)) {
            target.addBlank(cString(text), length, st->self->m_limits.maxText);
            return;
        }
        const qint64 units = target.units + target.blankUnits + utf16Units(cString(text), length);
        if (!st->checkText(units))
            return;
        target.takeBlank();
        target.bytes.append(cString(text), size_t(length));
        target.units = units;
        target.any = true;
        target.words = true;
    }

    static void internalSubset(void *context, const xmlChar *, const xmlChar *, const xmlChar *systemId)
    {
        auto *st = static_cast<State *>(context);
        st->self->m_systemId = QString::fromUtf8(cString(systemId));
    }

    // A declaration of an internal subset that reached the parser (in an encoding the guard
    // cannot read): the file is refused as the guard refuses it.
    void refuseDeclaration()
    {
        if (self->m_error == Error::None)
            fail(Error::InternalSubset, THLocalized(QStringLiteral("XMLLimitInternalSubset")).arg(fileName));
    }
    static void entityDecl(void *context, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *)
    {
        static_cast<State *>(context)->refuseDeclaration();
    }
    static void elementDecl(void *context, const xmlChar *, int, xmlElementContentPtr)
    {
        static_cast<State *>(context)->refuseDeclaration();
    }
    static void attributeDecl(void *context, const xmlChar *, const xmlChar *, int, int, const xmlChar *,
                              xmlEnumerationPtr tree)
    {
        if (tree)
            xmlFreeEnumeration(tree); // handed over with the call
        static_cast<State *>(context)->refuseDeclaration();
    }
    static void notationDecl(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        static_cast<State *>(context)->refuseDeclaration();
    }
    static void unparsedEntityDecl(void *context, const xmlChar *, const xmlChar *, const xmlChar *, const xmlChar *)
    {
        static_cast<State *>(context)->refuseDeclaration();
    }

    static void error(void *context, xmlErrorPtr error)
    {
        auto *st = static_cast<State *>(context);
        if (!error)
            return;
        if (st->errors.count++ == 0) {
            st->errors.first = QString::fromUtf8(error->message ? error->message : "").trimmed();
            st->errors.line = error->line;
        }
    }
};

THXMLStreamReader::THXMLStreamReader(QString path) : m_path(std::move(path)) {}

bool THXMLStreamReader::readConcurrently(const Decide &decide, const Collected &collected, int maxQueued)
{
    const size_t capacity = size_t(qMax(1, maxQueued));
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<THXMLNode> queue;
    // Parts the calling thread is done with go back to the worker, which freed nothing of them
    // yet: freeing them there keeps that work off the calling thread and returns the memory to
    // the thread that allocated it.
    std::vector<THXMLNode> spent;
    bool finished = false;
    bool stopped = false;
    m_take = [&](THXMLNode &&node) {
        std::vector<THXMLNode> done;
        std::unique_lock lock(mutex);
        done.swap(spent);
        changed.wait(lock, [&] { return stopped || queue.size() < capacity; });
        if (stopped)
            return false;
        queue.push_back(std::move(node));
        changed.notify_all();
        lock.unlock();
        return true;
    };
    xmlInitParser(); // once, before libxml2 is used on another thread
    // The parsing thread stops when the work of this one is asked to.
    std::thread worker([&, stop = THWorker::stopCheckOfThisThread()] {
        const THWorker::StopCheck check(stop);
        read(decide, Collected());
        const std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    });
    for (;;) {
        THXMLNode node;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return finished || !queue.empty(); });
            if (queue.empty())
                break;
            node = std::move(queue.front());
            queue.pop_front();
            changed.notify_all();
        }
        const bool goOn = collected(node);
        const std::lock_guard lock(mutex);
        spent.push_back(std::move(node));
        if (!goOn) {
            stopped = true;
            changed.notify_all();
            break;
        }
    }
    worker.join();
    queue.clear();
    spent.clear();
    m_take = nullptr;
    if (m_names) {
        xmlDictFree(static_cast<xmlDictPtr>(m_names));
        m_names = nullptr;
    }
    return m_error == Error::None;
}

QString THXMLStreamReader::rootAttribute(const char *name) const
{
    for (const auto &[key, value] : m_rootAttributes)
        if (key == name)
            return value;
    return {};
}

bool THXMLStreamReader::hasRootAttribute(const char *name) const
{
    for (const auto &attribute : m_rootAttributes)
        if (attribute.first == name)
            return true;
    return false;
}

THXMLStreamReader::Passed THXMLStreamReader::passOver(THInputFile::File &file, const QByteArray &end,
                                                      qsizetype alreadySeen)
{
    // The end may begin in the bytes the parser holds: they count as seen.
    QByteArray carried = end.first(alreadySeen);
    QByteArray chunk(m_chunkSize, Qt::Uninitialized);
    for (;;) {
        if (THWorker::stopRequested())
            return Passed::Cancelled;
        qint64 want = chunk.size();
        if (m_maxBytes >= 0 && m_bytesRead + want > m_maxBytes) {
            want = m_maxBytes - m_bytesRead;
            if (want <= 0)
                return Passed::AtMaxBytes;
        }
        const qint64 n = file.read(chunk.data(), want);
        if (n < 0 || file.readFailed())
            return Passed::ReadFailed;
        if (n == 0)
            return Passed::FileEnded;
        const QByteArray window = carried + QByteArray::fromRawData(chunk.constData(), qsizetype(n));
        const qsizetype found = window.indexOf(end);
        if (found >= 0) {
            // Reading goes on right after the end.
            const qint64 after = qint64(found + end.size() - carried.size());
            m_bytesRead += after;
            file.seek(file.pos() - (n - after));
            return Passed::Found;
        }
        m_bytesRead += n;
        carried = window.right(end.size() - 1);
    }
}

void THXMLStreamReader::noteLeftOut(const QString &fileName)
{
    // Named one by one, up to a few; the rest counted.
    constexpr size_t named = 10;
    QStringList parts;
    for (size_t i = 0; i < m_leftOut.size() && i < named; ++i)
        parts.append(THLocalized(QStringLiteral("XMLPartLeftOut"))
                         .arg(m_partName)
                         .arg(m_leftOut[i].line)
                         .arg(m_leftOut[i].reason));
    if (m_leftOut.size() > named)
        parts.append(THLocalized(QStringLiteral("XMLPartsLeftOutMore")).arg(m_leftOut.size() - named));
    const QString list = THLocalized(QStringLiteral("XMLPartsLeftOut")).arg(fileName, parts.join(QLatin1Char('\n')));
    // The parts left out are named whatever else ended the reading.
    if (m_error == Error::None) {
        m_error = m_leftOut.front().error;
        m_message = list;
    } else {
        m_message += QLatin1Char('\n') + list;
    }
}

void THXMLStreamReader::fail(Error error, const QString &message)
{
    if (m_error != Error::None)
        return;
    m_error = error;
    m_message = message;
    THLog(QStringLiteral("[XML] %1").arg(message));
}

bool THXMLStreamReader::read(const Decide &decide, const Collected &collected)
{
    m_error = Error::None;
    m_message.clear();
    m_rootName.clear();
    m_rootAttributes.clear();
    m_rootNamespaces.clear();
    m_systemId.clear();
    m_bytesRead = 0;
    m_stoppedAtMaxBytes = false;
    m_leftOut.clear();
    const QString fileName = QFileInfo(m_path).fileName();

    // A named pipe or a device in the file's place is refused without waiting on it.
    // Its reads tell a failing medium from the file's end.
    THInputFile::File file;
    QString refusal;
    if (THInputFile::openFile(file, m_path, &refusal) != THInputFile::Opened::Yes) {
        fail(Error::Open, THLocalized(QStringLiteral("XMLReadErrorOpen")).arg(fileName, refusal));
        return false;
    }

    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = State::startElement;
    sax.endElementNs = State::endElement;
    sax.characters = State::characters;
    sax.ignorableWhitespace = State::characters;
    sax.cdataBlock = State::characters;
    sax.internalSubset = State::internalSubset;
    sax.entityDecl = State::entityDecl;
    sax.elementDecl = State::elementDecl;
    sax.attributeDecl = State::attributeDecl;
    sax.notationDecl = State::notationDecl;
    sax.unparsedEntityDecl = State::unparsedEntityDecl;
    sax.serror = State::error;

    State state;
    state.self = this;
    state.decide = &decide;
    state.collected = &collected;
    state.fileName = fileName;
    const QByteArray url = QFile::encodeName(m_path);
    state.parser = xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, url.constData());
    if (!state.parser) {
        fail(Error::Open, THLocalized(QStringLiteral("XMLReadErrorOpen")).arg(fileName, QStringLiteral("libxml2")));
        return false;
    }
    // The parser's own bounds (a text, comment or lookahead of 10 MB) would end a file with a long
    // comment as if it ended there: the bounds of this reader apply instead (see heldBytes).
    xmlCtxtUseOptions(state.parser,
                      XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);

    PrologGuard guard;
    QByteArray chunk;
    bool readFailed = false;
    while (state.active()) {
        // The work this read is part of was asked to stop (a cancel, a quit) while no part comes
        // to hand (where its caller would see the request): in a long piece of markup, or in a
        // long stretch of the file that holds none.
        if ((heldBytes(state.parser) > m_chunkSize || m_bytesRead - state.deliveredAt > kQuietBytes)
            && THWorker::stopRequested()) {
            fail(Error::Cancelled, THLocalized(QStringLiteral("XMLReadCancelled")).arg(fileName));
            break;
        }
        // The parser looks through a piece it holds unread (a comment, tag or section whose end
        // it has not seen) again with every chunk it is given: a chunk as large as that piece
        // keeps the looking to a few times the piece's length, where chunks of the usual size
        // made it grow with the square of the length. The chunks stop short of the limit, so a
        // piece longer than it is still found.
        const qint64 held = heldBytes(state.parser);
        qint64 want = qMax<qint64>(m_chunkSize, qMin(held, m_limits.maxMarkupBytes + 1 - held));
        if (m_maxBytes >= 0 && m_bytesRead + want > m_maxBytes) {
            want = qMax<qint64>(0, m_maxBytes - m_bytesRead);
            if (want == 0 && !file.atEnd()) {
                m_stoppedAtMaxBytes = true;
                state.stopped = true;
                break;
            }
        }
        if (chunk.size() < want)
            chunk.resize(want);
        const qint64 n = file.read(chunk.data(), want);
        if (n < 0 || file.readFailed()) {
            readFailed = true;
            break;
        }
        m_bytesRead += n;
        if (!guard.feed(chunk.constData(), n))
            break;
        xmlParseChunk(state.parser, chunk.constData(), int(n), n == 0 ? 1 : 0);
        if (n == 0)
            break;
        // What the parser holds unread is one piece of markup it waits to see the end of.
        if (state.active() && heldBytes(state.parser) > m_limits.maxMarkupBytes) {
            // Past the root's start, a comment, instruction or section too long to hold is passed
            // over to its end, which the parser is then given: nothing of a comment is read
            // anyway, and a section's text is too long for any part, which is left out. Before
            // the root (where a file's kind is told) the limit holds for every piece.
            const QByteArray end = state.rootSeen ? endOfHeldPiece(state.parser) : QByteArray();
            const Passed passed =
                end.isEmpty() ? Passed::FileEnded : passOver(file, end, heldPartOfEnd(state.parser, end));
            if (passed == Passed::ReadFailed) {
                readFailed = true;
                break;
            }
            if (passed == Passed::Cancelled) {
                fail(Error::Cancelled, THLocalized(QStringLiteral("XMLReadCancelled")).arg(fileName));
                break;
            }
            if (passed == Passed::AtMaxBytes) {
                m_stoppedAtMaxBytes = true;
                state.stopped = true;
                break;
            }
            if (passed == Passed::FileEnded) {
                fail(Error::Markup, THLocalized(QStringLiteral("XMLLimitMarkup"))
                                        .arg(fileName)
                                        .arg(QString::number(double(m_limits.maxMarkupBytes) / (1 << 20), 'g', 3)));
                break;
            }
            const QByteArray rest = end.mid(heldPartOfEnd(state.parser, end));
            if (!guard.feed(rest.constData(), rest.size()))
                break;
            xmlParseChunk(state.parser, rest.constData(), int(rest.size()), 0);
        }
    }

    if (guard.refused()) {
        fail(Error::InternalSubset, THLocalized(QStringLiteral("XMLLimitInternalSubset")).arg(fileName));
    } else if (readFailed) {
        fail(Error::Open, THLocalized(QStringLiteral("XMLReadErrorOpen"))
                              .arg(fileName, file.readFailed() ? file.readFailure() : file.errorString()));
    } else if (m_error == Error::None && !state.stopped) {
        if (!state.rootSeen) {
            fail(Error::Malformed,
                 THLocalized(QStringLiteral("XMLDamaged"))
                     .arg(fileName)
                     .arg(state.errors.line)
                     .arg(state.errors.first.isEmpty() ? QStringLiteral("no document") : state.errors.first));
        } else if (!state.building.empty() || !state.rootClosed) {
            fail(Error::Truncated, THLocalized(QStringLiteral("XMLTruncated"))
                                       .arg(fileName, state.building.empty() ? m_rootName : m_partName));
        }
    }
    if (!m_leftOut.empty())
        noteLeftOut(fileName);
    if (state.errors.count > 0)
        THLog(QStringLiteral("[XML] %1: %2 markup error(s), the first near line %3: %4")
                  .arg(fileName)
                  .arg(state.errors.count)
                  .arg(state.errors.line)
                  .arg(state.errors.first));
    if (m_take && state.parser->dict) {
        // Parts still waiting for the calling thread name their elements from the parser's name
        // table: it outlives the parser until readConcurrently is done with them.
        xmlDictReference(state.parser->dict);
        m_names = state.parser->dict;
    }
    // A declaration that reached the parser makes it keep a document of its own for the entities
    // (whatever the callbacks do with them); the context does not free it.
    if (state.parser->myDoc) {
        xmlFreeDoc(state.parser->myDoc);
        state.parser->myDoc = nullptr;
    }
    xmlFreeParserCtxt(state.parser);
    return m_error == Error::None;
}
