// The OPML import's reader on arbitrary bytes. Whatever the file, the result stays within the reader's
// bounds: no feed without an http(s) address, names and addresses within their caps, and either an
// error or a usable list, never both.

#include "fuzz_support.h"
#include "opml_io/opml.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    merevane::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace merevane;
    const QByteArray document(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const OpmlReadResult result = read_opml(document);
    if (!result.ok() && (!result.feeds.isEmpty() || result.unreadable != 0)) {
        __builtin_trap();
    }
    if (result.unreadable_names.size() > MAX_OPML_LISTED_NAMES ||
        result.unreadable_names.size() > result.unreadable) {
        __builtin_trap();
    }
    for (const OpmlFeed& feed : result.feeds) {
        const bool web = feed.url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                         feed.url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
        if (!web || feed.url.size() > MAX_OPML_ADDRESS_CHARS || feed.name.isEmpty() ||
            feed.name.size() > MAX_OPML_NAME_CHARS || feed.category.isEmpty()) {
            __builtin_trap();
        }
        (void)opml_address_key(feed.url);
    }
    return 0;
}
