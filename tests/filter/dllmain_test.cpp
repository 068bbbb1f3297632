// The entry callback of the loader: what each event does to the contexts,
// and that every event is answered with 1.
#include <gtest/gtest.h>

#include <thread>

#include "filter/dllmain.h"
#include "filter/exports.h"
#include "host/status.h"
#include "tests/runtime/hotkey_support.h"
#include "tests/support/memory_files.h"
#include "tests/support/records.h"

#if defined(_WIN32)
// Linked into a test program, the module gets no loader events of its own:
// the loader calls the DllMain of a DLL only. The program's TLS callback gets
// the same events, for the process and for every thread, and hands them on.
static void NTAPI forwardLoaderEvent(PVOID, DWORD reason, PVOID) {
    DllMain(nullptr, reason, nullptr);
}
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK tarnixTestLoaderEvents = forwardLoaderEvent;
#endif

namespace {

using namespace hotkey_testing;
using runtime::currentContext;
using runtime::liveContextCount;

using EntryCallback = HotKeyTest;

TEST_F(EntryCallback, EventsItIgnoresAreAnsweredWithOneAndChangeNothing) {
    onNewThread([] {
        currentContext();
        const int32_t blocks = korvelLiveBlocks();
        for (uint32_t reason : {2u, 4u, 5u, 0x10u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1) << reason;
            EXPECT_EQ(filter::attachCount, 1) << reason;
            EXPECT_EQ(liveContextCount, 1) << reason;
            EXPECT_EQ(korvelLiveBlocks(), blocks) << reason;
        }
    });
}

TEST_F(EntryCallback, ThreadAttachMakesNoContext) {
    onNewThread([this] {
        EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_THREAD_ATTACH, nullptr), 1);
        EXPECT_EQ(liveContextCount, 0);
        EXPECT_EQ(korvelLiveBlocks(), baselineBlocks);
    });
}

TEST_F(EntryCallback, ThreadDetachReleasesTheEndingThreadsContextOnly) {
    std::atomic<int> stage{0};
    std::thread other([&] {
        currentContext();
        stage = 1;
        while (stage != 2) std::this_thread::yield();
    });
    while (stage != 1) std::this_thread::yield();
    onNewThread([] {
        // Without a context of its own, detach finds nothing to release.
        EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_THREAD_DETACH, nullptr), 1);
        EXPECT_EQ(liveContextCount, 1);
        currentContext();
        EXPECT_EQ(liveContextCount, 2);
        EXPECT_EQ(DllMain(nullptr, filter::DLL_EVENT_THREAD_DETACH, nullptr), 1);
        EXPECT_EQ(liveContextCount, 1);
        EXPECT_TRUE(classIsRegistered());
    });
    EXPECT_EQ(liveContextCount, 1) << "the other thread's context went too";
    stage = 2;
    other.join();
    EXPECT_EQ(liveContextCount, 0);
}

TEST_F(EntryCallback, AThreadWhoseOnlyUseWasAnExportReleasesItsContextAtItsEnd) {
    onNewThread([] {
        testing_support::MemoryFiles files;
        testing_support::Record request = testing_support::deletePageRequest(
            nullptr, 1, files.ioSettings());
        EXPECT_EQ(fltDeletePage(request.data()), FLT_ERR_NO_FILE_NAME);
        EXPECT_EQ(liveContextCount, 1);
    });
    EXPECT_EQ(liveContextCount, 0);
}

}  // namespace
