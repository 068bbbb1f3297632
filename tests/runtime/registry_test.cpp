// The thread registry, on keys of its own (the module's context key is left alone).
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "korvel/testing.h"
#include "runtime/registry.h"

namespace {

using namespace runtime;

std::vector<uint32_t> destroyed;
void record(uint32_t value) { destroyed.push_back(value); }

// Runs each action on a thread of its own, in order, then `whileAlive` on the
// calling thread before any of those threads ends. An ending thread gives up
// its registry slots (on Windows the loader reports thread ends to test
// programs too), and Windows may hand an ended thread's identifier on.
void onLiveThreads(const std::vector<std::function<void()>> &actions,
                   const std::function<void()> &whileAlive) {
    std::mutex lock;
    std::condition_variable turn;
    size_t done = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < actions.size(); ++i) {
        threads.emplace_back([&, i] {
            std::unique_lock<std::mutex> guard(lock);
            turn.wait(guard, [&] { return done == i; });
            actions[i]();
            ++done;
            turn.notify_all();
            turn.wait(guard, [&] { return release; });
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        turn.wait(guard, [&] { return done == actions.size(); });
    }
    whileAlive();
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    turn.notify_all();
    for (std::thread &t : threads) t.join();
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        destroyed.clear();
        blocks = korvelLiveBlocks();
    }
    void TearDown() override { EXPECT_EQ(korvelLiveBlocks(), blocks); }
    int32_t blocks = 0;
};

TEST_F(Registry, SecondValueOverwritesWithoutDestructor) {
    const uint32_t key = registryCreateKey(record);
    ASSERT_NE(key, NO_REGISTRY_KEY);
    EXPECT_EQ(registrySetValue(key, 11), 1);
    EXPECT_EQ(registrySetValue(key, 22), 1);
    EXPECT_EQ(registrySlotCount(key), 1);
    EXPECT_EQ(registryGetValue(key), 22u);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(registryDeleteKey(key), 1);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{22}));
}

TEST_F(Registry, HandlesThatAreNotKeysChangeNothing) {
    EXPECT_EQ(registryGetValue(NO_REGISTRY_KEY), 0u);
    EXPECT_EQ(registrySetValue(NO_REGISTRY_KEY, 5), 0);
    EXPECT_EQ(registryDeleteKey(NO_REGISTRY_KEY), 0);
    const uint32_t key = registryCreateKey(record);
    EXPECT_EQ(registryDeleteKey(key), 1);
    EXPECT_EQ(registryDeleteKey(key), 0);  // already gone
    EXPECT_EQ(registrySetValue(key, 5), 0);
    EXPECT_EQ(registryGetValue(key), 0u);
}

TEST_F(Registry, EachThreadHasItsOwnValueAndDeletionDestroysNewestFirst) {
    const uint32_t key = registryCreateKey(record);
    registrySetValue(key, 1);
    onLiveThreads({[&] { registrySetValue(key, 2); }, [&] { registrySetValue(key, 3); }}, [&] {
        EXPECT_EQ(registryGetValue(key), 1u);
        EXPECT_EQ(registrySlotCount(key), 3);
        registryDeleteKey(key);
        EXPECT_EQ(destroyed, (std::vector<uint32_t>{3, 2, 1}));
    });
}

TEST_F(Registry, ThreadReleaseDropsOnlyItsSlotsAndEmptyKeys) {
    const int32_t keysBefore = registryKeyCount();
    const uint32_t shared = registryCreateKey(record);
    const uint32_t mine = registryCreateKey(record);
    const uint32_t empty = registryCreateKey(record);
    registrySetValue(shared, 10);
    std::thread([&] {
        registrySetValue(shared, 20);
        registrySetValue(mine, 21);
        registryRelease(0);
    }).join();
    // The thread's slots went, newest key first, and the key it emptied went
    // with them. A key that was empty before stays: its maker may be about to
    // store a value there.
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{21, 20}));
    EXPECT_EQ(registryKeyCount(), keysBefore + 2);
    EXPECT_EQ(registryGetValue(shared), 10u);
    EXPECT_EQ(registryDeleteKey(mine), 0);
    EXPECT_EQ(registryDeleteKey(empty), 1);
    EXPECT_EQ(registryDeleteKey(shared), 1);
}

// Keys that other threads still hold slots under stay, and the walk must go
// on past them: the ending thread's slot under each of them is dropped and
// destroyed, not just the first one found.
TEST_F(Registry, ThreadReleaseReachesItsSlotUnderEverySharedKey) {
    const uint32_t older = registryCreateKey(record);
    const uint32_t newer = registryCreateKey(record);
    registrySetValue(older, 1);
    registrySetValue(newer, 2);
    std::thread([&] {
        registrySetValue(older, 11);
        registrySetValue(newer, 12);
        registryRelease(0);
    }).join();
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{12, 11}));
    EXPECT_EQ(registrySlotCount(older), 1);
    EXPECT_EQ(registrySlotCount(newer), 1);
    EXPECT_EQ(registryGetValue(older), 1u);
    EXPECT_EQ(registryGetValue(newer), 2u);
    registryDeleteKey(newer);
    registryDeleteKey(older);
}

TEST_F(Registry, ReleasingEverythingRunsNewestKeyAndNewestSlotFirst) {
    const uint32_t older = registryCreateKey(record);
    const uint32_t newer = registryCreateKey(record);
    registrySetValue(older, 1);
    registrySetValue(newer, 3);
    onLiveThreads({[&] { registrySetValue(older, 2); }, [&] { registrySetValue(newer, 4); }}, [&] {
        // Unloading drops every key, the module's context key among them.
        registryRelease(1);
        EXPECT_EQ(registryKeyCount(), 0);
    });
    // It also destroyed whatever context this process had: a new baseline.
    blocks = korvelLiveBlocks();
    std::vector<uint32_t> ours;
    for (uint32_t v : destroyed)
        if (v >= 1 && v <= 4) ours.push_back(v);
    EXPECT_EQ(ours, (std::vector<uint32_t>{4, 3, 2, 1}));
    EXPECT_EQ(registryGetValue(older), 0u);
}

TEST_F(Registry, FailedAllocationsAreReported) {
    korvelFailAllocation(1, 0);
    EXPECT_EQ(registryCreateKey(record), NO_REGISTRY_KEY);
    const uint32_t key = registryCreateKey(record);
    korvelFailAllocation(1, 0);
    EXPECT_EQ(registrySetValue(key, 7), 0);
    EXPECT_EQ(registrySlotCount(key), 0);
    korvelFailAllocation(0, 0);
    registryDeleteKey(key);
}

}  // namespace
