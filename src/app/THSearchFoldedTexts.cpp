#include "THSearchFoldedTexts.h"

#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THValue.h"

#include <algorithm>

namespace {

const QString anyPrefix = QStringLiteral("ANY ");

}

// ---- One dive's texts

qsizetype THSearchFoldedTexts::Entry::packedSize() const
{
    qsizetype length = 0;
    for (const Field &field : *this) {
        if (!field.read || !field.exact)
            return -1;
        for (const QString &text : field.texts) {
            if (text.contains(separator))
                return -1;
            length += text.size() + 1;
        }
    }
    return length;
}

bool THSearchFoldedTexts::Entry::buildJoined()
{
    if (joinedBuilt)
        return true;
    qsizetype length = 0;
    for (const Field &field : std::as_const(*this)) {
        if (!field.read || !field.exact)
            return false;
        for (const QString &text : field.texts)
            length += text.size() + 1;
    }
    joined.reserve(length);
    for (const Field &field : std::as_const(*this))
        for (const QString &text : field.texts)
            joined.append(text).append(separator);
    joinedBuilt = true;
    return true;
}

THSearchFoldedTexts::Entries THSearchFoldedTexts::detachedCopy(const Entries &entries)
{
    Entries copy;
    copy.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        Entry entry(it->size());
        for (qsizetype f = 0; f < it->size(); ++f) {
            const Field &field = it->at(f);
            entry[f].read = field.read;
            entry[f].exact = field.exact;
            entry[f].texts.reserve(field.texts.size());
            for (const QString &text : field.texts)
                entry[f].texts.append(QString(text.constData(), text.size()));
        }
        copy.insert(it.key(), std::move(entry));
    }
    return copy;
}

// ---- Many dives' texts in one buffer

void THSearchFoldedTexts::Packed::append(Entries &entries)
{
    if (entries.isEmpty())
        return;
    std::vector<qint64> added;
    added.reserve(size_t(entries.size()));
    qsizetype length = 0;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!keys.empty() && it.key() <= keys.back())
            continue;
        const qsizetype size = it->packedSize();
        if (size < 0)
            continue;
        added.push_back(it.key());
        length += size;
    }
    if (added.empty() || qint64(texts.size()) + length >= qint64(absent))
        return; // nothing to pack, or beyond the places' reach: searched entry by entry
    std::sort(added.begin(), added.end());
    if (texts.capacity() < texts.size() + length)
        texts.reserve(std::max(texts.size() + length, texts.capacity() + texts.capacity() / 2));
    if (!starts.empty())
        starts.pop_back(); // where the texts ended: the next key's texts begin there
    keys.reserve(keys.size() + added.size());
    starts.reserve(keys.size() + added.size() + 1);
    for (const qint64 key : added) {
        keys.push_back(key);
        starts.push_back(quint32(texts.size()));
        auto it = entries.find(key);
        for (const Field &field : std::as_const(*it))
            for (const QString &text : field.texts)
                texts.append(text).append(Entry::separator);
        entries.erase(it);
    }
    starts.push_back(quint32(texts.size()) | absent);
}

THSearchFoldedTexts::Packed THSearchFoldedTexts::Packed::of(Entries &entries)
{
    Packed packed;
    packed.append(entries);
    packed.texts.squeeze();
    return packed;
}

std::vector<char> THSearchFoldedTexts::Packed::holdingAll(const QStringList &words, size_t from, size_t to) const
{
    // Only the texts of the keys asked about are gone through: those of the keys from `from` on
    // lie one after the other up to where the texts of `to` begin. The places where the keys'
    // texts begin only grow (a dropped key keeps the place where it stands): the key whose texts
    // hold a place found is the last one that begins at or before it, found walking on from the
    // last.
    const size_t count = to > from ? to - from : 0;
    std::vector<char> found(count, 0);
    if (count == 0)
        return found;
    std::vector<quint16> hits(count, 0);
    const quint32 begin = starts[from] & ~absent;
    const auto startOf = [this, from, begin](size_t key) { return (starts[from + key] & ~absent) - begin; };
    const QStringView all = QStringView(texts).sliced(begin, (starts[to] & ~absent) - begin);
    for (const QString &word : words) {
        size_t key = 0;
        for (qsizetype at = all.indexOf(word); at >= 0; at = all.indexOf(word, at)) {
            while (key + 1 < count && startOf(key + 1) <= quint32(at))
                ++key;
            if (!(starts[from + key] & absent))
                ++hits[key];
            // The rest of this key's texts need not be looked at for this word.
            at = std::max<qsizetype>(at + 1, qsizetype(startOf(key + 1)));
        }
    }
    for (size_t key = 0; key < count; ++key)
        found[key] = hits[key] == words.size() && !(starts[from + key] & absent) ? 1 : 0;
    return found;
}

