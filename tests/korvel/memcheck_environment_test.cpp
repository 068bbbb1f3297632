// Under valgrind the kernel library hands out its blocks unfilled: memcheck
// then tracks every byte the module never wrote, which the 0xA5 fill would
// hide as defined.
#include <gtest/gtest.h>

#include "korvel/testing.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TARNIX_HAVE_VALGRIND_H 1
#endif
#endif

namespace {

class MemcheckEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
#if defined(TARNIX_HAVE_VALGRIND_H)
        if (RUNNING_ON_VALGRIND) korvelSetFillPattern(0);
#endif
    }
};

const ::testing::Environment *const memcheckEnvironment =
    ::testing::AddGlobalTestEnvironment(new MemcheckEnvironment);

}  // namespace
