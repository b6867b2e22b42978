/*
 * Checks the OPML subscription-list reader and writer. read_opml turns document bytes into feed
 * entries, a count and capped list of unusable entries, or an error text. read_opml_file adds a
 * size cap and a read-error text, and write_opml_file writes the export that opml_document
 * produces, which the reader must read back unchanged. The cases cover files from other feed
 * readers, entity expansion limits, external references, length caps, folder-to-category mapping
 * and the program's namespaced attributes. Documents are mostly built in memory; fixtures come
 * through read_data, and only the file tests use a temporary directory.
 */
#include "app_metadata/app_metadata.h"
#include "opml_io/opml.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <gtest/gtest.h>

namespace merevane {

// Lives in merevane and not in the anonymous namespace, so googletest finds it by
// argument-dependent lookup and failing comparisons of feed lists print their fields.
void PrintTo(const OpmlFeed& feed, std::ostream* os) {
    *os << "{" << feed.name.toStdString() << ", " << feed.url.toStdString() << ", "
        << feed.category.toStdString() << ", " << feed.language.toStdString() << "}";
}

namespace {

OpmlFeed entry(const QString& name, const QString& url, const QString& category,
               const QString& language = QStringLiteral("de")) {
    return OpmlFeed{name, url, category, language};
}

// A minimal OPML 2.0 document with an empty head, so each case only writes its outlines.
QByteArray body_only(const QByteArray& outlines) {
    return "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><head/><body>" + outlines + "</body></opml>";
}

// Nine levels of ten references each. l0 is 3 characters, l1 is 30, and l9 is 3×10^9 characters,
// all from a document of under 2 KB.
QByteArray billion_laughs() {
    QByteArray document = "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [\n<!ENTITY l0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        document += "<!ENTITY l" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            document += "&l" + QByteArray::number(level - 1) + ";";
        }
        document += "\">\n";
    }
    document +=
        "]>\n<opml version=\"2.0\"><body><outline text=\"&l9;\" xmlUrl=\"https://bombe.example/rss\"/>"
        "</body></opml>";
    return document;
}

// A thousand feeds inside one folder named "Technik", matched by thousand_entries below.
QByteArray thousand_feeds() {
    QByteArray outlines;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray n = QByteArray::number(i);
        outlines +=
            "<outline text=\"Feed " + n + "\" type=\"rss\" xmlUrl=\"https://f" + n + ".example/rss\"/>";
    }
    return body_only("<outline text=\"Technik\">" + outlines + "</outline>");
}

QList<OpmlFeed> thousand_entries() {
    QList<OpmlFeed> feeds;
    for (int i = 0; i < 1000; ++i) {
        feeds.append(entry(QStringLiteral("Feed %1").arg(i), QStringLiteral("https://f%1.example/rss").arg(i),
                           QStringLiteral("Technik")));
    }
    return feeds;
}

struct ReadCase {
    const char* what;
    QByteArray document;
    QList<OpmlFeed> feeds;
    int unreadable = 0;
    // Start of the error text; empty when the file must be read.
    QString error;
};

