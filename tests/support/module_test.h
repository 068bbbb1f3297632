// The fixture of every test that calls the module: in-memory files adopted
// for the thread, and after every export call a check that no kernel block
// beyond the thread's context is live and that the call left no file open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "korvel/testing.h"
#include "tests/support/memory_files.h"
#include "tests/support/records.h"

namespace testing_support {

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs one export (or driver) call and checks what it left behind.
    template <class Call>
    int32_t checked(Call &&call) {
        const int32_t openBefore = files.openCount();
        const int32_t answer = call();
        expectClean(openBefore);
        return answer;
    }
    void expectClean(int32_t openBefore);

    // fltInfo on an in-memory file, opened and closed as a host would.
    int32_t info(const std::string &name, uint32_t page, Record &fileInfo);

    MemoryFiles files;
    int32_t baselineBlocks = 0;
};

}  // namespace testing_support
