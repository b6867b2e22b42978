/*
 * A worker thread blocks every signal, publishes its native id and waits, so the first capture of
 * its stack runs into its 300 ms bound and must return nothing. The worker then unblocks its
 * signals and parks inside the exported probe. A second capture must then succeed, return at most
 * the 25 requested frames, name the probe and leave out the capture's own frames. After the worker
 * is joined, a capture of its id must fail. One mutex and condition variable carry every
 * handshake, through the id and the flags unblock, inside and finish.
 */
#include "app_logging/thread_names.h"
#include "merevane_tray/stack_capture.h"

#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <thread>

// Outside the anonymous namespace: the stack symboliser names only exported functions.
namespace merevane {

// noinline keeps the probe as its own frame so its name appears in the symbolised stack. Setting
// inside under the lock before waiting tells the main thread that the worker is parked in this
// function.
[[gnu::noinline]] void wait_in_stack_capture_probe(std::mutex& mutex, std::condition_variable& changed,
                                                   bool& inside, const bool& finish) {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return finish; });
}

namespace {

TEST(CaptureThreadStack, AThreadThatDoesNotAnswerGivesNothingAndDoesNotSpoilLaterCaptures) {
    std::mutex mutex;
    std::condition_variable changed;
    qint64 id = 0;
    bool unblock = false;
    bool inside = false;
    bool finish = false;
    std::thread target([&] {
        sigset_t all;
        sigfillset(&all);
        // With every signal blocked, anything the capture sends stays pending and cannot be
        // answered until the mask is lifted after unblock.
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        {
            std::unique_lock lock(mutex);
            id = native_thread_id();
            changed.notify_all();
            changed.wait(lock, [&] { return unblock; });
        }
        // The signal of the capture that timed out arrives now and must find nothing to answer.
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
        wait_in_stack_capture_probe(mutex, changed, inside, finish);
    });
    {
        std::unique_lock lock(mutex);
        // Relies on native_thread_id() being non-zero, since zero means the worker has not
        // reported yet.
        changed.wait(lock, [&] { return id != 0; });
    }

    // The worker is still masked here, so only the timeout can end this call.
    EXPECT_FALSE(capture_thread_stack(id, 25, std::chrono::milliseconds(300)));

    {
        std::unique_lock lock(mutex);
        unblock = true;
        changed.notify_all();
        // Waiting for inside guarantees the next capture finds the worker in the probe rather than
        // in the handshake above.
        changed.wait(lock, [&] { return inside; });
    }
    // A generous bound, because a missing answer here is the failure under test rather than a
    // timing question.
    const auto caught = capture_thread_stack(id, 25, std::chrono::seconds(60));
    ASSERT_TRUE(caught);
    EXPECT_LE(caught->size(), 25u);
    const QString frames = symbolize_stack(*caught).join(u'\n');
    EXPECT_TRUE(frames.contains(QStringLiteral("merevane::wait_in_stack_capture_probe(")))
        << frames.toStdString();
    // A capture that named itself would show that the frames were taken on the calling thread
    // rather than on the target.
    EXPECT_FALSE(frames.contains(QStringLiteral("capture_thread_stack"))) << frames.toStdString();

    {
        const std::lock_guard lock(mutex);
        finish = true;
    }
    changed.notify_all();
    target.join();
    // Once the thread has ended, the same id must give nothing within the short bound.
    EXPECT_FALSE(capture_thread_stack(id, 25, std::chrono::milliseconds(300))) << "the thread has ended";
}

} // namespace
} // namespace merevane
