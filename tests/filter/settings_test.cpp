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

}  // namespace
