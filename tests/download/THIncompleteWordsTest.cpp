// The words of a run that could not read every dive whole: one dive and many, in both counts.

#include "download/THImporter.h"

#include <gtest/gtest.h>

TEST(IncompleteWords, OneAndManyInBothCounts)
{
    const struct {
        quint64 missed;
        quint64 stored;
        const char *missedWords;
        const char *storedWords;
    } cases[] = {
        {1, 4, "1 dive was left out", "4 new dives were stored"},
        {2, 1, "2 dives were left out", "1 new dive was stored"},
        {1, 0, "1 dive was left out", "0 new dives were stored"},
    };
    for (const auto &c : cases) {
        const QString words = THImporter::incompleteReason(c.missed, c.stored);
        EXPECT_TRUE(words.contains(QLatin1String(c.missedWords))) << words.toStdString();
        EXPECT_TRUE(words.contains(QLatin1String(c.storedWords))) << words.toStdString();
    }
}
