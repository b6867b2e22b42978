// The allocator arena limit of the program's start. A binary of its own: the limit holds for the whole
// process, and arenas made by earlier tests would stay in the count.

#include "merevane_tray/worker_threads.h"

#include <QtGlobal>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace merevane {
namespace {

#ifdef __GLIBC__
// The arenas (heaps) glibc reports.
int arena_count() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (stream == nullptr) {
        return -1;
    }
    malloc_info(0, stream);
    std::fclose(stream);
    const std::string report(text, size);
    std::free(text);
    int count = 0;
    for (std::size_t at = report.find("<heap nr="); at != std::string::npos;
         at = report.find("<heap nr=", at + 1)) {
        ++count;
    }
    return count;
}
#endif

TEST(AllocatorArenas, TheThreadsOfACheckShareTwoArenas) {
#ifndef __GLIBC__
    GTEST_SKIP() << "the limit is for glibc's allocator";
#else
    if (qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") || qEnvironmentVariableIsSet("GLIBC_TUNABLES")) {
        GTEST_SKIP() << "a limit of the user's own applies";
    }
    limit_allocator_arenas();
    // Sixteen threads allocating at the same time, as the fetch threads of a check do; alone, glibc
    // would give each an arena of its own (up to eight per core).
    constexpr int THREADS = 16;
    std::barrier all_running(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&all_running] {
            all_running.arrive_and_wait();
            std::vector<std::string> texts;
            for (int i = 0; i < 2000; ++i) {
                texts.emplace_back(200, 'x');
            }
            all_running.arrive_and_wait();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const int arenas = arena_count();
    EXPECT_GE(arenas, 1);
    EXPECT_LE(arenas, 2);
#endif
}

} // namespace
} // namespace merevane
