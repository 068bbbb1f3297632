# Tests run again on older processors, under qemu's user-mode emulation of
# each. The emulator refuses every instruction that the processor it plays
# lacks, so a kernel set, or the code around the kernels, that strays past the
# instructions it may use fails there. Natively only the best set runs whole
# exports, and valgrind, whose processor has SSSE3 and no AVX, cannot tell
# SSE2 code from SSSE3 code.
#   sse2   qemu's qemu32 model without SSE3 (pni): SSE2 and nothing later
#   plain  a Pentium II: no SSE of any kind
# Each run names the kernel set that its processor must lead to, for the
# kernel selection test.
find_program(TARNIX_QEMU_I386 qemu-i386 REQUIRED)
set(TARNIX_OLDER_PROCESSORS sse2 plain)
set(TARNIX_OLDER_PROCESSOR_sse2 qemu32,-pni)
set(TARNIX_OLDER_PROCESSOR_plain pentium2)

# tarnix_add_older_processor_test(NAME name [SCRIPT] COMMAND command...):
# one test per older processor, older_processor_<set>_<name>, that runs the
# program of COMMAND under the emulator. A SCRIPT runs natively instead, and
# finds how to run a program on the processor in TARNIX_EMULATOR. In COMMAND,
# @set@ stands for the kernel set, so that each run can have a folder of its own.
function(tarnix_add_older_processor_test)
  cmake_parse_arguments(ARG "SCRIPT" "NAME" "COMMAND" ${ARGN})
  foreach(set ${TARNIX_OLDER_PROCESSORS})
    set(emulator ${TARNIX_QEMU_I386} -cpu ${TARNIX_OLDER_PROCESSOR_${set}})
    set(test older_processor_${set}_${ARG_NAME})
    string(REPLACE "@set@" "${set}" command "${ARG_COMMAND}")
    if(ARG_SCRIPT)
      add_test(NAME ${test} COMMAND ${command})
    else()
      add_test(NAME ${test} COMMAND ${emulator} ${command})
    endif()
    list(JOIN emulator " " emulator_words)
    set_tests_properties(${test} PROPERTIES
      LABELS "unit;older-processor"
      ENVIRONMENT "TARNIX_EXPECT_KERNEL_SET=${set};TARNIX_EMULATOR=${emulator_words}")
  endforeach()
endfunction()
