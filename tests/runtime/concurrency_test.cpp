// Many host threads at once: each adopts IoSettings of its own and saves,
// reads, loads and deletes pages of files of its own, while threads start
// and end throughout. Every thread must get the results a lone thread gets,
// its callbacks must see only its own user data, and once the threads are
// gone their contexts and every block must be gone too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "korvel/testing.h"
#include "runtime/context.h"
#include "tests/support/memory_files.h"
#include "tests/support/records.h"

// The module's loader entry. On Linux its object also carries the start-up
// code that arms thread-end reports, which a static test binary links only
// when something refers to it. On Windows the loader reports thread ends to
// DLLs only, so a thread of this static test binary reports its own end, as
// the loader would.
#if defined(_WIN32)
#include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
static void threadEnds() { DllMain(nullptr, 3, nullptr); }
#else
extern "C" int32_t DllMain(void *instance, uint32_t reason, void *reserved);
static void threadEnds() {}
#endif

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

std::atomic<int> foreignCalls{0};  // a callback ran on a thread not its own
std::atomic<int> wrongKind{0};     // or got the user data of another kind

// One thread's files: MemoryFiles behind callbacks that first check that the
// calling thread is the one that owns them.
class ThreadFiles {
public:
    ThreadFiles() : owner_(std::this_thread::get_id()), settings_(host::IoSettings::size, 0) {
        using namespace host;
        const uint8_t *inner = files.ioSettings();
        for (int k = 0; k < 5; ++k) {
            innerUser_[k] = load32(inner, kUser[k]);
            tags_[k] = {this, k};
        }
        innerOpen_ = loadPointer<OpenCallback>(inner, IoSettings::openCallback);
        innerRead_ = loadPointer<ReadCallback>(inner, IoSettings::readCallback);
        innerWrite_ = loadPointer<WriteCallback>(inner, IoSettings::writeCallback);
        innerSeek_ = loadPointer<SeekCallback>(inner, IoSettings::seekCallback);
        innerClose_ = loadPointer<CloseCallback>(inner, IoSettings::closeCallback);
        uint8_t *s = settings_.data();
        storePointer(s, IoSettings::openCallback, &ThreadFiles::open);
        storePointer(s, IoSettings::readCallback, &ThreadFiles::read);
        storePointer(s, IoSettings::writeCallback, &ThreadFiles::write);
        storePointer(s, IoSettings::seekCallback, &ThreadFiles::seek);
        storePointer(s, IoSettings::closeCallback, &ThreadFiles::close);
        for (int k = 0; k < 5; ++k) store32(s, kUser[k], pointerWord(&tags_[k]));
    }
    uint8_t *ioSettings() { return settings_.data(); }
    MemoryFiles files;

private:
    struct Tag {
        ThreadFiles *self;
        int kind;
    };
    static constexpr uint32_t kUser[5] = {host::IoSettings::openUserData, host::IoSettings::readUserData,
                                          host::IoSettings::writeUserData, host::IoSettings::seekUserData,
                                          host::IoSettings::closeUserData};

    static ThreadFiles *check(uint32_t user, int kind) {
        const Tag *tag = reinterpret_cast<const Tag *>(static_cast<uintptr_t>(user));
        if (tag->kind != kind) ++wrongKind;
        if (tag->self->owner_ != std::this_thread::get_id()) ++foreignCalls;
        return tag->self;
    }
    static int32_t TNX_CALL open(const char *name, int32_t flags, int32_t permission, uint32_t user) {
        ThreadFiles *t = check(user, 0);
        return t->innerOpen_(name, flags, permission, t->innerUser_[0]);
    }
    static int32_t TNX_CALL read(int32_t file, void *buffer, int32_t count, uint32_t user) {
        ThreadFiles *t = check(user, 1);
        return t->innerRead_(file, buffer, count, t->innerUser_[1]);
    }
    static int32_t TNX_CALL write(int32_t file, const void *buffer, int32_t count, uint32_t user) {
        ThreadFiles *t = check(user, 2);
        return t->innerWrite_(file, buffer, count, t->innerUser_[2]);
    }
    static int32_t TNX_CALL seek(int32_t file, int32_t offset, int32_t origin, uint32_t user) {
        ThreadFiles *t = check(user, 3);
        return t->innerSeek_(file, offset, origin, t->innerUser_[3]);
    }
    static int32_t TNX_CALL close(int32_t file, uint32_t user) {
        ThreadFiles *t = check(user, 4);
        return t->innerClose_(file, t->innerUser_[4]);
    }

    std::thread::id owner_;
    Bytes settings_;
    Tag tags_[5];
    uint32_t innerUser_[5];
    OpenCallback innerOpen_;
    ReadCallback innerRead_;
    WriteCallback innerWrite_;
    SeekCallback innerSeek_;
    CloseCallback innerClose_;
};

// A save host whose rows come from a seed; all its state is the thread's.
struct Picture {
    uint32_t width, height;
    int32_t bits;
    uint32_t seed;
    Bytes row;
    Bytes palette;
    int32_t prepared = 0, finished = 0;