// ---- Judging dives by their texts

THSearchFoldedTexts::Words::Words(const QStringList &typed)
{
    for (const QString &word : typed) {
        words << THValue::fold(word, true, true);
        joinable = joinable && !words.last().isEmpty() && !words.last().contains(Entry::separator);
    }
}

bool THSearchFoldedTexts::Words::foundIn(QStringView joined) const
{
    if (joinable) {
        for (const QString &word : words)
            if (!joined.contains(word))
                return false;
        return true;
    }
    // Every packed field is plain: a word is found when one of the texts holds it, whichever
    // field it belongs to.
    for (const QString &word : words) {
        bool found = false;
        for (QStringView rest = joined; !rest.isEmpty() && !found;) {
            const qsizetype end = rest.indexOf(Entry::separator);
            found = rest.first(end).contains(word);
            rest = rest.sliced(end + 1);
        }
        if (!found)
            return false;
    }
    return true;
}

void THSearchFoldedTexts::judge(const Words &words, bool ask, bool keptOnly, std::span<const qint64> keys,
                                THKeyVerdict *verdicts) const
{
    if (judgeWatch)
        judgeWatch(keys);
    const THKeyVerdict holding = ask ? THKeyVerdict::Unknown : THKeyVerdict::LetThrough;
    const auto unpacked = [&](qint64 key) {
        return keptOnly && !byKey.contains(key) ? THKeyVerdict::Refused : THKeyVerdict::Unknown;
    };
    // Asked about many of the packed dives between the lowest key asked and the highest, the
    // texts of those dives are gone through once, in their order, for all of them at once:
    // cheaper than finding each dive's texts apart, wherever they lie. The texts of the dives
    // outside those keys are not read (a block of dives just read is judged on its own texts).
    if (words.joinable && packed.packs() && !keys.empty()) {
        const auto [lowest, highest] = std::minmax_element(keys.begin(), keys.end());
        const size_t from =
            size_t(std::lower_bound(packed.keys.begin(), packed.keys.end(), *lowest) - packed.keys.begin());
        const size_t to =
            size_t(std::upper_bound(packed.keys.begin(), packed.keys.end(), *highest) - packed.keys.begin());
        if (keys.size() * 8 >= to - from) {
            const std::vector<char> found = packed.holdingAll(words.words, from, to);
            for (size_t i = 0; i < keys.size(); ++i) {
                const qsizetype at = packed.indexOf(keys[i]);
                verdicts[i] = at < 0 || (packed.starts[size_t(at)] & Packed::absent) ? unpacked(keys[i])
                              : found[size_t(at) - from]                             ? holding
                                                                                     : THKeyVerdict::Refused;
            }
            return;
        }
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        QStringView joined;
        verdicts[i] = packed.find(keys[i], &joined) ? (words.foundIn(joined) ? holding : THKeyVerdict::Refused)
                                                    : unpacked(keys[i]);
    }
}

// ---- Reading the store

bool THSearchFoldedTexts::readFields(THManagedObjectContext *context, const QStringList &fields,
                                     const QHash<qint64, QList<Field> *> &entries, const std::atomic_bool *cancel,
                                     qint64 firstKey, qint64 lastKey)
{
    // Values repeat (a site's name on every dive there): each is folded once.
    QHash<QString, QString> folds;
    auto fold = [&folds](const QString &text) {
        auto found = folds.constFind(text);
        if (found == folds.constEnd())
            found = folds.insert(text, THValue::fold(text, true, true));
        return *found;
    };
    for (qsizetype f = 0; f < fields.size(); ++f) {
        if (cancel && cancel->load())
            return false;
        const QString &field = fields[f];
        const QString path = field.startsWith(anyPrefix) ? field.mid(anyPrefix.size()) : field;
        std::vector<std::pair<qint64, QString>> rows;
        auto add = [&](qint64 pk, const QVariant &value) {
            if (value.typeId() == QMetaType::QString)
                rows.emplace_back(pk, value.toString());
        };
        bool answered = context->valuesForKeyPathInStore(QStringLiteral("Dive"), path, firstKey, lastKey, add);
        if (!answered) {
            // The last key is worked out by the related object: the dives lead to their objects
            // with one query, and each object is asked once.
            const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
            if (dot > 0) {
                const QString key = path.mid(dot + 1);
                std::vector<std::pair<qint64, THManagedObjectID>> links;
                answered = context->valuesForKeyPathInStore(
                    QStringLiteral("Dive"), path.left(dot), firstKey, lastKey,
                    [&](qint64 pk, const QVariant &id) { links.emplace_back(pk, id.value<THManagedObjectID>()); });
                QHash<THManagedObjectID, QVariant> values;
                for (const auto &[pk, object] : links) {
                    auto value = values.constFind(object);
                    if (value == values.constEnd()) {
                        THManagedObject *related = context->objectWithID(object);
                        value = values.insert(object, related ? related->valueForKey(key) : QVariant());
                    }
                    add(pk, *value);
                }
            }
        }
        if (!answered)
            continue; // read from each object when needed
        for (const auto &entry : entries) {
            Field &folded = (*entry)[f];
            folded.read = true;
            folded.exact = true;
            folded.texts.clear();
        }
        for (const auto &[pk, text] : rows)
            if (QList<Field> *entry = entries.value(pk))
                (*entry)[f].texts << fold(text);
    }
    return true;
}

