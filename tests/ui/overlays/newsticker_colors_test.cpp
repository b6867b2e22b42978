/*
 * Checks that a headline source's colour is a fixed function of its source name and its feed
 * address together, by comparing each pair of inputs with an upper-case hex colour worked out in
 * advance.
 */
#include "ui/overlays/newsticker_colors.h"

#include <gtest/gtest.h>

namespace merevane {
namespace {

// Expected colours from an independent computation (SHA-256 and the standard HSV conversion).
TEST(NewstickerSourceColor, IsDerivedFromSourceAndFeedAddress) {
    struct Case {
        const char* source;
        const char* feed_url;
        const char* color;
    };
    const Case cases[] = {
        {"abc", "", "#7C9F38"},
        {"tagesschau.de", "https://www.tagesschau.de/xml/rss2/", "#71921F"},
        {"Straße", "http://x/ä", "#73BD4E"},
        {"", "", "#992CB8"},
        {"BBC News World", "https://feeds.bbci.co.uk/news/world/rss.xml", "#BC335F"},
    };
    for (const Case& c : cases) {
        // Both inputs are read as UTF-8, so the umlaut cases reach the function as the same
        // characters the expected colours were computed from. The source is printed on failure to
        // name the case.
        EXPECT_EQ(_newsticker_source_color(QString::fromUtf8(c.source), QString::fromUtf8(c.feed_url)),
                  QString::fromLatin1(c.color))
            << c.source;
    }
}

} // namespace
} // namespace merevane
