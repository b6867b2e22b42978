// Loading the two speech lists (unconfirmed and delivered): the input is written as both files. Loading
// is tolerant, and what it gives goes on into the pages, the reports and the headlines marked as seen.

#include "fuzz_support.h"
#include "ui/speech/speech_histories.h"

#include <QDateTime>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    merevane::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace merevane;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    SpeechHistories histories(fuzz::fresh_folder(QStringLiteral("speech")), [now] { return now; });
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzz::write_file(histories.unconfirmed_json_path(), bytes);
    fuzz::write_file(histories.delivered_json_path(), bytes);

    const QList<UnconfirmedSpeechItem> unconfirmed = histories._load_unconfirmed_speech_items();
    const QList<DeliveredSpeechItem> delivered = histories._load_delivered_speech_items();
    (void)_unconfirmed_speech_page(unconfirmed, now);
    (void)_delivered_speech_page(delivered, now);
    (void)_headlines_from_delivered_speech_items(delivered, QStringLiteral("2026-01-01T00:00:00Z"));
    (void)histories._unconfirmed_speech_report_text();
    (void)histories._delivered_speech_report_text();
    // What was read is written back unchanged by the next save and reads back the same.
    histories._save_unconfirmed_speech_items(unconfirmed);
    histories._save_delivered_speech_items(delivered);
    if (histories._load_unconfirmed_speech_items() != unconfirmed.mid(0, MAX_UNCONFIRMED_SPEECH_ITEMS) ||
        histories._load_delivered_speech_items() != delivered.mid(0, MAX_DELIVERED_SPEECH_ITEMS)) {
        __builtin_trap();
    }
    return 0;
}
