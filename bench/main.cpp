// Runs every benchmark in one process, then prints the ratios that matter:
// fltLoad against libavcodec, fltSave against ppmtoilbm, fltLoad against
// ilbmtoppm, and the plane kernels against a memory copy of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "ilbm/kernels.h"
#include "korvel/testing.h"

namespace {

// Seconds per iteration, by benchmark name.
typedef std::map<std::string, double> Seconds;

// Keeps the seconds per iteration of every run beside the usual output. A
// benchmark run several times (--benchmark_repetitions, or its own count)
// counts with the median of its runs: the median line where only the
// aggregates are shown, else the median of the runs themselves.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            const double perIteration = run.real_accumulated_time / double(run.iterations);
            if (run.run_type == Run::RT_Iteration)
                repeats[run.run_name.function_name].push_back(perIteration);
            else if (run.aggregate_name == "median")
                reportedMedians[run.run_name.function_name] = perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    Seconds medians() const {
        Seconds out = reportedMedians;
        for (const auto &entry : repeats) {
            if (out.count(entry.first)) continue;
            std::vector<double> v = entry.second;
            std::sort(v.begin(), v.end());
            const size_t n = v.size();
            out[entry.first] = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        }
        return out;
    }

private:
    std::map<std::string, std::vector<double>> repeats;
    Seconds reportedMedians;
};

constexpr double PIXELS = 4096.0 * 4096.0;

// One line: the ratio theirs / ours (how many times faster we are) and the target.
void ratioLine(const Seconds &seconds, const std::string &ours, const std::string &theirs, double target,
               const char *what) {
    const auto a = seconds.find(ours), b = seconds.find(theirs);
    if (a == seconds.end() || b == seconds.end()) {
        std::printf("  %-14s %-22s (not measured)\n", what, ours.c_str());
        return;
    }
    const double ratio = b->second / a->second;
    std::printf("  %-14s %-16s %9.0f MP/s %9.0f MP/s %8.2fx", what, ours.c_str() + ours.find('/') + 1,
                PIXELS / a->second / 1e6, PIXELS / b->second / 1e6, ratio);
    if (target > 0) std::printf("   target %4.0fx %s", target, ratio >= target ? "met" : "NOT MET");
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // The stand-in kernel library fills every new block with a pattern so
    // that tests notice reads of unset bytes; a host's library does not,
    // and the per-row read-ahead window would pay for it on every row.
    korvelSetFillPattern(0);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::registerKernelBenchmarks();
    bench::registerCallBenchmarks();
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const Seconds seconds = recorder.medians();
    ilbm::selectKernelSet(ilbm::KernelSet::avx2);

    const char *set = ilbm::activeKernelSet() == ilbm::KernelSet::avx2   ? "avx2"
                      : ilbm::activeKernelSet() == ilbm::KernelSet::sse2 ? "sse2"
                                                                         : "plain";
    std::printf("\nRatios, measured in this run (kernels: %s; 4096 x 4096 pictures)\n", set);
    std::printf("  %-14s %-16s %14s %14s %9s\n", "", "case", "tarnix", "peer", "ratio");
    const char *loads[] = {"8planes/rle", "8planes/raw", "24planes/rle", "24planes/raw", "ham6/rle", "ham8/rle"};
    const double loadTargets[] = {3, 0, 8, 8, 3, 3};
    std::printf(" fltLoad against libavcodec's decoder (%s):\n",
                bench::haveLibavcodec() ? "in-process, single thread" : "libavcodec not installed");
    for (int i = 0; i < 6; ++i)
        ratioLine(seconds, std::string("load/") + loads[i], std::string("libavcodec/") + loads[i], loadTargets[i],
                  "libavcodec");
    std::printf(" fltLoad against ilbmtoppm (a whole process, output to /dev/null):\n");
    for (const char *c : loads)
        ratioLine(seconds, std::string("load/") + c, std::string("ilbmtoppm/") + c, 0, "ilbmtoppm");
    std::printf(" fltSave against ppmtoilbm (a whole process, output to /dev/null):\n");
    for (const char *c : {"8planes/rle", "8planes/raw", "24planes/rle", "24planes/raw"})
        ratioLine(seconds, std::string("save/") + c, std::string("ppmtoilbm/") + c, 20, "ppmtoilbm");
    std::printf(" fast against plain kernels, whole calls:\n");
    for (const char *c : loads)
        ratioLine(seconds, std::string("load/") + c, std::string("load-plain/") + c, 0, "plain load");
    for (const char *c : {"8planes/rle", "8planes/raw", "24planes/rle", "24planes/raw"})
        ratioLine(seconds, std::string("save/") + c, std::string("save-plain/") + c, 0, "plain save");

    std::printf(" plane kernels against memcpy of the same bytes (time / memcpy time, target at most 2):\n");
    for (const char *depth : {"1", "4", "8", "24"}) {
        for (const char *op : {"join", "split"}) {
            const std::string ours = std::string("kernel/") + op + "/" + depth + "/" + set;
            const auto a = seconds.find(ours);
            const auto b = seconds.find(std::string("kernel/copy/") + depth);
            if (a == seconds.end() || b == seconds.end()) continue;
            const double ratio = a->second / b->second;
            std::printf("  %-5s %2s planes %8.1f ns per row, memcpy %8.1f ns: %5.2f   %s\n", op, depth,
                        a->second * 1e9, b->second * 1e9, ratio, ratio <= 2 ? "met" : "NOT MET");
        }
    }
    benchmark::Shutdown();
    return 0;
}