THSearchFoldedTexts::Entries THSearchFoldedTexts::readStored(
    const THPersistentStoreCoordinatorPtr &coordinator, const QStringList &fields, const std::atomic_bool *cancel,
    Packed *packed, const std::function<void(Packed &&, Entries &&, qint64)> &block, const Hold &hold)
{
    Entries texts;
    // A connection of its own to the file: each query reads a block of dives, and the window's
    // connection stays free for the window meanwhile.
    THManagedObjectContext context(THConcurrencyType::PrivateQueue,
                                   THPersistentStoreCoordinator::readerOnFile(coordinator));
    // The dives' keys alone, read from the key's index (no object ids made).
    std::vector<qint64> keys;
    if (!context.storedColumns(QStringLiteral("Dive"), {},
                               [&keys](qint64 pk, const THStoredColumns &) { keys.push_back(pk); })) {
        keys.clear();
        for (const THManagedObjectID &dive :
             context.executeFetchRequestForObjectIDs(THFetchRequest(QStringLiteral("Dive"))))
            keys.push_back(dive.primaryKey());
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    *packed = {};
    packed->reserve(keys.size());
    size_t blockSize = firstBlock;
    for (size_t start = 0; start < keys.size();
         start += blockSize, blockSize = std::min(2 * blockSize, size_t(16384))) {
        const size_t end = std::min(keys.size(), start + blockSize);
        // The block's entries are made first (the table does not move them afterwards), only
        // as the block is read: making every dive's at once would delay the first block.
        Entries read;
        read.reserve(qsizetype(end - start));
        for (size_t i = start; i < end; ++i)
            read.insert(keys[i], Entry(fields.size()));
        QHash<qint64, QList<Field> *> entries;
        entries.reserve(qsizetype(end - start));
        for (auto it = read.begin(); it != read.end(); ++it)
            entries.insert(it.key(), &it.value());
        if (!readFields(&context, fields, entries, cancel, keys[start], keys[end - 1]))
            return {};
        entries.clear();
        // The block's texts are packed as it is read, so that no more than a block's entries
        // are ever held beside the packed texts. The first block tells how long all of them
        // will be about.
        if (start == 0) {
            qsizetype length = 0;
            for (const Entry &entry : std::as_const(read))
                length += std::max<qsizetype>(0, entry.packedSize());
            const double perDive = double(length) / double(end - start);
            packed->texts.reserve(qsizetype(std::min(perDive * 1.05 * double(keys.size()), 1e9)) + 1024);
        }
        packed->append(read);
        // The first few blocks are handed over, as the texts packed so far and the block's
        // entries that could not be packed: the window judges every dive handed over on each key
        // until the read ends, and the matches among the first dives come soon enough. What the
        // window gets is a copy of its own: this read goes on packing and dropping entries while
        // the window reads its copy and writes to it.
        const bool handOver = block && end < keys.size() && end <= handedOver;
        Packed packedSoFar;
        Entries unpacked;
        if (handOver) {
            packedSoFar = *packed;
            packedSoFar.texts = QString(packed->texts.constData(), packed->texts.size());
            unpacked = detachedCopy(read);
        }
        // What could not be packed stays as it is.
        if (!read.isEmpty()) {
            if (texts.isEmpty())
                texts = std::move(read);
            else
                texts.insert(read);
        }
        if (handOver) {
            const auto give = [&] { block(std::move(packedSoFar), std::move(unpacked), keys[end - 1]); };
            if (hold)
                hold(give);
            else
                give();
        }
    }
    if (cancel && cancel->load())
        return {};
    // The room reserved and not used is given back.
    packed->texts.squeeze();
    packed->keys.shrink_to_fit();
    packed->starts.shrink_to_fit();
    texts.squeeze();
    return texts;
}

void THSearchFoldedTexts::readAll(const THPersistentStoreCoordinatorPtr &coordinator)
{
    clear();
    Packed read;
    byKey = readStored(coordinator, fields, nullptr, &read);
    packed = std::move(read);
    readFromStore = true;
}
