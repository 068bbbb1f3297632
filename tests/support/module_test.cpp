/*
 * Brackets module calls with counts of live kernel blocks and open files. SetUp adopts the file
 * callbacks and takes the baseline that expectClean and TearDown compare against.
 */
#include "tests/support/module_test.h"

#include "runtime/context.h"

#include "filter/exports.h"

namespace testing_support {

void ModuleTest::SetUp() {
    korvelReset();
    // The thread's context is the one thing allowed to outlive a call.
    runtime::adoptIoSettings(files.ioSettings());
    // Taken after the adoption, so that blocks it allocates count as baseline.
    baselineBlocks = korvelLiveBlocks();
}

void ModuleTest::TearDown() {
    korvelFailAllocation(0, 0);
    EXPECT_EQ(korvelLiveBlocks(), baselineBlocks) << "kernel blocks leaked by the test";
}

void ModuleTest::expectClean(int32_t openBefore) {
    EXPECT_EQ(korvelLiveBlocks(), baselineBlocks) << "the call left kernel blocks behind";
    EXPECT_EQ(files.openCount(), openBefore) << "the call left files open";
    EXPECT_FALSE(files.userDataMismatch) << "a callback got another kind's user data";
    EXPECT_FALSE(files.staleHandle) << "a callback got a handle that is not open";
}

int32_t ModuleTest::info(const std::string &name, uint32_t page, Record &fileInfo) {
    Record options = pageOptions(page);
    const int32_t file = files.openForHost(name);
    Record request = infoRequest(file, fileInfo, files.ioSettings(), options);
    // The file is already open here, so the check also fails if fltInfo closes the host's handle.
    const int32_t answer = checked([&] { return fltInfo(request.data()); });
    files.closeForHost(file);
    return answer;
}

}  // namespace testing_support
