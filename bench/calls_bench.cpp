// Whole fltLoad and fltSave calls on 4096 x 4096 pictures through in-memory
// file callbacks, beside libavcodec's decoder on the same files and netpbm's
// ppmtoilbm and ilbmtoppm on the same pictures, all in one run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/bench_host.h"
#include "host/formats.h"
#include "host/status.h"
#include "ilbm/kernels.h"

#if TARNIX_HAVE_LIBAVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#endif

// Handed to posix_spawnp so that the peer programs inherit this process's environment.
extern char **environ;

namespace bench {
namespace {

using ilbm::KernelSet;

constexpr int32_t SIDE = 4096;

// The name serves three times: as the tail of the benchmark names, as the key of the in-memory
// file and, through casePath, as a file name on disk. It must therefore be unique within its
// table.
struct Case {
    const char *name;
    int32_t bits;  // of the picture; 6 or 8 for HAM
    bool compressed;
    bool ham;
};

const Case loadCases[] = {
    {"8planes/rle", 8, true, false},   {"8planes/raw", 8, false, false}, {"24planes/rle", 24, true, false},
    {"24planes/raw", 24, false, false}, {"ham6/rle", 6, true, true},     {"ham8/rle", 8, true, true},
};

const Case saveCases[] = {
    {"8planes/rle", 8, true, false},
    {"8planes/raw", 8, false, false},
    {"24planes/rle", 24, true, false},
    {"24planes/raw", 24, false, false},
};

// Looked up anew on each call, so the variable must not change during a run: the peers' arguments
// are built at registration, the files only later.
std::string scratchDir() {
    const char *dir = std::getenv("TARNIX_BENCH_DIR");
    return dir ? dir : "/tmp/tarnix-bench";
}

// A short write counts as a failure too. Ending the process keeps the peers from being timed on a
// missing or partial file.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
    std::fclose(f);
}

// The pictures and files, made once and shared by every benchmark.
struct Inputs {
    // The seeds differ, so the pictures do not share their random draws. At 24 bits a row is 12288
    // bytes and the picture 48 MiB.
    Picture indexed = makePicture(SIDE, SIDE, 8, Content::runs, 1);
    Picture rgb = makePicture(SIDE, SIDE, 24, Content::runs, 2);
    Picture ham6 = makeHamPicture(SIDE, SIDE, 6, 3);
    Picture ham8 = makeHamPicture(SIDE, SIDE, 8, 4);
    Files files;  // one in-memory file per load case, named by the case

