// Preloaded in front of the kernel library, this kernelFree gives nothing
// back: the program's leak check must then refuse the run.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) void kernelFree(void *) {}
