// Loading settings.json: the input is the file. Whatever it holds, loading gives settings that can be
// written again, and the written text loads back to the same settings.

#include "fuzz_support.h"
#include "settings_store/app_settings.h"
#include "settings_store/settings_file.h"

#include <QDateTime>
#include <QDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    merevane::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace merevane;
    const QString folder = fuzz::fresh_folder(QStringLiteral("settings"));
    const QString fallback = fuzz::fresh_folder(QStringLiteral("settings-fallback"));
    fuzz::write_file(QDir(folder).filePath(QLatin1String(SETTINGS_FILE_NAME)),
                     QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    JsonSettingsStore store(folder, fallback);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    store.set_clock([now] { return now; });
    AppSettings settings = store.load();
    store.save(settings);
    const AppSettings reloaded = store.load();
    if (settings_payload(reloaded, now) != settings_payload(settings, now)) {
        __builtin_trap();
    }
    return 0;
}
