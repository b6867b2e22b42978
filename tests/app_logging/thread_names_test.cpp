#include "app_logging/app_logging.h"
#include "app_logging/thread_names.h"

#include <gtest/gtest.h>
#include <thread>

namespace merevane {
namespace {

TEST(ThreadNames, FullNameWhileTheThreadRunsAndNoneAfterItEnded) {
    // Longer than the 15 bytes the kernel keeps, with a non-ASCII character past that limit.
    const QString name = QStringLiteral("MerevaneFeedFetch-Tagesschau Eilmeldungen Süd");
    qint64 id = 0;
    QString while_running;
    QString renamed;
    std::thread worker([&] {
        set_current_thread_name(name);
        id = native_thread_id();
        while_running = registered_thread_name(id);
        // Renaming replaces the entry.
        set_current_thread_name(name + QStringLiteral(" 2"));
        renamed = registered_thread_name(id);
    });
    worker.join();
    EXPECT_NE(id, 0);
    EXPECT_EQ(while_running, name);
    EXPECT_EQ(renamed, name + QStringLiteral(" 2"));
    EXPECT_NE(id, native_thread_id());
    EXPECT_EQ(registered_thread_name(id), QString())
        << "an ended thread must not lend its name to a reused id";
}

} // namespace
} // namespace merevane
