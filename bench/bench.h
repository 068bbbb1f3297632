// Registration of the benchmark groups; main.cpp runs them and prints the
// ratios.
#pragma once

namespace bench {

void registerKernelBenchmarks();
void registerCallBenchmarks();
bool haveLibavcodec();

}  // namespace bench
