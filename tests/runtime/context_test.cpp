// Per-thread contexts and the redirected file access. Each case runs on a
// thread of its own, so it starts without a context.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#endif

#include "host/callbacks.h"
#include "host/kernel.h"
#include "host/records.h"
#include "korvel/testing.h"
#include "platform/platform.h"
#include "runtime/context.h"
#include "runtime/file_access.h"
#include "runtime/registry.h"
#include "tests/support/memory_files.h"

namespace {

using namespace runtime;
using testing_support::MemoryFiles;

template <class F>
void onNewThread(F f) {
    std::thread(f).join();
}

// A thread keeps its context until it ends; these tests clean up by hand.
void dropThisThreadsContext() {
    const uint32_t key = contextKey.load();
    if (key != NO_REGISTRY_KEY && registryGetValue(key)) {
        // Only this thread's slot: the registry release for thread exit.
        registryRelease(0);
    }
}

TEST(Context, ThreadWithoutSettingsUsesTheKernelFileCallbacks) {
    // The system's temporary folder: /tmp does not exist on Windows.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnix-context-XXXXXX").string();
    char *path = pattern.data();
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    onNewThread([&] {
        // Every one of the five defaults: a save without settings writes and
        // closes through them as well as it reads.
        const int32_t file = fltOpen(path, OPEN_READ_WRITE, PERMIT_WRITE);
        ASSERT_GE(file, 0);
        EXPECT_EQ(fltWrite(file, "ILBM", 4), 4);
        EXPECT_EQ(fltSeek(file, 1, SEEK_FROM_START), 1);
        char buffer[8] = {};
        EXPECT_EQ(fltRead(file, buffer, 8), 3);
        EXPECT_EQ(std::string(buffer), "LBM");
        fltClose(file);
#if !defined(_WIN32)
        EXPECT_EQ(fcntl(file, F_GETFD), -1) << "the file is still open";
#endif
        const ThreadContext *c = currentContext();
        EXPECT_EQ(c->openCallback, kernelFileOpen);
        EXPECT_EQ(c->readCallback, kernelFileRead);
        EXPECT_EQ(c->writeCallback, kernelFileWrite);
        EXPECT_EQ(c->seekCallback, kernelFileSeek);
        EXPECT_EQ(c->closeCallback, kernelFileClose);
        EXPECT_EQ(c->readUserData, 0u);
        EXPECT_EQ(c->threadToken, kernelThreadToken());
        dropThisThreadsContext();
    });
    std::ifstream written(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "ILBM");
    written.close();
    unlink(path);
}

TEST(Context, EachCallbackGetsItsOwnUserDataAndNullKeepsTheAdoptedSettings) {
    onNewThread([] {
        MemoryFiles files;
        files.put("a", {1, 2, 3});
        adoptIoSettings(files.ioSettings());
        adoptIoSettings(nullptr);
        const int32_t f = fltOpen("a", 0, 0x100);
        uint8_t b[3];
        EXPECT_EQ(fltRead(f, b, 3), 3);
        EXPECT_EQ(fltSeek(f, 0, 2), 3);
        EXPECT_EQ(fltWrite(f, b, 1), -1);  // opened read-only
        fltClose(f);
        EXPECT_FALSE(files.userDataMismatch);
        EXPECT_EQ(files.calls(MemoryFiles::Read), 1);
        EXPECT_EQ(files.calls(MemoryFiles::Close), 1);
        EXPECT_EQ(korvelLastAppliedToken(), 0x70CEu);
        dropThisThreadsContext();
    });
}

TEST(Context, AdoptionCopiesTheRecord) {
    onNewThread([] {
        MemoryFiles files;
        files.put("a", {1});
        std::vector<uint8_t> settings(files.ioSettings(), files.ioSettings() + host::IoSettings::size);
        adoptIoSettings(settings.data());
        settings.assign(settings.size(), 0);  // the host changes its record afterwards
        const int32_t f = fltOpen("a", 0, 0x100);
        EXPECT_GT(f, 0);
        fltClose(f);
        dropThisThreadsContext();
    });
}

TEST(Context, AbsentCallbacksAreNeverCalled) {
    onNewThread([] {
        std::vector<uint8_t> empty(host::IoSettings::size, 0);
        adoptIoSettings(empty.data());
        uint8_t b[4];
        EXPECT_EQ(fltOpen("x", 0, 0x100), -1);
        EXPECT_EQ(fltRead(1, b, 4), -1);
        EXPECT_EQ(fltWrite(1, b, 4), -1);
        EXPECT_EQ(fltSeek(1, 0, 0), -1);
        EXPECT_EQ(fltClose(1), 0);
        dropThisThreadsContext();
    });
}

TEST(Context, TwoThreadsReachOnlyTheirOwnCallbacks) {
    MemoryFiles one, two;
    one.put("f", {1});
    two.put("f", {2});
    auto use = [](MemoryFiles &files, uint8_t expected) {
        adoptIoSettings(files.ioSettings());
        for (int i = 0; i < 200; ++i) {
            const int32_t f = fltOpen("f", 0, 0x100);
            uint8_t b = 0;
            EXPECT_EQ(fltRead(f, &b, 1), 1);
            EXPECT_EQ(b, expected);
            fltClose(f);
        }
        dropThisThreadsContext();
    };
    std::thread a(use, std::ref(one), 1), b(use, std::ref(two), 2);
    a.join();
    b.join();
    EXPECT_EQ(one.calls(MemoryFiles::Open), 200);
    EXPECT_EQ(two.calls(MemoryFiles::Open), 200);
}

TEST(Context, FailedCreationLeavesNothingAndFallsBackToTheDefaultContext) {
    onNewThread([] {
        const int32_t blocks = korvelLiveBlocks();
        const int32_t live = liveContextCount;
        // Each of the allocations of a creation may fail: key, context, slot.
        for (int32_t n = 1; n <= 3; ++n) {
            korvelFailAllocation(n, 0);
            const bool created = contextCreate() == 1;
            korvelFailAllocation(0, 0);
            if (created) {
                dropThisThreadsContext();
                continue;
            }
            EXPECT_EQ(liveContextCount, live) << n;
            if (live == 0) {
                EXPECT_EQ(contextKey.load(), NO_REGISTRY_KEY) << n;
            }
            EXPECT_EQ(korvelLiveBlocks(), blocks) << n;
        }
        korvelFailAllocation(1, 1);
        EXPECT_EQ(currentContext(), &defaultContext);
        MemoryFiles files;
        adoptIoSettings(files.ioSettings());  // nothing to adopt into
        EXPECT_EQ(fltOpen("a", 0, 0x100), -1);
        korvelFailAllocation(0, 0);
        EXPECT_EQ(defaultContext.openCallback, nullptr);
        EXPECT_EQ(korvelLiveBlocks(), blocks);
    });
}

TEST(Context, FirstContextWhileNoneIsLiveInitialisesTheKernel) {
    onNewThread([] {
        if (liveContextCount != 0) GTEST_SKIP() << "another thread holds a context";
        const int32_t before = korvelInitCount();
        ASSERT_EQ(contextCreate(), 1);
        EXPECT_EQ(korvelInitCount(), before + 1);
        EXPECT_EQ(liveContextCount, 1);
        dropThisThreadsContext();
        EXPECT_EQ(liveContextCount, 0);
        EXPECT_EQ(contextKey.load(), NO_REGISTRY_KEY);
    });
}

// A thread that ends can take the context key out of the registry with its
// last context while contextKey still names it: the next creation must put
// its context under a new key, and when any allocation of that fails, leave
// neither the context nor the new key behind.
TEST(Context, CreationAfterTheKeyVanishedUsesANewKey) {
    onNewThread([] {
        if (liveContextCount != 0) GTEST_SKIP() << "another thread holds a context";
        const int32_t blocks = korvelLiveBlocks();
        const int32_t keys = registryKeyCount();
        auto vanishedKey = [] {
            const uint32_t key = registryCreateKey(contextDestroy);
            registryDeleteKey(key);
            contextKey.store(key);
        };
        // The context, the new key, its slot.
        for (int32_t n = 1; n <= 3; ++n) {
            vanishedKey();
            korvelFailAllocation(n, 0);
            EXPECT_EQ(contextCreate(), 0) << n;
            korvelFailAllocation(0, 0);
            EXPECT_EQ(liveContextCount, 0) << n;
            EXPECT_EQ(contextKey.load(), NO_REGISTRY_KEY) << n;
            EXPECT_EQ(registryKeyCount(), keys) << n;
            EXPECT_EQ(korvelLiveBlocks(), blocks) << n;
        }
        vanishedKey();
        ASSERT_EQ(contextCreate(), 1);
        EXPECT_EQ(registryKeyExists(contextKey.load()), 1);
        EXPECT_NE(registryGetValue(contextKey.load()), 0u);
        EXPECT_EQ(liveContextCount, 1);
        dropThisThreadsContext();
        EXPECT_EQ(contextKey.load(), NO_REGISTRY_KEY);
        EXPECT_EQ(korvelLiveBlocks(), blocks);
    });
}

#if !defined(_WIN32)
// A forked child's thread has an identifier of its own, though it inherits
// the forking thread's memory. Were it to answer the parent thread's, a later
// thread of the child that is given that identifier again would share its
// registry slot, and with it its context.
TEST(Context, AForkedChildIsAThreadOfItsOwn) {
    onNewThread([] {
        ASSERT_EQ(platform::currentThreadId(), uint32_t(syscall(SYS_gettid)));
        // The child's verdict comes through a pipe: under valgrind its exit
        // status is valgrind's own.
        int verdict[2];
        ASSERT_EQ(pipe(verdict), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const char own = platform::currentThreadId() == uint32_t(syscall(SYS_gettid)) ? 'y' : 'n';
            _exit(write(verdict[1], &own, 1) == 1 ? 0 : 1);
        }
        close(verdict[1]);
        char own = 0;
        EXPECT_EQ(read(verdict[0], &own, 1), 1);
        close(verdict[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(own, 'y') << "the child answered its parent's identifier";
    });
}
#endif

}  // namespace

namespace {

// Threads ending while others make their first context: no creation may
// fail for it, or the caller's settings would silently not be adopted.
TEST(Context, CreationNeverFailsBecauseAnotherThreadEnds) {
    std::atomic<bool> stop{false};
    std::atomic<int32_t> failures{0}, rounds{0};
    auto churn = [&] {
        while (!stop.load()) {
            if (contextCreate() != 1) ++failures;
            ++rounds;
            dropThisThreadsContext();  // as at the thread's end
        }
    };
    // A thread that ends without ever having used the module.
    auto bystander = [&] {
        while (!stop.load()) registryRelease(0);
    };
    std::thread a(churn), b(churn), c(bystander);
    for (int i = 0; i < 200 && rounds.load() < 20000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    a.join();
    b.join();
    c.join();
    EXPECT_GT(rounds.load(), 0);
    EXPECT_EQ(failures.load(), 0) << "of " << rounds.load() << " creations";
}

}  // namespace
