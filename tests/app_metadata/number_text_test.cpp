/*
 * Tests two German text helpers: format_decimal gives a fixed number of decimals with a comma and
 * no thousands grouping, and count_text chooses between singular and plural.
 */
#include "app_metadata/app_metadata.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

// 92.568 rounds up to 92,6, 0.04 rounds down to 0,0, and 1234567 stays ungrouped.
TEST(NumberText, GermanDecimalCommaWithoutThousandsSeparator) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {0.0, 1, "0,0"},           {0.04, 1, "0,0"},    {92.568, 1, "92,6"}, {5067.6, 1, "5067,6"},
        {1234567.0, 0, "1234567"}, {-2.25, 2, "-2,25"}, {12.0, 3, "12,000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_decimal(c.value, c.decimals), QString::fromLatin1(c.expected)) << c.value;
    }
}

// Only exactly 1 is singular; 0, 21 and -1 take the plural.
TEST(NumberText, OneTakesTheSingular) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 Meldungen"}, {1, "1 Meldung"}, {2, "2 Meldungen"}, {21, "21 Meldungen"}, {-1, "-1 Meldungen"},
    };
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(count_text(count, QStringLiteral("Meldung"), QStringLiteral("Meldungen")),
                  QString::fromUtf8(expected));
    }
}

} // namespace
} // namespace merevane
