/*
 * Checks the way from a country name as people write it to a flag image or to its English name.
 * Aliases are tested alone first, then the flag search, then names translated through GNU message
 * catalogues, and last the country table itself. Flag tests with images use temporary folders and
 * a translation function supplied by the test, so they do not depend on the machine's language.
 * Catalogues are built byte by byte in memory and written to temporary folders, which also allows
 * damaged ones. Only the final test reads the system's own catalogues, and it is skipped without
 * them.
 */
#include "util/THUtilities+Countries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <map>

namespace {

using namespace THUtilities;

TEST(FlagAlias, NamesAsPeopleWriteThemMapToTheirFlag)
{
    // The lookup expects names already trimmed and in lower case, apart from the pattern entry,
    // which takes "St. Vincent" with capitals. "usa" has no alias because it is itself the target
    // of "us". An alias may also lead to a larger country, as "madeira" does to "portugal".
    const struct {
        const char *name;
        const char *alias; // empty: none
    } cases[] = {
        {"brasil", "brazil"},
        {"us", "usa"},
        {"united states of america", "usa"},
        {"russia", "russian federation"},
        {"cura\u00e7ao", "curacao"},
        {"st. lucia", "saint lucia"},
        {"timor-leste", "east timor"},
        {"us virgin islands", "virgin islands"},
        {"united kingdom", "uk"},
        {"saintt kitts & nevis", "saint kitts and nevis"},
        {"north korea", "korea (north)"},
        {"french southern lands", "french southern territories"},
        {"azoren", "azores"},
        {"madeira", "portugal"},
        // The pattern entry.
        {"st vincent", "saint vincent & the grenadines"},
        {"saint vincent and the grenadines", "saint vincent & the grenadines"},
        {"St. Vincent", "saint vincent & the grenadines"},
        // Exact names only: no trimming, no partial matches.
        {"usa", ""},
        {" us", ""},
        {"vincent", ""},
        {"germany", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(flagAliasForName(QString::fromUtf8(c.name)).toStdString(), c.alias) << c.name;
}

// A flag folder with files named by country code; only whether a file exists matters to the
// lookup.
class FlagFolders {
public:
    // EXPECT is used here because the ASSERT macros return from the function, which a constructor
    // does not allow. The subfolders must be made before the images, as saving an image does not
    // create folders.
    FlagFolders(const QStringList &codes, const QStringList &roundCodes)
    {
        EXPECT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath("rect");
        QDir(m_dir.path()).mkpath("round");
        for (const QString &code : codes)
            write(rect() + "/" + code + ".png");
        for (const QString &code : roundCodes)
            write(round() + "/" + code + ".png");
    }
    QString rect() const { return m_dir.filePath("rect"); }
    QString round() const { return m_dir.filePath("round"); }
    // The folders are deleted together with this object, so it has to outlive every lookup made
    // with the returned sources. The translations are captured by value and need no such care.
    THFlagSources sources(std::map<QString, QString> translations = {}) const
    {
        // An empty string tells the lookup that there is no translation.
        return THFlagSources{rect(), round(), [translations](const QString &name) {
                                 auto it = translations.find(name);
                                 return it == translations.end() ? QString() : it->second;
                             }};
    }

private:
    static void write(const QString &path)
    {
        // The image is real and plain red so that the test of the round flag can recognise its
        // colour after scaling.
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(path));
    }
    QTemporaryDir m_dir;
};

TEST(FlagLookup, TriesNameAliasPartsAndTranslationInOrder)
{
    // The codes are chosen for their gaps. There is no "br", so Brasil has an alias but no image,
    // and no "it", so Italia has a translation but no image. France has a rectangular flag but no
    // round one.
    const FlagFolders folders({"de", "us", "pt", "kr", "fr"}, {"de"});
    const THFlagSources sources = folders.sources({{"Deutschland", "Germany"}, {"Italia", "Italy"}});
    const QString unknown = QStringLiteral(":/flags/flag_unknown.svg");
    auto flag = [&](const char *code) { return folders.rect() + "/" + code + ".png"; };

    // Case and outer blanks do not matter here, unlike in the alias lookup. With a comma the parts
    // are tried from the left: "Florida, USA" fails on Florida and finds "us", while "France,
    // Germany" stops at "fr" although both images exist. Blanks around a part are ignored, as in
    // "Bavaria , Germany".
    const struct {
        const char *country;
        QString path;
    } cases[] = {
        {"", unknown},
        {"   ", unknown},
        {"Germany", flag("de")},
        {"  GERMANY ", flag("de")},
        {"United States", flag("us")},
        {"UNITED STATES", flag("us")},
        {"US", flag("us")},
        {"Azoren", flag("pt")},
        {"South Korea", flag("kr")},
        {"Korea, Republic of", flag("kr")},
        // An alias whose image is missing ends the search with the unknown flag.
        {"Brasil", unknown},
        // Parts: a state written first (no state flag here), then its country.
        {"Florida, USA", flag("us")},
        {"Bavaria , Germany", flag("de")},
        {"France, Germany", flag("fr")},
        // Translation of the untrimmed text.
        {"Deutschland", flag("de")},
        {"Italia", unknown}, // translated, but there is no image of Italy
        {"Atlantis", unknown},
        {"../de", unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(flagImageFilenameForCountry(QString::fromUtf8(c.country), sources), c.path) << c.country;

    EXPECT_EQ(roundFlagImageFilenameForCountry("Germany", sources), folders.round() + "/de.png");
    // The round lookup does not fall back to the rectangular image of France; it gives its own
    // unknown flag.
    EXPECT_EQ(roundFlagImageFilenameForCountry("France", sources), QStringLiteral(":/flags/flag_round_unknown.svg"));
    EXPECT_EQ(roundFlagImageFilenameForCountry("", sources), QStringLiteral(":/flags/flag_round_unknown.svg"));
}

TEST(FlagLookup, EveryCountryAndAliasTargetHasAFlagName)
{
    // Giving every country in the table an image means that a wrong path can only come from the
    // name lookup, for example from an alias that leads a proper name to another country.
    QStringList codes;
    for (const THCountry &country : knownCountries())
        codes.append(country.code.toLower());
    const FlagFolders folders(codes, {});
    const THFlagSources sources = folders.sources();
    // Without this lower bound an empty or shortened table would let the loop below pass.
    EXPECT_GE(knownCountries().size(), 240);
    for (const THCountry &country : knownCountries())
        EXPECT_EQ(flagImageFilenameForCountry(country.name, sources),
                  folders.rect() + "/" + country.code.toLower() + ".png")
            << country.name.toStdString();
    for (const char *alias : {"brasil",
                              "russia",
                              "curaçao",
                              "st lucia",
                              "turks and caicos",
                              "antigua",
                              "timor-leste",
                              "federated states of micronesia",
                              "virgin islands us",
                              "tobago",
                              "united kingdom",
                              "st kitts & nevis",
                              "jersey (british channel islands)",
                              "st eustatius",
                              "north korea",
                              "south korea",
                              "french southern lands",
                              "azoren",
                              "madeira",
                              "st vincent"}) {
        const QString path = flagImageFilenameForCountry(QString::fromUtf8(alias), sources);
        // Both unknown flags are resource paths starting with ":/flags", so a path in the
        // temporary folder proves that some country was found. Which country it was is not
        // compared here.
        EXPECT_TRUE(path.startsWith(folders.rect())) << alias << " -> " << path.toStdString();
    }
}

TEST(FlagLookup, BundledUnknownFlagsAreReadable)
{
    // This fails if the resources are not linked in or if Qt's SVG image plugin is missing, since
    // QImage is then null.
    for (const QString &path :
         {QStringLiteral(":/flags/flag_unknown.svg"), QStringLiteral(":/flags/flag_round_unknown.svg")})
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
}

TEST(FlagLookup, RoundFlagIsCutToACircle)
{
    const FlagFolders folders({}, {"de"});
    // The stored image is 8 by 8, so a result of 40 by 40 also shows that it is scaled to the
    // requested size.
    const QImage round = roundFlagImagForCountry("Germany", 40, folders.sources());
    ASSERT_EQ(round.size(), QSize(40, 40));
    EXPECT_EQ(round.pixel(20, 20), qRgb(255, 0, 0));
    // A corner pixel's centre is about 27.6 from the middle of the image, well outside the
    // circle's radius of 20, so it must be fully transparent.
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(round.pixel(39, 39)), 0);
    // No image for the country: the round unknown flag, cut the same way.
    const QImage unknown = roundFlagImagForCountry("Atlantis", 40, folders.sources());
    ASSERT_EQ(unknown.size(), QSize(40, 40));
    EXPECT_EQ(qAlpha(unknown.pixel(20, 20)), 255);
    EXPECT_EQ(qAlpha(unknown.pixel(0, 0)), 0);
}

// A GNU message catalogue with the given pairs (little-endian, no hash table).
QByteArray catalogue(const std::map<QByteArray, QByteArray> &pairs)
{
    const quint32 count = quint32(pairs.size()) + 1; // the header entry first
    // The format wants the original texts in ascending order so that readers can use a binary
    // search. The header's empty text sorts before all others, and the map delivers the rest
    // already sorted.
    QList<std::pair<QByteArray, QByteArray>> entries{
        {QByteArray(), QByteArray("Content-Type: text/plain; charset=UTF-8\n")}};
    for (const auto &pair : pairs)
        entries.append(pair);
    // The file is a header of 28 bytes, two tables with 8 bytes per entry, then the texts. For one
    // pair count is 2, so the originals table is at 28, the translations at 44 and the texts start
    // at 60.
    const quint32 originals = 28, translations = originals + count * 8;
    quint32 offset = translations + count * 8;
    QByteArray tables(int(count * 16), '\0'), strings;
    // Positions are given as offsets in the file, while the buffer starts after the header, hence
    // the subtraction.
    auto put = [&](quint32 at, quint32 value) { qToLittleEndian(value, tables.data() + (at - originals)); };
    // The first pass writes all originals and the second all translations, into one shared run of
    // texts.
    for (int pass = 0; pass < 2; ++pass) {
        for (quint32 i = 0; i < count; ++i) {
            const QByteArray &text = pass == 0 ? entries[i].first : entries[i].second;
            const quint32 table = pass == 0 ? originals : translations;
            put(table + i * 8, quint32(text.size()));
            // The position must be taken before the text is appended, as the current size is where
            // it will start. With one pair, "Germany" starts at 61, after the single zero byte of
            // the empty header text.
            put(table + i * 8 + 4, offset + quint32(strings.size()));
            strings += text;
            // The format requires a closing zero byte, which the stored length does not count.
            strings += '\0';
        }
    }
    QByteArray header(28, '\0');
    // The words at 20 and 24, which describe the hash table, stay zero. The first word is the
    // magic number of the format, and its byte order tells readers that the file is little-endian.
    for (auto [at, value] :
         {std::pair<int, quint32>{0, 0x950412de}, {4, 0}, {8, count}, {12, originals}, {16, translations}})
        qToLittleEndian(value, header.data() + at);
    return header + tables + strings;
}

// Gives each test its own temporary catalogue folder, since the framework creates a new fixture
// object every time. The folder is checked in SetUp because a failing ASSERT there keeps the test
// body from running.
class CountryNames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString folder() const { return m_dir.path(); }
    // Uses the gettext layout of locale, LC_MESSAGES and domain file. The file is closed when the
    // function returns, so its bytes are on disk before a lookup. A failing ASSERT leaves only
    // this function, not the calling test.
    void install(const QString &locale, const QByteArray &bytes)
    {
        const QString dir = m_dir.filePath(locale + "/LC_MESSAGES");
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile file(dir + "/iso_3166-1.mo");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_dir;
};

TEST_F(CountryNames, TranslatedNameIsTheEnglishNameOfAMatchInACandidateLanguage)
{
    // The text is split after the escaped bytes because "d" is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    install("de", catalogue({{"Germany", "Deutschland"},
                             {"South Korea", "S\xc3\xbc"
                                             "dkorea"},
                             {"Korea, Republic of", "Korea, Republik"},
                             {"United States", "Vereinigte Staaten"}}));
    install("fr_CA", catalogue({{"Germany", "Allemagne"}}));
    // The German catalogue is installed under "de" only, so the locale de_DE must fall back to its
    // language. The French one sits under its full locale name. No English catalogue exists, so
    // English names have to match without one.
    const QList<QLocale> german{QLocale("de_DE")}, english{QLocale("en_GB")};
    // The result is the name from the country table, not the catalogue's original text: "Korea,
    // Republik" belongs to "Korea, Republic of" but gives "South Korea". Only the languages passed
    // in count, which is why "Allemagne" is found once fr_CA joins the list.
    const struct {
        const char *text;
        QList<QLocale> locales;
        const char *english;
    } cases[] = {
        {"Deutschland", german, "Germany"},
        {"DEUTSCHLAND", german, "Germany"},
        {"s\xc3\xbc"
         "dkorea",
         german, "South Korea"},
        {"Korea, Republik", german, "South Korea"},
        {"Vereinigte Staaten", german, "United States"},
        {"Germany", german, ""}, // English is no candidate here
        {"Allemagne", german, ""},
        {"Allemagne", {QLocale("de_DE"), QLocale("fr_CA")}, "Germany"},
        {"united kingdom", english, "United Kingdom"},
        {"Korea, Republic of", english, "South Korea"},
        {"Deutschland", english, ""},
        {"Deutschland", {QLocale("it_IT")}, ""}, // no catalogue for Italian
        {"", german, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(translatedNameForCountry(QString::fromUtf8(c.text), c.locales, folder()).toStdString(), c.english)
            << c.text;
}

TEST(CountryCatalogue, DamagedCataloguesGiveNoNames)
{
    // This catalogue has 122 bytes, and "Deutschland" with its zero byte takes the last 12.
    // Cutting 12 bytes therefore removes exactly that text and leaves the tables whole.
    const QByteArray good = catalogue({{"Germany", "Deutschland"}});
    // Entry 1 of the originals table is at 36 (length, offset); of the translations at 52.
    auto patched = [&](int at, quint32 value) {
        QByteArray bytes = good;
        qToLittleEndian(value, bytes.data() + at);
        return bytes;
    };
    // Several values would slip past a bounds check done in 32 bits. A table of 16 bytes at
    // 0xfffffff0 ends at 0 after wrapping, and a length of 0xffffffff from offset 110 appears to
    // end at 109, inside the file. Such input must give no name and must not be read beyond the
    // end.
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"header cut short", good.left(20)},
        {"last text cut off", good.left(good.size() - 12)},
        {"huge count", patched(8, 0x7fffffff)},
        {"tables beyond the end", patched(16, 0xfffffff0)},
        {"offset beyond the end", patched(40, 0xfffffff0)},
        {"length beyond the end", patched(52, 0xffffffff)},
        {"no catalogue", QByteArray("not a catalogue at all, just some text")},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir; // a new path each time, as catalogues are remembered by path
        ASSERT_TRUE(QDir().mkpath(dir.filePath("de/LC_MESSAGES")));
        QFile file(dir.filePath("de/LC_MESSAGES/iso_3166-1.mo"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        // Closing flushes the buffered bytes; otherwise the lookup could see an empty file and the
        // row would not test its damage.
        file.close();
        EXPECT_EQ(translatedNameForCountry("Deutschland", {QLocale("de_DE")}, dir.path()), QString()) << c.what;
    }
    // The same file undamaged is read.
    QTemporaryDir dir;
    // Proves that the empty results above come from the damage and not from a wrong folder, file
    // name or locale.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("de/LC_MESSAGES")));
    QFile file(dir.filePath("de/LC_MESSAGES/iso_3166-1.mo"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(good);
    file.close();
    EXPECT_EQ(translatedNameForCountry("Deutschland", {QLocale("de_DE")}, dir.path()), QStringLiteral("Germany"));
}

TEST(CountryTable, NamesAreSortedAndComplete)
{
    const QStringList names = countryNames();
    // Equal sizes show that no country is dropped when the list of names is built; the order is
    // sampled with one pair below.
    EXPECT_EQ(names.size(), knownCountries().size());
    EXPECT_TRUE(names.contains("Germany"));
    EXPECT_TRUE(names.contains("United Kingdom"));
    EXPECT_LT(names.indexOf("Austria"), names.indexOf("Germany"));
}

TEST(CountryTable, SystemCataloguesTranslateWhenInstalled)
{
    const QString german = systemCountryCatalogueFolder() + "/de/LC_MESSAGES/iso_3166-1.mo";
    // The catalogues belong to the operating system's packages, so their absence is no failure.
    if (!QFileInfo::exists(german))
        GTEST_SKIP() << "the system has no country catalogues";
    EXPECT_EQ(translatedNameForCountry("Vereinigte Staaten", {QLocale("de_DE")}, systemCountryCatalogueFolder()),
              QStringLiteral("United States"));
    // An Austrian locale has to reach the German catalogue through its language, as the check
    // above only made sure of the "de" folder.
    EXPECT_EQ(translatedNameForCountry("Deutschland", {QLocale("de_AT")}, systemCountryCatalogueFolder()),
              QStringLiteral("Germany"));
}

}