TEST(OpmlRead, FilesAsFeedReadersWriteThem) {
    // Entries outside any folder, or in folders with no known category, come back as "Politik".
    const QString politik = QStringLiteral("Politik");
    // Error cases expect empty feeds and a zero count: a truncated file is refused whole, even
    // after good entries. In the path-form case the last segment of the first path is used
    // ("/Nachrichten/Sport,/Kultur" gives "Sport"), and both odd languages come back as "de".
    // Duplicate addresses are kept for the import to sort out.
    const std::vector<ReadCase> cases{
        {"nested folders, attributes in any order, head outlines ignored",
         test::read_data(QStringLiteral("opml/nested-folders.opml")),
         {entry(QStringLiteral("Sterne & Weltraum"), QStringLiteral("https://sterne.example/rss"),
                QStringLiteral("Wissenschaft")),
          entry(QStringLiteral("Ein Blog"), QStringLiteral("https://blog.example/atom.xml"),
                QStringLiteral("Wissenschaft")),
          entry(QStringLiteral("Hardware"), QStringLiteral("https://hw.example/feed"),
                QStringLiteral("Technik")),
          entry(QStringLiteral("Bastelei"), QStringLiteral("https://bastel.example/feed"), politik),
          entry(QStringLiteral("Arzt"), QStringLiteral("http://arzt.example/rss"),
                QStringLiteral("Gesundheit"), QStringLiteral("en")),
          entry(QStringLiteral("Oben"), QStringLiteral("https://oben.example/rss.xml"),
                QStringLiteral("Nachrichten"))},
         0,
         {}},
        {"OPML 1.0 with title only, attribute names in any case, character references, unusable entries",
         test::read_data(QStringLiteral("opml/opml1-title-only.opml")),
         {entry(QStringLiteral("K\u00FCrzlich"), QStringLiteral("https://kurz.example/feed"), politik,
                QStringLiteral("fr")),
          entry(QStringLiteral("M\u00FCller <Blog>"), QStringLiteral("https://mueller.example/rss"), politik),
          entry(QStringLiteral("https://ohne-namen.example/rss"),
                QStringLiteral("https://ohne-namen.example/rss"), politik)},
         4,
         {}},
        {"declared encoding other than UTF-8",
         test::read_data(QStringLiteral("opml/latin1.opml")),
         {entry(QStringLiteral("Gr\u00FC\u00DFe"), QStringLiteral("https://latin.example/rss"), politik)},
         0,
         {}},
        {"internal entities and predefined ones in attributes",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [<!ENTITY site \"Beispiel &amp; Co\"><!ENTITY both "
         "\"&site; &#8212; &quot;Neu&quot;\">]>\n<opml version=\"1.1\"><body><outline text=\"&both;\" "
         "xmlUrl=\"https://e.example/rss?a=1&amp;b=2\"/></body></opml>",
         {entry(QStringLiteral("Beispiel & Co \u2014 \"Neu\""),
                QStringLiteral("https://e.example/rss?a=1&b=2"), politik)},
         0,
         {}},
        {"path form of the category attribute and unusable languages",
         body_only(
             "<outline text=\"A\" xmlUrl=\"https://a.example/\" category=\"/Nachrichten/Sport,/Kultur\" "
             "language=\"x1\"/><outline text=\"B\" xmlUrl=\"https://b.example/\" category=\"/Boston/Wetter\" "
             "language=\"de_AT\"/>"),
         {entry(QStringLiteral("A"), QStringLiteral("https://a.example/"), QStringLiteral("Sport")),
          entry(QStringLiteral("B"), QStringLiteral("https://b.example/"), QStringLiteral("Wetter"))},
         0,
         {}},
        {"the same address twice stays twice (the import skips it)",
         body_only("<outline text=\"A\" xmlUrl=\"https://a.example/\"/><outline text=\"A2\" "
                   "xmlUrl=\"https://a.example/\"/>"),
         {entry(QStringLiteral("A"), QStringLiteral("https://a.example/"), politik),
          entry(QStringLiteral("A2"), QStringLiteral("https://a.example/"), politik)},
         0,
         {}},
        {"an empty body", body_only(""), {}, 0, {}},
        {"a broken file",
         body_only("<outline text=\"A\" xmlUrl=\"https://a.example/\">").left(70),
         {},
         0,
         QStringLiteral("Die OPML-Datei ist fehlerhaft: ")},
        {"a truncated file after good entries",
         body_only("<outline text=\"A\" xmlUrl=\"https://a.example/\"/><outline text=\"B\" "),
         {},
         0,
         QStringLiteral("Die OPML-Datei ist fehlerhaft: ")},
        {"no XML at all",
         "Name;URL\nA;https://a.example/\n",
         {},
         0,
         QStringLiteral("Die OPML-Datei ist fehlerhaft: ")},
        {"an empty file", "", {}, 0, QStringLiteral("Die OPML-Datei ist fehlerhaft: ")},
        {"a feed instead of a subscription list",
         "<rss version=\"2.0\"><channel><item><title>x</title></item></channel></rss>",
         {},
         0,
         QStringLiteral("Die Datei ist keine OPML-Datei.")},
        {"an opml root without body",
         "<opml version=\"2.0\"><head/></opml>",
         {},
         0,
         QStringLiteral("Die Datei ist keine OPML-Datei.")},
        {"billion laughs", billion_laughs(), {}, 0, QStringLiteral("Die OPML-Datei ist fehlerhaft: ")},
        {"a thousand feeds in one folder", thousand_feeds(), thousand_entries(), 0, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Feeds and the unreadable count are compared in every case, so a refused file must also
        // return no entries.
        const OpmlReadResult result = read_opml(c.document);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(result.ok()) << result.error.toStdString();
        } else {
            EXPECT_TRUE(result.error.startsWith(c.error)) << result.error.toStdString();
        }
        EXPECT_EQ(result.feeds, c.feeds);
        EXPECT_EQ(result.unreadable, c.unreadable);
    }
}

// One entity of `entity_bytes` characters used in the name of `outlines` entries.
QByteArray amplifying_document(int entity_bytes, int outlines) {
    // One entity of entity_bytes characters, referenced once per outline, so the expanded text is
    // about entity_bytes × outlines.
    QByteArray document = "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [\n<!ENTITY big \"" +
                          QByteArray(entity_bytes, 'x') + "\">\n]>\n<opml version=\"2.0\"><body>";
    for (int i = 0; i < outlines; ++i) {
        document += "<outline text=\"&big;\" xmlUrl=\"https://f" + QByteArray::number(i) + ".example/rss\"/>";
    }
    return document + "</body></opml>";
}

TEST(OpmlRead, EntityExpansionHasOneBudgetForTheWholeFile) {
    // Under 1 MB that would expand to about 700 MB of names.
    const QByteArray bomb = amplifying_document(60 * 1024, 12000);
    ASSERT_LT(bomb.size(), 1024 * 1024);
    const OpmlReadResult refused = read_opml(bomb);
    EXPECT_EQ(refused.error,
              QStringLiteral("Die OPML-Datei ist fehlerhaft: Ihre Entitäten ergeben mehr als 4 MiB Text."));
    EXPECT_TRUE(refused.feeds.isEmpty());

    // Nested entities count with everything they add, not with their own length.
    QByteArray nested =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [<!ENTITY a \"" + QByteArray(1000, 'a') +
        "\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "]>\n<opml><body>";
    for (int i = 0; i < 600; ++i) {
        nested += "<outline text=\"&c;\" xmlUrl=\"https://n" + QByteArray::number(i) + ".example/\"/>";
    }
    nested += "</body></opml>";
    EXPECT_TRUE(read_opml(nested).error.startsWith(QStringLiteral("Die OPML-Datei ist fehlerhaft: ")));

    // An entity for a common part of many entries stays well within the budget.
    const OpmlReadResult fine = read_opml(amplifying_document(40, 5000));
    EXPECT_TRUE(fine.ok()) << fine.error.toStdString();
    ASSERT_EQ(fine.feeds.size(), 5000);
    EXPECT_EQ(fine.feeds.last().name, QString(40, u'x'));
}

TEST(OpmlRead, LongNamesAreCutAndLongAddressesUnreadable) {
    const QString long_name = QString(MAX_OPML_NAME_CHARS + 50, u'n');
    const QByteArray long_path(MAX_OPML_ADDRESS_CHARS, 'p');
    const OpmlReadResult result =
        read_opml(body_only("<outline text=\"" + long_name.toUtf8() +
                            "\" xmlUrl=\"https://lang.example/rss\"/>"
                            "<outline text=\"Weg zu lang\" xmlUrl=\"https://lang.example/" +
                            long_path +
                            "\"/>"
                            "<outline xmlUrl=\"https://lang.example/" +
                            long_path +
                            "\"/>"
                            "<outline text=\"Knapp\" xmlUrl=\"https://lang.example/" +
                            long_path.left(MAX_OPML_ADDRESS_CHARS - 25) + "\"/>"));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_EQ(result.feeds.size(), 2);
    EXPECT_EQ(result.feeds.first().name, long_name.left(MAX_OPML_NAME_CHARS));
    EXPECT_EQ(result.feeds.last().name, QStringLiteral("Knapp"));
    EXPECT_EQ(result.unreadable, 2);
    ASSERT_EQ(result.unreadable_names.size(), 2);
    EXPECT_EQ(result.unreadable_names.first(), QStringLiteral("Weg zu lang"));
    // Without a name the address stands for the entry, cut like a name.
    EXPECT_EQ(result.unreadable_names.last().size(), MAX_OPML_NAME_CHARS);
}

TEST(OpmlRead, UnreadableEntriesAreNamedUpToALimit) {
    QByteArray outlines;
    for (int i = 0; i < MAX_OPML_LISTED_NAMES + 3; ++i) {
        outlines += "<outline text=\"Kaputt " + QByteArray::number(i) + "\" xmlUrl=\"feed://k.example/\"/>";
    }
    outlines += "<outline type=\"rss\"/>";
    const OpmlReadResult result = read_opml(body_only(outlines));
    // All MAX + 4 count, but only the first MAX names are listed, in document order.
    EXPECT_EQ(result.unreadable, MAX_OPML_LISTED_NAMES + 4);
    ASSERT_EQ(result.unreadable_names.size(), MAX_OPML_LISTED_NAMES);
    EXPECT_EQ(result.unreadable_names.first(), QStringLiteral("Kaputt 0"));

    const OpmlReadResult nameless = read_opml(body_only("<outline type=\"rss\"/>"));
    EXPECT_EQ(nameless.unreadable_names, QStringList{QStringLiteral("(ohne Namen)")});
}

// Folder names are trimmed and matched ignoring case, on the whole word only. "Spaces" and
// "Technik-Blogs" match nothing, and such folders leave the entry at "Politik".
TEST(OpmlRead, CommonFolderNamesGiveTheProgramsCategories) {
    const struct {
        const char* folder;
        const char* category;
    } cases[] = {
        {"News", "Politik"},
        {" nachrichten ", "Politik"},
        {"Tech", "Technik"},
        {"TECHNOLOGY", "Technik"},
        {"IT", "Technik"},
        {"Science", "Wissenschaft"},
        {"Space", "Raumfahrt"},
        {"Sports", "Sport"},
        {"sport", "Sport"},
        {"World", "International"},
        {"Business", "Wirtschaft"},
        {"Health", "Gesundheit"},
        {"Environment", "Klima & Umwelt"},
        {"Culture", "Kultur"},
        {"Blogs", "Politik"},
        {"Technik-Blogs", "Politik"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const OpmlReadResult result =
            read_opml(body_only("<outline text=\"" + QByteArray(c.folder) +
                                "\"><outline text=\"F\" xmlUrl=\"https://f.example/\"/>"
                                "</outline>"));
        ASSERT_EQ(result.feeds.size(), 1);
        EXPECT_EQ(result.feeds.first().category, QString::fromUtf8(c.category));
    }
    EXPECT_EQ(folder_category(QStringLiteral("  Space\t")), QStringLiteral("Raumfahrt"));
    EXPECT_EQ(folder_category(QStringLiteral("Spaces")), QString());

    // Precedence: one of the program's own categories in an outer folder beats a common name
    // inside it. A common folder name beats the entry's category attribute. A folder equal to that
    // attribute keeps it as it is. The attribute's path form is mapped by its last segment.
    const struct {
        const char* what;
        QByteArray outlines;
        const char* category;
    } nesting[] = {
        {"one of the program's categories outside wins over a common name inside",
         "<outline text=\"Sport\"><outline text=\"Tech\"><outline text=\"F\" xmlUrl=\"https://f.example/\"/>"
         "</outline></outline>",
         "Sport"},
        {"a common name wins over the entry's own attribute",
         "<outline text=\"Science\"><outline text=\"F\" xmlUrl=\"https://f.example/\" category=\"Hobby\"/>"
         "</outline>",
         "Wissenschaft"},
        {"a folder carrying the entry's own category is our export of a category of the user's",
         "<outline text=\"Nachrichten\"><outline text=\"F\" xmlUrl=\"https://f.example/\" "
         "category=\"Nachrichten\"/></outline>",
         "Nachrichten"},
        {"a common name in the path form of the attribute",
         "<outline text=\"F\" xmlUrl=\"https://f.example/\" category=\"/Feeds/Space\"/>", "Raumfahrt"},
    };
    for (const auto& c : nesting) {
        SCOPED_TRACE(c.what);
        const OpmlReadResult result = read_opml(body_only(c.outlines));
        ASSERT_EQ(result.feeds.size(), 1);
        EXPECT_EQ(result.feeds.first().category, QString::fromUtf8(c.category));
    }
}

TEST(OpmlRead, OwnSwitchesAreReadOnlyInTheProgramsNamespace) {
    // The switches are recognized by namespace URI. The same local names under another namespace
    // are ignored, and so is a value that is neither true nor false.
    const QByteArray ns =
        "xmlns:m=\"" + QByteArray(OPML_NAMESPACE_URI) + "\" xmlns:o=\"https://other.example/\"";
    const OpmlReadResult result = read_opml(
        "<opml version=\"2.0\" " + ns +
        "><body>"
        "<outline text=\"A\" xmlUrl=\"https://a.example/\" m:enabled=\"false\" m:speechEnabled=\"true\"/>"
        "<outline text=\"B\" xmlUrl=\"https://b.example/\" o:enabled=\"false\" o:speechEnabled=\"true\"/>"
        "<outline text=\"C\" xmlUrl=\"https://c.example/\" m:enabled=\"vielleicht\"/>"
        "</body></opml>");
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_EQ(result.feeds.size(), 3);
    EXPECT_EQ(result.feeds[0].enabled, std::optional<bool>(false));
    EXPECT_EQ(result.feeds[0].speech_enabled, std::optional<bool>(true));
    EXPECT_EQ(result.feeds[1].enabled, std::nullopt);
    EXPECT_EQ(result.feeds[1].speech_enabled, std::nullopt);
    EXPECT_EQ(result.feeds[2].enabled, std::nullopt);
}

TEST(OpmlRead, NothingOutsideTheFileIsRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString secret_path = dir.filePath(QStringLiteral("geheim.txt"));
    QFile secret(secret_path);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("GEHEIMNIS-4711");
    secret.close();
    const QByteArray url = QUrl::fromLocalFile(secret_path).toEncoded();
    // The marker text can reach a result through three routes: an external general entity, an
    // external parameter entity and an external DTD subset. Whether the document is refused or
    // read, neither the error nor any feed may carry it.
    const std::vector<QByteArray> documents{
        "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [<!ENTITY xxe SYSTEM \"" + url +
            "\">]>\n<opml><body><outline text=\"Leck &xxe;\" "
            "xmlUrl=\"https://x.example/&xxe;\"/></body></opml>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [<!ENTITY % p SYSTEM \"" + url +
            "\"> %p;]>\n<opml><body><outline text=\"Leck\" xmlUrl=\"https://x.example/\"/></body></opml>",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE opml SYSTEM \"" + url +
            "\">\n<opml><body><outline text=\"Leck\" xmlUrl=\"https://x.example/\"/></body></opml>",
    };
    for (const QByteArray& document : documents) {
        SCOPED_TRACE(document.constData());
        const OpmlReadResult result = read_opml(document);
        EXPECT_FALSE(result.error.contains(QStringLiteral("GEHEIMNIS")));
        for (const OpmlFeed& feed : result.feeds) {
            EXPECT_FALSE(feed.name.contains(QStringLiteral("GEHEIMNIS")));
            EXPECT_FALSE(feed.url.contains(QStringLiteral("GEHEIMNIS")));
        }
    }
}

TEST(OpmlRead, FilesOverTheCapAreRefusedBeforeParsing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("riesig.opml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray head = body_only("<outline text=\"A\" xmlUrl=\"https://a.example/\"/>");
    // The head is written without its 14-byte closing "</body></opml>", then padded with spaces
    // and closed again. The file stays well-formed but is larger than the cap, so only the size
    // can refuse it.
    file.write(head.left(head.size() - 14));
    file.write(QByteArray(MAX_OPML_FILE_BYTES, ' '));
    file.write("</body></opml>");
    file.close();
    const OpmlReadResult result = read_opml_file(path);
    EXPECT_EQ(result.error, QStringLiteral("Die Datei ist größer als 16 MiB und wird nicht importiert."));
    EXPECT_TRUE(result.feeds.isEmpty());

    const OpmlReadResult missing = read_opml_file(dir.filePath(QStringLiteral("fehlt.opml")));
    EXPECT_TRUE(missing.error.startsWith(QStringLiteral("Die Datei konnte nicht gelesen werden: ")));
}

// The sample covers characters that need escaping, disabled feeds, a duplicate category,
// categories outside the program's list and one that looks like the path form with a comma.
QList<FeedConfig> sample_feeds() {
    return {
        FeedConfig{QStringLiteral("Tagesschau"), QStringLiteral("https://ts.example/rss"),
                   QStringLiteral("Politik"), QStringLiteral("de"), true, true},
        FeedConfig{QStringLiteral("Sterne & \"Weltraum\" <neu>"),
                   QStringLiteral("https://s.example/rss?a=1&b=2"), QStringLiteral("Astronomie"),
                   QStringLiteral("en"), false, false},
        FeedConfig{QStringLiteral("Eigenes"), QStringLiteral("http://eigen.example/feed"),
                   QStringLiteral("Nachrichten"), QStringLiteral("fr"), true, false},
        FeedConfig{QStringLiteral("Schräg"), QStringLiteral("https://schraeg.example/feed"),
                   QStringLiteral("/dev/null, A"), QStringLiteral("de"), true, true},
        FeedConfig{QStringLiteral("Klima"), QStringLiteral("https://klima.example/feed"),
                   QStringLiteral("Klima & Umwelt"), QStringLiteral("de"), true, true},
        FeedConfig{QStringLiteral("Noch Politik"), QStringLiteral("https://p2.example/feed"),
                   QStringLiteral("Politik"), QStringLiteral("de"), true, true},
    };
}

TEST(OpmlWrite, OwnImportReadsTheExportBack) {
    const QList<FeedConfig> feeds = sample_feeds();
    const OpmlReadResult result = read_opml(opml_document(feeds, QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.unreadable, 0);
    ASSERT_EQ(result.feeds.size(), feeds.size());
    // Grouped by category: the program's categories in their order, then the others in order of use.
    const QStringList expected_order{
        QStringLiteral("Tagesschau"), QStringLiteral("Noch Politik"),
        QStringLiteral("Klima"),      QStringLiteral("Sterne & \"Weltraum\" <neu>"),
        QStringLiteral("Eigenes"),    QStringLiteral("Schräg")};
    for (qsizetype i = 0; i < result.feeds.size(); ++i) {
        EXPECT_EQ(result.feeds.at(i).name, expected_order.at(i));
        // The export reorders feeds, so each one is paired with its original by name; the names in
        // the sample are unique.
        const auto original = std::find_if(feeds.cbegin(), feeds.cend(), [&](const FeedConfig& f) {
            return f.name == result.feeds.at(i).name;
        });
        ASSERT_NE(original, feeds.cend());
        EXPECT_EQ(result.feeds.at(i).url, original->url);
        // The path-like "/dev/null, A" must come back as written, not be split as a path list.
        EXPECT_EQ(result.feeds.at(i).category, original->category);
        EXPECT_EQ(result.feeds.at(i).language, original->language);
        // "Aktiv" and "Vorlesen" travel in the program's own attributes.
        EXPECT_EQ(result.feeds.at(i).enabled, std::optional<bool>(original->enabled));
        EXPECT_EQ(result.feeds.at(i).speech_enabled, std::optional<bool>(original->speech_enabled));
    }
}

TEST(OpmlWrite, APlainXmlParserReadsOpml20) {
    const QByteArray document =
        opml_document(sample_feeds(), QDateTime(QDate(2026, 5, 21), QTime(8, 15), Qt::UTC));
    QXmlStreamReader reader(document);
    QString version;
    QString date;
    int folders = 0;
    QStringList urls;
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            if (reader.name() == QLatin1String("opml")) {
                version = reader.attributes().value(QLatin1String("version")).toString();
            } else if (reader.name() == QLatin1String("dateCreated")) {
                date = reader.readElementText();
                // readElementText consumes the end tag, so the end-element branch never sees it;
                // this decrement balances the increment above.
                --depth;
            } else if (reader.name() == QLatin1String("outline")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                if (attributes.hasAttribute(QLatin1String("xmlUrl"))) {
                    // Expected depth: opml, body, folder, then the feed at depth 4; folders sit at
                    // depth 3.
                    EXPECT_EQ(depth, 4);
                    EXPECT_EQ(attributes.value(QLatin1String("type")), QLatin1String("rss"));
                    EXPECT_EQ(attributes.value(QLatin1String("text")),
                              attributes.value(QLatin1String("title")));
                    urls.append(attributes.value(QLatin1String("xmlUrl")).toString());
                } else {
                    EXPECT_EQ(depth, 3);
                    ++folders;
                }
            }
        } else if (reader.isEndElement()) {
            --depth;
        }
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(version, QStringLiteral("2.0"));
    EXPECT_EQ(date, QStringLiteral("Thu, 21 May 2026 08:15:00 GMT"));
    // Five folders, one for each distinct category in the sample.
    EXPECT_EQ(folders, 5);
    EXPECT_EQ(urls.size(), 6);
    EXPECT_TRUE(urls.contains(QStringLiteral("https://s.example/rss?a=1&b=2")));
}

TEST(OpmlWrite, TextsThatXmlCannotCarryAsTheyAreStayReadable) {
    // The name holds a newline, a tab, a control character that XML 1.0 cannot contain, "]]>" and
    // literal "&amp;".
    const QList<FeedConfig> feeds{FeedConfig{QStringLiteral("Zeile\neins\tzwei\x01 ]]> &amp;"),
                                             QStringLiteral("https://z.example/rss"),
                                             QStringLiteral("Politik"), QStringLiteral("de"), true, true}};
    const OpmlReadResult result = read_opml(opml_document(feeds, QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_EQ(result.feeds.size(), 1);
    // The import collapses white space in names, as it does for every file.
    EXPECT_EQ(result.feeds.first().name, QStringLiteral("Zeile eins zwei ]]> &amp;"));
}

TEST(OpmlWrite, TheFileIsReplacedWholeOrNotAtAll) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("feeds.opml"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("alt");
    old.close();
    // A file of the user's beside the target is not a temporary file of ours.
    QFile neighbour(dir.filePath(QStringLiteral("feeds.tmp")));
    ASSERT_TRUE(neighbour.open(QIODevice::WriteOnly));
    neighbour.write("nachbar");
    neighbour.close();

    QString error;
    ASSERT_TRUE(write_opml_file(path, sample_feeds(), &error)) << error.toStdString();
    EXPECT_EQ(read_opml_file(path).feeds.size(), 6);
    // Exactly two files remain, the target and the neighbour, so no temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    QFile kept(dir.filePath(QStringLiteral("feeds.tmp")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("nachbar"));

    // Writing into a missing directory fails and fills in an error text instead of creating the
    // path.
    EXPECT_FALSE(write_opml_file(dir.filePath(QStringLiteral("fehlt/feeds.opml")), sample_feeds(), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Die OPML-Datei konnte nicht geschrieben werden: ")));
}

TEST(OpmlAddressKey, SchemesDoNotMakeANewFeed) {
    // Surrounding spaces and the scheme, in any letter case, are dropped, so http and https forms
    // give the same key. The path keeps its case.
    EXPECT_EQ(opml_address_key(QStringLiteral(" HTTP://a.example/rss ")), QStringLiteral("a.example/rss"));
    EXPECT_EQ(opml_address_key(QStringLiteral("https://a.example/rss")), QStringLiteral("a.example/rss"));
    EXPECT_NE(opml_address_key(QStringLiteral("https://a.example/RSS")), QStringLiteral("a.example/rss"));
}

} // namespace
} // namespace merevane