    // `ham` is tested first because 8 bits alone would not tell ham8 from indexed.
    const Picture &picture(const Case &c) const {
        if (c.ham) return c.bits == 6 ? ham6 : ham8;
        return c.bits == 24 ? rgb : indexed;
    }
};

// The slash would name a subdirectory, so "ham6/rle" becomes "ham6-rle" before the suffix.
std::string casePath(const Case &c, const char *suffix) {
    std::string name = c.name;
    for (char &ch : name)
        if (ch == '/') ch = '-';
    return scratchDir() + "/" + name + suffix;
}

// The first call builds everything and later ones return the same object, which is never freed.
// Benchmarks call this before their timing loop, so the building is not measured.
Inputs &inputs() {
    static Inputs *made = [] {
        auto *in = new Inputs;
        ::mkdir(scratchDir().c_str(), 0755);
        for (const Case &c : loadCases) {
            std::vector<uint8_t> file = ilbmFile(in->picture(c), c.compressed, c.ham);
            writeFile(casePath(c, ".iff"), file);
            // The bytes go to disk before this move, which gives up the vector's contents. Peers
            // and libavcodec thus get the same file as fltLoad.
            in->files.files[c.name] = std::move(file);
        }
        writeFile(scratchDir() + "/8planes.ppm", ppmFile(in->indexed));
        writeFile(scratchDir() + "/24planes.ppm", ppmFile(in->rgb));
        return in;
    }();
    return *made;
}

// A kernel set that cannot be selected is reported as an error, so that figures of another set do
// not appear under its name.
void loadBench(benchmark::State &state, const Case *c, KernelSet set) {
    if (ilbm::selectKernelSet(set) != set) {
        state.SkipWithError("not available on this processor");
        return;
    }
    Inputs &in = inputs();
    // Carried through all iterations and handed to DoNotOptimize at the end, so the compiler
    // cannot treat the folded rows as unused.
    uint32_t sum = 0;
    for (auto _ : state) {
        if (loadOnce(in.files, c->name, &sum) != FLT_SUCCESS) {
            state.SkipWithError("fltLoad failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
    // The selection outlasts this function, so avx2 is asked for again rather than leaving the
    // plain set to whatever runs next.
    ilbm::selectKernelSet(KernelSet::avx2);
}

void saveBench(benchmark::State &state, const Case *c, KernelSet set) {
    if (ilbm::selectKernelSet(set) != set) {
        state.SkipWithError("not available on this processor");
        return;
    }
    Inputs &in = inputs();
    // Kept across the iterations, so each save writes to the same map entry and can reuse the room
    // of the one before.
    Files out;
    const int32_t format = c->compressed ? FILE_ILBM_RLE : FILE_ILBM_RAW;
    for (auto _ : state) {
        if (saveOnce(out, "out", in.picture(*c), format) != FLT_SUCCESS) {
            state.SkipWithError("fltSave failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
    ilbm::selectKernelSet(KernelSet::avx2);
}

// Wall time of one run of a peer program, its output thrown away.
double runPeer(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock covers starting the process, its reading and writing of files, and its exit, not
    // just the conversion.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    // Death by a signal and a nonzero exit status both answer -1, which peerBench tells from a
    // real time by its sign.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

void peerBench(benchmark::State &state, std::vector<std::string> args) {
    // Makes sure that the files named in `args` exist before the program starts.
    inputs();
    for (auto _ : state) {
        const double seconds = runPeer(args);
        if (seconds < 0) {
            state.SkipWithError(("cannot run " + args[0]).c_str());
            break;
        }
        // Counts only because the peers are registered with UseManualTime.
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
}

#if TARNIX_HAVE_LIBAVCODEC
// libavcodec's iff decoder on one packet that its demuxer read from the
// same file; only the decoding is timed. The files come from inputs(), which
// may not have run yet when the order of the benchmarks is random.
void libavcodecBench(benchmark::State &state, const Case *c) {
    inputs();
    const std::string path = casePath(*c, ".iff");
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        state.SkipWithError("libavformat cannot open the file");
        return;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    const AVCodecParameters *parameters = format->streams[0]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext *context = codec ? avcodec_alloc_context3(codec) : nullptr;
    // The order matters: `context` is null when no decoder was found, and the tests after it are
    // then not reached. The packet is read once here and decoded again in each iteration.
    bool ready = context && av_read_frame(format, packet) >= 0 &&
                 avcodec_parameters_to_context(context, parameters) >= 0;
    if (ready) {
        // With a single thread there is no frame threading, which would hold back the first frames
        // and make the receive right after the send fail.
        context->thread_count = 1;
        ready = avcodec_open2(context, codec, nullptr) >= 0;
    }
    if (!ready) state.SkipWithError("libavcodec cannot decode the file");
    for (auto _ : state) {
        if (!ready) break;
        if (avcodec_send_packet(context, packet) < 0 || avcodec_receive_frame(context, frame) < 0) {
            state.SkipWithError("libavcodec failed");
            break;
        }
        // Guards the pixel count reported below, which assumes a full picture.
        if (frame->width != SIDE || frame->height != SIDE) {
            state.SkipWithError("libavcodec gave another size");
            break;
        }
        av_frame_unref(frame);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SIDE * SIDE);
    // These calls accept null pointers, so the path without a decoder can share them.
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
}
#endif

}  // namespace

// The macro has to be defined as a number, 0 included: an #if would take an undefined name as 0,
// but this expression would not compile.
bool haveLibavcodec() { return TARNIX_HAVE_LIBAVCODEC != 0; }

// Registration only stores names and arguments, and no picture is made here. The pointers to the
// cases stay good because both tables are static.
void registerCallBenchmarks() {
    for (const Case &c : loadCases) {
        // Our loads and libavcodec's in three runs each, interleaved, for
        // the same reason as the kernels' repeated runs.
        benchmark::RegisterBenchmark((std::string("load/") + c.name).c_str(), loadBench, &c, KernelSet::avx2)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.4)
            ->Repetitions(3)
            ->DisplayAggregatesOnly(true);
#if TARNIX_HAVE_LIBAVCODEC
        benchmark::RegisterBenchmark((std::string("libavcodec/") + c.name).c_str(), libavcodecBench, &c)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.4)
            ->Repetitions(3)
            ->DisplayAggregatesOnly(true);
#endif
        // The peers' processes as three runs of one each, interleaved like
        // ours, rather than three in a row at one point of the benchmark.
        benchmark::RegisterBenchmark((std::string("ilbmtoppm/") + c.name).c_str(), peerBench,
                                     std::vector<std::string>{"ilbmtoppm", casePath(c, ".iff")})
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->DisplayAggregatesOnly(true);
        // The plain set gets one iteration and no repetitions, so its figure is a single sample
        // and not an aggregate.
        benchmark::RegisterBenchmark((std::string("load-plain/") + c.name).c_str(), loadBench, &c,
                                     KernelSet::plain)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    for (const Case &c : saveCases) {
        benchmark::RegisterBenchmark((std::string("save/") + c.name).c_str(), saveBench, &c, KernelSet::avx2)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.4)
            ->Repetitions(3)
            ->DisplayAggregatesOnly(true);
        std::vector<std::string> args = {"ppmtoilbm", c.compressed ? "-compress" : "-nocompress"};
        if (c.bits == 24) {
            args.push_back("-24force");
        } else {
            args.push_back("-maxplanes");
            args.push_back("8");
        }
        // These names must match the two PPM files that inputs() writes.
        args.push_back(scratchDir() + (c.bits == 24 ? "/24planes.ppm" : "/8planes.ppm"));
        // `args` ends with this pass of the loop, but the registered benchmark holds its own copy.
        benchmark::RegisterBenchmark((std::string("ppmtoilbm/") + c.name).c_str(), peerBench, args)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->DisplayAggregatesOnly(true);
        benchmark::RegisterBenchmark((std::string("save-plain/") + c.name).c_str(), saveBench, &c,
                                     KernelSet::plain)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
}

}  // namespace bench
