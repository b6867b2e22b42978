// Loading the headline archive: the input is the archive file. The store reads it, rebuilds the recent
// index and the page from it; a damaged file is kept aside, never a crash.

#include "fuzz_support.h"
#include "settings_store/archive_store.h"

#include <QDateTime>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    merevane::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace merevane;
    const QString folder = fuzz::fresh_folder(QStringLiteral("archive"));
    const QString fallback = fuzz::fresh_folder(QStringLiteral("archive-fallback"));
    LocalArchiveStore store(folder, fallback);
    store.set_clock([] { return QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC); });
    fuzz::write_file(store.path(), QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const json::Document archive = store.load();
    if (!archive.IsObject()) {
        __builtin_trap();
    }
    try {
        store.rebuild_indexes();
    } catch (const ArchiveFileError&) {
        // Only a folder that cannot be written may fail; the scratch folder can be.
        __builtin_trap();
    }
    return 0;
}
