// Feed discovery on arbitrary bytes: the first byte chooses the Content-Type the page came with, the
// rest is the page. Every link found must be an absolute address and every name clean.

#include "feed_catalog/feed_catalog.h"
#include "fuzz_support.h"

#include <QUrl>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    merevane::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace merevane::feed_catalog;
    if (size == 0) {
        return 0;
    }
    static const char* const content_types[] = {"", "text/html", "text/html; charset=utf-8",
                                                "text/html; charset=ISO-8859-1", "text/html; charset=utf-16",
                                                "text/html; charset=\"shift_jis\"", "text/html; charset=bogus"};
    const QString content_type = QString::fromLatin1(content_types[data[0] % std::size(content_types)]);
    const QByteArray page(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QUrl page_url(QStringLiteral("https://example.org/service/rss/"));
    for (const FoundLink& link : collect_feed_links(page, page_url, content_type)) {
        if (QUrl(link.url).isRelative()) {
            __builtin_trap();
        }
        const QString name = _clean_discovered_name(link.label);
        if (name.size() > MAX_DISCOVERED_NAME_LENGTH || name != name.simplified()) {
            __builtin_trap();
        }
        if (_looks_like_feed_url(link.url)) {
            (void)_is_local_address(QUrl(link.url));
            (void)_feed_name_from_url(link.url, QStringLiteral("Seite"));
        }
    }
    return 0;
}
