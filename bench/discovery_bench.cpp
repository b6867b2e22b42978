// Feed discovery over a directory page of about 1 MB beside a bare libxml2 parse of the same page:
// the same HTML parser with no callbacks, and the usual tree-building parse. Prints the median of
// several runs in milliseconds.
//
//     discovery_bench [runs]

#include "feed_catalog/feed_catalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <libxml/HTMLparser.h>
#include <vector>

namespace {

// A directory page as publishers build them: navigation, scripts, and long tables of feeds with a
// description and several links per row.
QByteArray directory_page() {
    // The head holds one rel="alternate" RSS link and a script whose text contains a "<"
    // comparison, so link discovery in the head and script text are both exercised before the body
    // starts.
    QByteArray page = "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>RSS-Feeds</title>"
                      "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"Alle Meldungen\" "
                      "href=\"/index~rss2.xml\"><script>window.dataLayer=[];function t(){return 1<2;}</script>"
                      "<style>td{padding:2px}</style></head><body><nav><ul>";
    // Forty navigation links to section pages give the parser ordinary anchors that are not feeds.
    for (int i = 0; i < 40; ++i) {
        page += "<li><a href=\"/ressort/" + QByteArray::number(i) + "/\">Ressort " + QByteArray::number(i) +
                "</a></li>";
    }
    page += "</ul></nav><main><h1>RSS-Feeds</h1><table>";
    int row = 0;
    // Rows are appended until the page reaches 1 MiB (1048576 bytes), and the last row pushes it
    // slightly past that, so page_bytes prints a little more. Each row has a .xml feed path, a web
    // page link and a podcast URL ending in /feed/, along with entities and an em element.
    while (page.size() < 1024 * 1024) {
        // row++ numbers the rows, so every feed URL is distinct: /feeds/thema-0.xml,
        // /feeds/thema-1.xml, and so on.
        const QByteArray n = QByteArray::number(row++);
        page += "<tr><td class=\"name\"><a href=\"/feeds/thema-" + n + ".xml\">Thema " + n +
                " &ndash; Nachrichten &amp; Hintergr&uuml;nde</a></td><td>Meldungen aus Politik, Wirtschaft "
                "und Kultur mit <em>Analysen</em> und Kommentaren.</td><td><a href=\"/thema/" + n +
                "/\">Webseite</a> <a href=\"https://example.org/podcast/" + n + "/feed/\">Podcast</a></td></tr>\n";
    }
    page += "</table></main><footer><a href=\"/impressum\">Impressum</a></footer></body></html>";
    return page;
}

// Takes the vector by value, so sorting leaves the caller's samples in run order. With an even
// count it returns the upper of the two middle values. Callers always pass at least one sample
// because main keeps runs at 1 or more.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs the measured steps in turn, so a machine that gets busier meanwhile weighs on all of them alike.
std::vector<double> interleaved_medians(int runs, const std::vector<std::function<void()>>& steps) {
    // One list of times per step, so times[k][i] is the i-th run of step k.
    std::vector<std::vector<double>> times(steps.size());
    // Runs form the outer loop and steps the inner one. With 21 runs and four steps the calls go
    // step 0, 1, 2, 3, 0, 1, ..., which makes 84 timed calls.
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < steps.size(); ++k) {
            QElapsedTimer timer;
            timer.start();
            steps[k]();
            times[k].push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
    }
    std::vector<double> result;
    for (const std::vector<double>& step : times) {
        result.push_back(median(step));
    }
    return result;
}

void bare_sax_parse(const QByteArray& page) {
    htmlParserCtxtPtr parser = htmlNewParserCtxt();
    // Zeroing the SAX handler leaves libxml2 with no callbacks, so it only tokenises and builds no
    // tree. This gives the floor against which the discovery code is compared.
    std::memset(parser->sax, 0, sizeof(htmlSAXHandler));
    // Uses the same options as tree_parse plus NOBLANKS and NOIMPLIED, which drop whitespace-only
    // text and the implied html and body elements.
    htmlDocPtr document = htmlCtxtReadMemory(parser, page.constData(), static_cast<int>(page.size()), nullptr,
                                             "UTF-8",
                                             HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                                 HTML_PARSE_NONET | HTML_PARSE_NOBLANKS | HTML_PARSE_NOIMPLIED);
    if (document != nullptr) {
        xmlFreeDoc(document);
    }
    htmlFreeParserCtxt(parser);
}

void tree_parse(const QByteArray& page) {
    // The ordinary tree-building parse with the default handlers. The document is freed at once,
    // so the timing covers building and tearing down the tree.
    htmlDocPtr document =
        htmlReadMemory(page.constData(), static_cast<int>(page.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    xmlFreeDoc(document);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Defaults to 21 runs. A value below 1, or text that is not a number, becomes 1, so median
    // always gets a sample.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    // Initialises libxml2 once, before any timed run, so its setup is not charged to the first
    // step.
    xmlInitParser();
    const QByteArray page = directory_page();
    const QUrl page_url(QStringLiteral("https://example.org/infoservices/rssfeeds"));
    qsizetype found = 0;
    qsizetype feeds = 0;
    // The order of the steps fixes the indexes read below: 0 is discovery plus the feed-like
    // count, 1 the bare SAX parse, 2 the tree parse and 3 discovery alone.
    const std::vector<double> medians = interleaved_medians(
        runs, {[&] {
                   const QList<merevane::feed_catalog::FoundLink> links = merevane::feed_catalog::collect_feed_links(
                       page, page_url, QStringLiteral("text/html; charset=utf-8"));
                   // found and feeds are overwritten on every run, so the printed counts come from
                   // the last run. Step 3 writes the same link count into found again.
                   found = links.size();
                   // This filter runs inside the timed step, so discovery_ms includes it and
                   // collect_only_ms does not.
                   feeds = std::count_if(links.begin(), links.end(),
                                         [](const merevane::feed_catalog::FoundLink& link) {
                                             return merevane::feed_catalog::_looks_like_feed_url(link.url);
                                         });
               },
               [&] { bare_sax_parse(page); }, [&] { tree_parse(page); },
               [&] {
                   found = merevane::feed_catalog::collect_feed_links(page, page_url,
                                                                     QStringLiteral("text/html; charset=utf-8"))
                               .size();
               }});
    const double discovery = medians[0];
    const double sax = medians[1];
    const double tree = medians[2];
    std::printf("page_bytes %lld\n", static_cast<long long>(page.size()));
    std::printf("links_found %lld (feed-like %lld)\n", static_cast<long long>(found), static_cast<long long>(feeds));
    std::printf("discovery_ms %.2f\n", discovery);
    std::printf("libxml2_bare_sax_parse_ms %.2f\n", sax);
    std::printf("libxml2_tree_parse_ms %.2f\n", tree);
    std::printf("collect_only_ms %.2f\n", medians[3]);
    // A ratio above 1 means discovery is slower than the plain parse: 12 ms against 4 ms prints
    // 3.00.
    std::printf("ratio_to_bare_sax %.2f\n", discovery / sax);
    std::printf("ratio_to_tree_parse %.2f\n", discovery / tree);
    return 0;
}
