// An export whose file settings cannot be adopted, because the thread's
// context cannot be made, touches no file: neither the host's callbacks nor
// the kernel library's own file access, which a context made by a later file
// call would start out with.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "filter/exports.h"
#include "host/formats.h"
#include "host/status.h"
#include "tests/pages/cat_fixtures.h"
#include "tests/support/load_capture.h"
#include "tests/support/module_test.h"
#include "tests/support/save_host.h"

namespace {

using namespace testing_support;

class UnadoptedSettings : public ModuleTest {};

TEST_F(UnadoptedSettings, NoExportTouchesAFile) {
    // A name that must not turn up on disk. The main thread's context keeps
    // the registry key, so the first allocation on a new thread is its context.
    const std::string name = (std::filesystem::temp_directory_path() / "tarnix-unadopted.iff").string();
    std::filesystem::remove(name);
    files.put(name, catFile({smallPage(1), smallPage(2)}));
    const Bytes before = files.bytes(name);

    SaveHost saver(16, 1, 1);
    Record saveOptionsRecord = saveOptions(0, 1);
    Record save = saver.request(name.c_str(), FILE_ILBM_CAT_RAW, files.ioSettings(), &saveOptionsRecord);
    Record bitmap = hostBitmap(16, 1, 1, 0);
    Record loadOptions = pageOptions(1);
    Record load = loadRequest(name.c_str(), bitmap, files.ioSettings(), loadOptions);
    Record fileInfo(host::FileInfoRecord::size);
    Record infoOptions = pageOptions(1);
    const int32_t handle = files.openForHost(name);
    Record infoCall = infoRequest(handle, fileInfo, files.ioSettings(), infoOptions);
    Record remove = deletePageRequest(name.c_str(), 1, files.ioSettings());

    struct Case {
        const char *what;
        std::function<int32_t()> call;
    };
    const Case cases[] = {{"fltSave", [&] { return fltSave(save.data()); }},
                          {"fltLoad", [&] { return fltLoad(load.data()); }},
                          {"fltInfo", [&] { return fltInfo(infoCall.data()); }},
                          {"fltDeletePage", [&] { return fltDeletePage(remove.data()); }}};
    for (const Case &c : cases) {
        const int32_t calls = files.calls(MemoryFiles::Open) + files.calls(MemoryFiles::Read) +
                              files.calls(MemoryFiles::Write) + files.calls(MemoryFiles::Seek);
        int32_t answer = 0;
        std::thread([&] {
            korvelFailAllocation(1, 0);
            answer = checked(c.call);
            korvelFailAllocation(0, 0);
        }).join();
        EXPECT_EQ(answer, FLT_ERR_NO_MEMORY) << c.what;
        EXPECT_EQ(files.calls(MemoryFiles::Open) + files.calls(MemoryFiles::Read) +
                      files.calls(MemoryFiles::Write) + files.calls(MemoryFiles::Seek),
                  calls)
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(name)) << c.what;
        std::filesystem::remove(name);
    }
    files.closeForHost(handle);
    EXPECT_EQ(files.bytes(name), before);
}

// A host may hand a request no IoSettings at all: the thread's settings
// adopted by an earlier call stay in force, and each export works through
// them as if they had come with the request.
class HeldSettings : public ModuleTest {};

TEST_F(HeldSettings, ARequestWithoutSettingsUsesTheCallbacksAdoptedBefore) {
    // The fixture adopted `files` for this thread.
    files.put("cat", catFile({smallPage(1), smallPage(2)}));

    SaveHost saver(16, 1, 1);
    Record appendOptions = saveOptions(0, 1);  // no placement asked: appended
    Record save = saver.request("cat", FILE_ILBM_CAT_RAW, nullptr, &appendOptions);
    Record bitmap = hostBitmap(16, 1, 1, 0);
    Record loadOptions = pageOptions(2);
    Record load = loadRequest("cat", bitmap, nullptr, loadOptions);
    LoadCapture capture;
    capture.attach(load);
    Record fileInfo(host::FileInfoRecord::size);
    Record infoOptions = pageOptions(1);
    const int32_t handle = files.openForHost("cat");
    Record infoCall = infoRequest(handle, fileInfo, nullptr, infoOptions);
    Record remove = deletePageRequest("cat", 1, nullptr);

    struct Case {
        const char *what;
        std::function<int32_t()> call;
        uint32_t pagesAfter;
    };
    const Case cases[] = {{"fltInfo", [&] { return fltInfo(infoCall.data()); }, 2},
                          {"fltLoad", [&] { return fltLoad(load.data()); }, 2},
                          {"fltSave", [&] { return fltSave(save.data()); }, 3},
                          {"fltDeletePage", [&] { return fltDeletePage(remove.data()); }, 2}};
    for (const Case &c : cases) {
        const int32_t reads = files.calls(MemoryFiles::Read);
        EXPECT_EQ(checked(c.call), FLT_SUCCESS) << c.what;
        EXPECT_GT(files.calls(MemoryFiles::Read), reads) << c.what << " did not read through the held settings";
        EXPECT_EQ(membersOf(files.bytes("cat")).size(), c.pagesAfter) << c.what;
    }
    files.closeForHost(handle);
    EXPECT_EQ(fileInfo.get(host::FileInfoRecord::pageCount), 2u);
    ASSERT_EQ(capture.rows.size(), 1u);
    EXPECT_EQ(capture.rows[0].bytes[0], 2) << "the second page's row";
    // The first page went; the appended one is last.
    EXPECT_EQ(membersOf(files.bytes("cat"))[0], smallPage(2));
}

}  // namespace