    int32_t rowBytes() const { return int32_t((width * uint32_t(bits) + 31) / 8 & ~3u); }
    void fill(uint8_t *out, int32_t index) const {
        uint32_t x = seed * 2654435761u + uint32_t(index) * 97u + 1;
        for (int32_t i = 0; i < rowBytes(); ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            out[i] = (x & 0x40) ? uint8_t(x) : uint8_t(index);
        }
    }

    static int32_t TNX_CALL prepare(void *, uint32_t *hostState, int32_t, uint32_t *, RowBuffers *buffers, int32_t,
                                    uint32_t arg1, uint32_t, uint32_t *palette) {
        auto *p = reinterpret_cast<Picture *>(static_cast<uintptr_t>(arg1));
        ++p->prepared;
        p->row.assign(size_t(p->rowBytes()), 0);
        buffers->hostRow = p->row.data();
        p->palette.assign(host::SavePalette::entries + 4 * 256, 0);
        for (size_t i = 0; i < p->palette.size(); ++i) p->palette[i] = uint8_t(i * 7 + p->seed);
        *palette = host::pointerWord(p->palette.data());
        *hostState = arg1;
        return FLT_SUCCESS;
    }
    static int32_t TNX_CALL getRow(void *, uint32_t hostState, uint8_t *hostRow, int32_t index, int32_t, uint32_t,
                                   uint32_t, uint32_t, uint32_t) {
        reinterpret_cast<Picture *>(static_cast<uintptr_t>(hostState))->fill(hostRow, index);
        return FLT_SUCCESS;
    }
    static int32_t TNX_CALL finish(void *, uint32_t *hostState, uint32_t *, RowBuffers *, uint32_t *) {
        ++reinterpret_cast<Picture *>(static_cast<uintptr_t>(*hostState))->finished;
        return FLT_SUCCESS;
    }
};

struct Rows {
    Bytes bytes;
    static int32_t TNX_CALL callback(uint32_t context, void *bitmap, uint8_t *row, int32_t, int32_t, int32_t,
                                     uint32_t) {
        auto *self = reinterpret_cast<Rows *>(static_cast<uintptr_t>(context));
        const uint32_t width = host::load32(bitmap, host::HostBitmap::width);
        const uint32_t bits = host::load32(bitmap, host::HostBitmap::bitsPerPixel);
        self->bytes.insert(self->bytes.end(), row, row + ((width * bits + 31) / 8 & ~3u));
        return FLT_SUCCESS;
    }
};

// One thread's work: a CAT file of three pages made by appending and
// inserting, every page queried and loaded, one page deleted, all pages
// loaded again. Everything the calls answered and produced goes into one
// transcript, which must equal the one a lone thread makes for the seed.
// After each call the transcript notes files left open or handles used
// after their close; a lone thread, which nothing runs beside, also notes
// kernel blocks that a call kept (the thread's context comes with its
// first call and stays).
std::string transcript(uint32_t seed, bool lone = false) {
    ThreadFiles t;
    std::string out;
    int32_t blocksAfterFirstCall = -1;
    auto checkCall = [&](const std::string &what) {
        if (t.files.openCount() != 0) out += what + " left a file open\n";
        if (t.files.staleHandle) out += what + " used a handle that was not open\n";
        if (!lone) return;
        const int32_t blocks = korvelLiveBlocks();
        if (blocksAfterFirstCall < 0) blocksAfterFirstCall = blocks;
        if (blocks != blocksAfterFirstCall) out += what + " kept kernel blocks\n";
    };
    const std::string name = "pages-" + std::to_string(seed);
    const struct {
        int32_t formatCode;
        uint32_t optionFlags;
        int32_t pageNumber;
        uint32_t width, height;
        int32_t bits;
    } saves[] = {{FILE_ILBM_CAT_RLE, 0, 1, 21 + seed % 5, 3, 4},
                 {FILE_ILBM_CAT_RAW, 0, 2, 13, 2, 24},
                 {FILE_ILBM_CAT_RLE, host::SAVE_PAGE_INSERT, 1, 30, 2, 8}};
    for (const auto &s : saves) {
        Picture p{s.width, s.height, s.bits, seed + uint32_t(s.bits), {}, {}};
        Record bitmap = hostBitmap(s.width, s.height, uint32_t(s.bits));
        Record options = saveOptions(s.optionFlags, s.pageNumber);
        Record request(host::SaveRequest::size);
        request.setPointer(host::SaveRequest::fileName, name.c_str());
        request.setPointer(host::SaveRequest::bitmap, bitmap.data());
        request.set(host::SaveRequest::bitsPerPixel, uint32_t(s.bits));
        request.set(host::SaveRequest::formatCode, uint32_t(s.formatCode));
        request.set(host::SaveRequest::hostArg1, host::pointerWord(&p));
        request.set(host::SaveRequest::prepareCallback, host::pointerWord(reinterpret_cast<const void *>(&Picture::prepare)));
        request.set(host::SaveRequest::finishCallback, host::pointerWord(reinterpret_cast<const void *>(&Picture::finish)));
        request.set(host::SaveRequest::getRowCallback, host::pointerWord(reinterpret_cast<const void *>(&Picture::getRow)));
        request.setPointer(host::SaveRequest::ioSettings, t.ioSettings());
        request.setPointer(host::SaveRequest::options, options.data());
        const int32_t answer = fltSave(request.data());
        checkCall("save");
        out += "save " + std::to_string(answer) + " " + std::to_string(p.prepared) + std::to_string(p.finished) + "\n";
    }
    auto readAll = [&](uint32_t pages) {
        for (uint32_t page = 1; page <= pages; ++page) {
            Record fileInfo(host::FileInfoRecord::size);
            Record pageOptions1 = pageOptions(page);
            const int32_t handle = t.files.openForHost(name);
            Record info = infoRequest(handle, fileInfo, t.ioSettings(), pageOptions1);
            const int32_t infoAnswer = fltInfo(info.data());
            t.files.closeForHost(handle);
            checkCall("info");
            out += "info " + std::to_string(infoAnswer) + " " + std::string(fileInfo.bytes().begin(), fileInfo.bytes().end()) + "\n";

            Record bitmap = hostBitmap(fileInfo.get(host::FileInfoRecord::width), fileInfo.get(host::FileInfoRecord::height),
                                       fileInfo.get(host::FileInfoRecord::bitsPerPixel), 0);
            Record load = loadRequest(name.c_str(), bitmap, t.ioSettings(), pageOptions1);
            Rows rows;
            load.set(host::LoadRequest::rowCallback, host::pointerWord(reinterpret_cast<const void *>(&Rows::callback)));
            load.setPointer(host::LoadRequest::callbackContext, &rows);
            const int32_t loaded = fltLoad(load.data());
            checkCall("load");
            out += "load " + std::to_string(loaded) + " " + std::string(rows.bytes.begin(), rows.bytes.end()) + "\n";
        }
    };
    readAll(3);
    Record del = deletePageRequest(name.c_str(), 2, t.ioSettings());
    out += "delete " + std::to_string(fltDeletePage(del.data())) + "\n";
    checkCall("delete");
    readAll(2);
    const Bytes &file = t.files.bytes(name);
    out += "file " + std::string(file.begin(), file.end()) + "\n";
    return out;
}

TEST(Concurrency, ThreadsComingAndGoingEachGetTheirOwnResults) {
    constexpr int kThreads = 48, kAtOnce = 8, kRounds = 2;
    ASSERT_EQ(DllMain(nullptr, 2, nullptr), 1);  // thread attach: nothing to do
    korvelReset();
    // What a lone thread gets, made on threads of their own one at a time so
    // that their contexts are gone again before the crowd starts.
    std::vector<std::string> expected(kThreads);
    for (int i = 0; i < kThreads; ++i)
        std::thread([&, i] {
            expected[size_t(i)] = transcript(uint32_t(i), true);
            threadEnds();
        }).join();
    const int32_t blocks = korvelLiveBlocks();
    const int32_t contexts = runtime::liveContextCount;
    foreignCalls = 0;
    wrongKind = 0;

    // Threads start while others run and end; each runs its work a few times.
    std::mutex lock;
    std::vector<std::string> mismatches;
    std::vector<std::thread> running;
    for (int i = 0; i < kThreads; ++i) {
        if (running.size() == kAtOnce) {
            running.front().join();
            running.erase(running.begin());
        }
        running.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                if (transcript(uint32_t(i)) != expected[size_t(i)]) {
                    std::lock_guard<std::mutex> guard(lock);
                    mismatches.push_back("thread " + std::to_string(i) + " round " + std::to_string(round));
                }
            }
            threadEnds();
        });
    }
    for (std::thread &t : running) t.join();

    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " threads got other results, first " << mismatches.front();
    EXPECT_EQ(foreignCalls.load(), 0) << "callbacks ran for another thread's settings";
    EXPECT_EQ(wrongKind.load(), 0);
    // Each ended thread took its context with it.
    EXPECT_EQ(runtime::liveContextCount, contexts);
    EXPECT_EQ(korvelLiveBlocks(), blocks);
    // And the lone transcripts were sound to begin with.
    for (int i = 0; i < kThreads; ++i) {
        for (const char *fault : {"left a file open", "not open", "kept kernel blocks"})
            EXPECT_EQ(expected[size_t(i)].find(fault), std::string::npos) << "thread " << i << ": " << fault;
    }
    EXPECT_NE(expected[0].find("save 1 11\nsave 1 11\nsave 1 11\n"), std::string::npos) << expected[0].substr(0, 60);
    EXPECT_NE(expected[0].find("delete 1\n"), std::string::npos);
    size_t loads = 0;
    for (size_t at = 0; (at = expected[0].find("load 1 ", at)) != std::string::npos; ++at) ++loads;
    EXPECT_EQ(loads, 5u) << "every page loads, before and after the deletion";
    EXPECT_EQ(expected[0].find("files left open"), std::string::npos);
}

}  // namespace
