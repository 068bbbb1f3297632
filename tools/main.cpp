// tarnix: a command-line host of the tarnix module. It loads the module at
// run time, as any host does, and uses its four exports on real files.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/formats.h"
#include "host/records.h"
#include "host/status.h"
#include "tools/module_host.h"
#include "tools/picture_files.h"
#include "tools/status_text.h"

using namespace tool;

namespace {

// Exit code for running out of memory and for 'info' when at least one file failed. Errors thrown
// as ToolError bring their own code instead.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Pictures of more than this many pixels get a progress bar on a terminal.
constexpr uint64_t kProgressPixels = 4'000'000;
// The module keeps width and height in signed 16-bit fields.
constexpr uint32_t kMaxSide = 32767;

const char *kUsage =
    "Usage:\n"
    "  tarnix info FILE... [--json]\n"
    "      Pages, size, depth, compression and colour order of IFF ILBM files,\n"
    "      one line per page.\n"
    "  tarnix convert IN OUT [--page N | --all-pages] [--raw]\n"
    "      ILBM to PNG, PPM or PAM, and PNG or netpbm to ILBM, by OUT's extension\n"
    "      (.png, .ppm, .pnm, .pam; .iff, .ilbm, .lbm). --page picks a page of a\n"
    "      multi-page file; --all-pages writes OUT-1, OUT-2, ... one per page.\n"
    "      --raw writes ILBM without compression.\n"
    "  tarnix add CATFILE PICTURE [--insert N | --replace N] [--page N] [--raw]\n"
    "      Appends PICTURE to a multi-page (CAT) ILBM file, creating it if need be;\n"
    "      or puts it in front of page N, or in the place of page N.\n"
    "  tarnix delete CATFILE N\n"
    "      Removes page N of a multi-page file.\n"
    "Pages are counted from 1. The module is found next to the program, or\n"
    "wherever the TARNIX_MODULE environment variable names it.\n";

// Thrown when the command line itself is wrong. main catches it apart from ToolError, adds the
// hint about --help and exits with kExitUsage, so use it for mistakes in arguments and ToolError
// for trouble with files.
struct UsageError {
    std::string message;
};

// The number is kept beside the sentence so that a status can still be looked up by its code. The
// name passed in should be the one the user typed, not a staging path.
std::string statusMessage(const std::string &file, int32_t status) {
    return file + ": " + statusSentence(status) + " (status " + std::to_string(status) + ")";
}

// ---- arguments ----

struct Args {
    // File names and bare page numbers in the order given, without the command name, since main
    // starts parsing at index 2.
    std::vector<std::string> positional;
    bool json = false, raw = false, allPages = false;
    // Optional, so that "not given" differs from page 1: 'convert' puts the page in its output
    // line only when --page was given, and 'add' chooses between append, insert and replace by
    // which of these is set.
    std::optional<uint32_t> page, insert, replace;
};

// The length and digit tests must come before stoul, which would otherwise throw its own
// exceptions, and main does not catch those. Nine digits give at most 999999999, which also fits
// an int32_t, so later casts of a page number to int32_t cannot turn it negative. "0", "-1", "1x"
// and "" are refused.
uint32_t pageArgument(const std::string &option, const std::string &text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) == 0)
        throw UsageError{option + " wants a page number (1 for the first page), not '" + text + "'."};
    return uint32_t(std::stoul(text));
}

// Accepts any known option for any command; each command then calls allowOnly to refuse those it
// has no use for. Options and positional arguments may be mixed, and an option given twice keeps
// its last value.
Args parseArgs(int argc, char **argv, int from) {
    Args a;
    bool optionsDone = false;
    for (int i = from; i < argc; ++i) {
        const std::string s = argv[i];
        // Moves i on, so the loop does not see the value again as an argument. The next argument
        // is taken whatever it looks like: in "--page --raw" the value is "--raw", which
        // pageArgument then refuses.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{s + " wants a value."};
            return argv[++i];
        };
        // "-1" is a (bad) page number, not an option: let its check explain.
        const bool negative = s.size() > 1 && s[0] == '-' && s.find_first_not_of("0123456789", 1) == std::string::npos;
        // A lone "-" or an empty string counts as positional, as does whatever follows "--", which
        // is how a file whose name begins with a dash can be given.
        if (optionsDone || s.size() < 2 || s[0] != '-' || negative) {
            a.positional.push_back(s);
        } else if (s == "--") {
            optionsDone = true;
        } else if (s == "--json") {
            a.json = true;
        } else if (s == "--raw") {
            a.raw = true;
        } else if (s == "--all-pages") {
            a.allPages = true;
        } else if (s == "--page") {
            a.page = pageArgument(s, value());
        } else if (s == "--insert") {
            a.insert = pageArgument(s, value());
        } else if (s == "--replace") {
            a.replace = pageArgument(s, value());
        } else {
            throw UsageError{"unknown option '" + s + "'."};
        }
    }
    return a;
}

// The names in allowed are compared as text with those in the checks below, so they must be
// spelled exactly alike. A new option needs a line here as well as in parseArgs; without it,
// commands that do not use the option would ignore it silently.
void allowOnly(const Args &a, const std::string &command, std::initializer_list<const char *> allowed) {
    auto ok = [&](const char *name) {
        for (const char *n : allowed)
            if (!std::strcmp(n, name)) return true;
        return false;
    };
    auto check = [&](bool given, const char *name) {
        if (given && !ok(name)) throw UsageError{"'" + command + "' does not take " + name + "."};
    };
    check(a.json, "--json");
    check(a.raw, "--raw");
    check(a.allPages, "--all-pages");
    check(a.page.has_value(), "--page");
    check(a.insert.has_value(), "--insert");
    check(a.replace.has_value(), "--replace");
}

// ---- progress ----

class ProgressBar {
public:
    // The limit is exclusive: 2000 x 2000 is exactly 4,000,000 pixels and gets no bar, 2001 x 2000
    // does. Testing stderr rather than stdout lets the bar show while the normal output goes to a
    // file or pipe.
    ProgressBar(const std::string &label, uint64_t pixels)
        : label_(label), on_(pixels > kProgressPixels && ::isatty(STDERR_FILENO)) {}
    // Draws leave the cursor on the bar's line, so a newline is due before an error message or
    // result follows. It is also written when an exception ends the work halfway.
    ~ProgressBar() {
        if (drawn_) std::fputs("\n", stderr);
    }
    // The returned function holds a pointer to this bar, so the bar must outlive the load or save
    // that calls it. Callers keep it as a local variable beside the call. With the bar off, the
    // result is an empty RowProgress.
    RowProgress callback() {
        if (!on_) return {};
        return [this](uint32_t done, uint32_t total) { draw(done, total); };
    }

private:
    void draw(uint32_t done, uint32_t total) {
        // The product is formed in 64 bits because done * 100 would overflow 32 bits from
        // 42,949,673 rows on. A total of 0 counts as finished, which also avoids dividing by zero.
        const int percent = total ? int(uint64_t(done) * 100 / total) : 100;
        // Redraws only when the whole percentage changes, so a picture of many thousand rows
        // causes about a hundred writes at most if its rows are reported in order. last_ starts at
        // -1 so that 0% is drawn too.
        if (percent == last_) return;
        last_ = percent;
        constexpr int width = 30;
        // At 50% this gives 50 * 30 / 100 = 15, so 15 marks and 15 dots are printed. The
        // precisions cut both parts out of fixed strings, so raising width means lengthening those
        // strings as well.
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r%s [%.*s%.*s] %3d%%", label_.c_str(), filled, "##############################",
                     width - filled, "..............................", percent);
        std::fflush(stderr);
        drawn_ = true;
    }
    std::string label_;
    bool on_;
    bool drawn_ = false;
    int last_ = -1;
};

// ---- files ----

bool fileExists(const std::string &path, off_t *size = nullptr) {
    // Returns false for whatever makes stat fail, an unreadable directory included, and then
    // leaves *size untouched, so callers set it beforehand.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (size) *size = st.st_size;
    return true;
}

// Returns fewer than n bytes for a shorter file and an empty string for one that cannot be opened.
// Comparing the result with a four-byte tag therefore simply fails in those cases, with no
// separate check.
std::string headOf(const std::string &path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(&s[0], std::streamsize(n));
    s.resize(size_t(in.gcount()));
    return s;
}

// The staging file in use, removed if the user interrupts us.
char stagedName[4096];

// Runs as a signal handler, so it keeps to unlink and _exit, which are async-signal-safe, and
// reads the name from a plain char array rather than a std::string. No destructors run on this
// path, hence the unlink here. The exit code follows the shell custom: SIGINT, number 2, gives
// 130.
extern "C" void dropStagedFile(int signal) {
    if (stagedName[0]) ::unlink(stagedName);
    ::_exit(128 + signal);
}

// A file beside the target that replaces it only once all went well, so a
// failure leaves the target as it was.
class StagedFile {
public:
    // With copyTarget the staging file starts as a copy of the target, for edits in place; without
    // it, it starts empty. The copy needs a target with at least one byte, because streaming an
    // empty buffer sets failbit on the output and would be reported as a failed copy.
    explicit StagedFile(const std::string &target, bool copyTarget) : target_(target) {
        // The staging file goes in the target's own directory because rename cannot cross file
        // systems. "art/cat.iff" gives "art/.cat.iff.tarnix-XXXXXX" and a bare "cat.iff" gives
        // "./.cat.iff.tarnix-XXXXXX". For "/cat.iff" dir is empty, and the slash added below still
        // makes the path right.
        const size_t slash = target.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string pattern = dir + "/." + base + ".tarnix-XXXXXX";
        // mkstemp writes the chosen letters over the X's, so it needs a writable, null-terminated
        // buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            throw ToolError{target + ": no file can be created in " + dir + " (" + std::strerror(errno) + ")."};
        path_ = name.data();
        // From here on the signal handler can find the file. There is one such name for the whole
        // process, so only one StagedFile may be in use at a time.
        std::snprintf(stagedName, sizeof stagedName, "%s", path_.c_str());
        struct stat st {};
        mode_t mode;
        // mkstemp creates the file with access for its owner alone, and after the rename those
        // permissions would be the target's. So an existing target's mode is carried over.
        if (::stat(target.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            // The umask can be read only by setting it, so it is set to 0 and put back at once. A
            // new file then gets the usual mode: with a mask of 022, 0666 becomes 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
        ::close(fd);
        if (copyTarget) {
            std::ifstream in(target, std::ios::binary);
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
            // Flushed before the test, so that a write error still held back in the buffer, such
            // as a full disk, is seen here.
            out.flush();
            if (!in || !out) {
                ::unlink(path_.c_str());
                // An exception from a constructor means the destructor will not run, which is why
                // the file is unlinked by hand just before this.
                throw ToolError{target + ": the file could not be copied for editing."};
            }
        }
    }
    // Reached without a commit when something threw after construction; the half-made file is then
    // removed and the target was never touched.
    ~StagedFile() {
        if (!committed_) ::unlink(path_.c_str());
        stagedName[0] = '\0';
    }
    const std::string &path() const { return path_; }
    // To be called last, when the staged file is complete and checked. rename swaps the file in as
    // one step, so a reader of the target sees the old content or the new, not a mixture. If it
    // fails, committed_ stays false and the destructor removes the staging file.
    void commit() {
        if (::rename(path_.c_str(), target_.c_str()) != 0)
            throw ToolError{target_ + ": the file could not be replaced (" + std::strerror(errno) + ")."};
        committed_ = true;
        // The path no longer names a file of ours, so the signal handler must have nothing left to
        // unlink.
        stagedName[0] = '\0';
    }

private:
    std::string target_, path_;
    bool committed_ = false;
};

// "out.png" with page 2 becomes "out-2.png". A dot that belongs to a directory does not count:
// "v1.0/out" becomes "v1.0/out-2", since its last dot stands before the last slash.
std::string withPageSuffix(const std::string &path, uint32_t page) {
    const size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(page) + path.substr(dot);
}

std::string describe(const Picture &p) {
    std::string s = std::to_string(p.width) + " x " + std::to_string(p.height) + ", ";
    if (p.isPalette())
        s += std::to_string(p.bits) + (p.bits == 1 ? " plane, " : " planes, ") + std::to_string(p.palette.size()) +
             " colours";
    else
        s += "24-bit colour";
    return s;
}

// ---- reading pictures ----

// "1 page", "3 pages".
std::string pagesText(int32_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

int32_t pageCountOf(ModuleHost &module, const std::string &path) {
    PageInfo info;
    const int32_t status = module.info(path, 1, info);
    if (status != FLT_SUCCESS) throw ToolError{statusMessage(path, status)};
    return info.pageCount;
}

// Two steps: info describes the page, and the same PageInfo is then handed to load. The size and
// depth checks sit between them, so an unusable page is refused before its pixels are read.
Picture loadIlbmPage(ModuleHost &module, const std::string &path, uint32_t page) {
    PageInfo info;
    int32_t status = module.info(path, page, info);
    if (status != FLT_SUCCESS) throw ToolError{statusMessage(path, status)};
    // The sizes are signed, so zero and negative values are both caught. The casts to uint64_t for
    // the progress bar below rely on this: a negative width would turn into a huge number.
    if (info.width <= 0 || info.height <= 0)
        throw ToolError{path + ": page " + std::to_string(info.pageNumber) + " has no pixels (" +
                        std::to_string(info.width) + " x " + std::to_string(info.height) + ")."};
    // The module also delivers pages of 9 to 23 and of more than 24 planes,
    // as packed rows of that many bits; a picture here holds the depths that
    // can be written back.
    const int32_t bits = info.bitsPerPixel;
    if (!isWritableDepth(bits))
        throw ToolError{path + ": page " + std::to_string(info.pageNumber) + " has " + std::to_string(bits) +
                        " bits per pixel; tarnix converts pages of 1 to 8 and of 24 bits (HAM pages come as 24)."};
    Picture picture;
    ProgressBar bar("reading " + path, uint64_t(info.width) * uint64_t(info.height));
    status = module.load(path, info, picture, bar.callback());
    if (status == FLT_ERR_BAD_FORMAT)
        // fltInfo accepted the header, so what failed lies in the picture data.
        throw ToolError{path + ": the picture data of page " + std::to_string(info.pageNumber) +
                        " is damaged or cut short (status " + std::to_string(status) + ")."};
    if (status != FLT_SUCCESS) throw ToolError{statusMessage(path, status)};
    return picture;
}

// The kind comes from sniffFile, not from the extension as it does for output. The existence test
// comes first so that a mistyped name is reported as such and not as an unknown format.
Picture readPicture(ModuleHost &module, const std::string &path, uint32_t page) {
    if (!fileExists(path)) throw ToolError{path + ": the file does not exist."};
    switch (sniffFile(path)) {
    case FileKind::Ilbm: {
        const int32_t count = pageCountOf(module, path);
        // Checked here so that the message can say how many pages there are. page is at least 1,
        // because pageArgument refuses 0 and the default is 1.
        if (page > uint32_t(count))
            throw ToolError{path + " has no page " + std::to_string(page) + ": it has " + pagesText(count) + "."};
        return loadIlbmPage(module, path, page);
    }
    case FileKind::Png:
        if (page != 1) throw ToolError{path + ": a PNG file has only one page."};
        return readPng(path);
    case FileKind::Pnm:
        if (page != 1) throw ToolError{path + ": a netpbm file is read as one page."};
        return readPnm(path);
    default:
        throw ToolError{path + ": this is not a picture tarnix reads (IFF ILBM, PNG, or netpbm PBM/PGM/PPM/PAM)."};
    }
}

// Applies to ILBM output alone; PNG and netpbm output skip it. source is the name of the picture
// at fault, not of the file being written.
void checkWritable(const Picture &p, const std::string &source) {
    if (p.width > kMaxSide || p.height > kMaxSide)
        throw ToolError{source + " is " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                        " pixels: ILBM pictures can be at most " + std::to_string(kMaxSide) +
                        " pixels wide and high."};
}

// target is the path the module writes, in practice a staging file, while shownAs is the name the
// user knows; the bar and the error message use the latter so that no temporary name appears.
void savePicture(ModuleHost &module, const std::string &target, const std::string &shownAs, const Picture &p,
                 int32_t formatCode, uint32_t flags, int32_t pageNumber) {
    ProgressBar bar("writing " + shownAs, uint64_t(p.width) * p.height);
    const int32_t status = module.save(target, p, formatCode, flags, pageNumber, bar.callback());
    if (status != FLT_SUCCESS) throw ToolError{statusMessage(shownAs, status)};
}

void writeOutput(ModuleHost &module, const std::string &in, const std::string &out, FileKind kind, const Picture &p,
                 bool raw) {
    // Tested before the staging file exists, so a picture that is too large costs no disk work.
    if (kind == FileKind::Ilbm) checkWritable(p, in);
    StagedFile staged(out, false);
    if (kind == FileKind::Png) {
        writePng(staged.path(), p);
    } else if (kind == FileKind::Pnm) {
        // The choice of PAM is made from out, because the staging path ends in ".tarnix-" and
        // random letters and has lost the extension.
        writePnm(staged.path(), p, isPamName(out));
    } else {
        // The staging file starts empty, and the module writes the picture into it.
        savePicture(module, staged.path(), out, p, raw ? FILE_ILBM_RAW : FILE_ILBM_RLE, 0, 1);
    }
    staged.commit();
}

// ---- commands ----

const char *colourOrderName(const PageInfo &info) {
    // Up to 8 bits the pixels are palette indexes, so an RGB or BGR order would mean nothing; the
    // one distinction kept is whether the palette is the default one.
    if (info.bitsPerPixel <= 8) return info.colorOrder == COLOR_ORDER_DEFAULT_PALETTE ? "default palette" : "palette";
    switch (info.colorOrder) {
    case COLOR_ORDER_RGB: return "RGB";
    case COLOR_ORDER_BGR: return "BGR";
    case COLOR_ORDER_DEFAULT_PALETTE: return "RGB, default base palette";
    default: return "unknown";
    }
}

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A file that fails does not stop the others; it only turns the exit code into 1. Pages read
// before the failure are still printed: if page 3 of 5 is bad, pages 1 and 2 appear, followed by
// the error.
int commandInfo(ModuleHost &module, const Args &a) {
    allowOnly(a, "info", {"--json"});
    if (a.positional.empty()) throw UsageError{"'info' wants at least one file."};
    int exitCode = 0;
    std::vector<std::string> json;
    for (const std::string &path : a.positional) {
        std::vector<PageInfo> pages;
        int32_t status = fileExists(path) ? FLT_SUCCESS : FLT_ERR_OPEN_READ;
        std::string error = status == FLT_SUCCESS ? "" : path + ": the file does not exist.";
        if (status == FLT_SUCCESS) {
            PageInfo first;
            status = module.info(path, 1, first);
            if (status == FLT_SUCCESS) pages.push_back(first);
            // The bound is the count given with page 1. The first failing page ends the loop, and
            // its status is the one reported.
            for (int32_t p = 2; status == FLT_SUCCESS && p <= first.pageCount; ++p) {
                PageInfo info;
                status = module.info(path, uint32_t(p), info);
                if (status == FLT_SUCCESS) pages.push_back(info);
            }
            if (status != FLT_SUCCESS) error = statusMessage(path, status);
        }
        for (const PageInfo &info : pages) {
            if (a.json) {
                std::ostringstream o;
                o << "{\"file\": " << jsonString(path) << ", \"page\": " << info.pageNumber
                  << ", \"pages\": " << info.pageCount << ", \"container\": \""
                  << (info.formatCode == FILE_ILBM_CAT_RLE ? "CAT" : "FORM") << "\", \"width\": " << info.width
                  << ", \"height\": " << info.height << ", \"bitsPerPixel\": " << info.bitsPerPixel
                  << ", \"compression\": " << jsonString(info.compression) << ", \"colorOrder\": " << info.colorOrder
                  << ", \"colorOrderName\": " << jsonString(colourOrderName(info))
                  << ", \"imageSize\": " << info.imageSize << "}";
                json.push_back(o.str());
            } else {
                std::cout << path << ": page " << info.pageNumber << " of " << info.pageCount << ", " << info.width
                          << " x " << info.height << ", " << info.bitsPerPixel
                          << (info.bitsPerPixel == 1 ? " bit per pixel, " : " bits per pixel, ")
                          << (info.compression.empty() ? "unnamed compression" : info.compression) << ", colour order "
                          << info.colorOrder << " (" << colourOrderName(info) << ")\n";
            }
        }
        if (!error.empty()) {
            exitCode = kExitFailure;
            std::cerr << "tarnix: " << error << "\n";
            // In JSON mode the error goes both to stderr and into the array, so a program reading
            // stdout gets at least one entry for each file named.
            if (a.json)
                json.push_back("{\"file\": " + jsonString(path) + ", \"error\": " + jsonString(error) +
                               ", \"status\": " + std::to_string(status) + "}");
        }
    }
    // Entries are gathered first and printed together, so commas fall only between them and the
    // array is closed even when some files failed.
    if (a.json) {
        std::cout << "[";
        for (size_t i = 0; i < json.size(); ++i) std::cout << (i ? ",\n " : "\n ") << json[i];
        std::cout << "\n]\n";
    }
    return exitCode;
}

// Mistakes in the arguments are reported before any file is opened. Each page is read completely
// before its output is staged, so IN and OUT may be the same file. With --all-pages every page is
// committed separately: a failure on page 3 leaves OUT-1 and OUT-2 in place.
int commandConvert(ModuleHost &module, const Args &a) {
    allowOnly(a, "convert", {"--page", "--all-pages", "--raw"});
    if (a.positional.size() != 2) throw UsageError{"'convert' wants an input and an output file."};
    if (a.page && a.allPages) throw UsageError{"--page and --all-pages do not go together."};
    const std::string &in = a.positional[0], &out = a.positional[1];
    const FileKind outKind = kindFromName(out);
    if (outKind == FileKind::Unknown)
        throw UsageError{"the output format cannot be told from '" + out +
                         "': end its name in .png, .ppm, .pnm, .pam, .iff, .ilbm, .lbm or .ham."};
    if (a.raw && outKind != FileKind::Ilbm) throw UsageError{"--raw applies to ILBM output only."};
    // One page by default; --all-pages replaces this list with 1 to the page count. In that case
    // the names get a suffix even if the file has a single page.
    std::vector<uint32_t> pages{a.page.value_or(1)};
    if (a.allPages) {
        if (!fileExists(in)) throw ToolError{in + ": the file does not exist."};
        if (sniffFile(in) != FileKind::Ilbm) throw ToolError{in + ": --all-pages needs an ILBM file."};
        pages.clear();
        for (int32_t p = 1, n = pageCountOf(module, in); p <= n; ++p) pages.push_back(uint32_t(p));
    }
    for (uint32_t page : pages) {
        const Picture picture = readPicture(module, in, page);
        const std::string target = a.allPages ? withPageSuffix(out, page) : out;
        writeOutput(module, in, target, outKind, picture, a.raw);
        std::cout << in;
        if (a.page || a.allPages) std::cout << " page " << page;
        std::cout << " -> " << target << " (" << describe(picture) << ")\n";
    }
    return 0;
}

// The picture is read and checked first, then the place for it is worked out from the present page
// count, and the edit is made on a staged copy that is counted again before it replaces the file.
int commandAdd(ModuleHost &module, const Args &a) {
    allowOnly(a, "add", {"--insert", "--replace", "--page", "--raw"});
    if (a.positional.size() != 2) throw UsageError{"'add' wants a multi-page file and a picture."};
    if (a.insert && a.replace) throw UsageError{"--insert and --replace do not go together."};
    const std::string &cat = a.positional[0], &source = a.positional[1];
    const Picture picture = readPicture(module, source, a.page.value_or(1));
    checkWritable(picture, source);

    off_t size = 0;
    // An existing file of zero bytes is treated like a missing one: its header is not examined, it
    // is not copied, and it gets a new CAT header.
    const bool hasContent = fileExists(cat, &size) && size > 0;
    int32_t count = 0;
    if (hasContent) {
        if (headOf(cat, 4) != "CAT ")
            throw ToolError{cat + ": this is not a multi-page ILBM file (it does not begin with a CAT header), so "
                                  "no page is added; 'tarnix convert' writes single pictures."};
        PageInfo info;
        const int32_t status = module.info(cat, 1, info);
        // A container without pages is a valid target, so FLT_ERR_NO_PAGES leaves count at 0
        // instead of ending the command as pageCountOf would.
        if (status == FLT_SUCCESS) count = info.pageCount;
        else if (status != FLT_ERR_NO_PAGES) throw ToolError{statusMessage(cat, status)};
    }
    uint32_t flags = 0;
    // Together with flags of 0, a page number of 0 appends. In a file of 3 pages, --insert 3 sets
    // the insert flag and page 3; --insert 4 matches no branch below and stays an append; --insert
    // 5 is refused.
    int32_t pageNumber = hasContent ? 0 : 1;  // 1 on a new file: create it with its CAT header
    if (a.replace) {
        if (*a.replace > uint32_t(count))
            throw ToolError{cat + " has no page " + std::to_string(*a.replace) + " to replace: it has " +
                            pagesText(count) + "."};
        flags = host::SAVE_PAGE_REPLACE;
        pageNumber = int32_t(*a.replace);
    } else if (a.insert && *a.insert <= uint32_t(count)) {
        flags = host::SAVE_PAGE_INSERT;
        pageNumber = int32_t(*a.insert);
    } else if (a.insert && *a.insert > uint32_t(count) + 1) {
        throw ToolError{cat + " has " + pagesText(count) + ": a page can go in front of page 1 to " +
                        std::to_string(count) + ", or at the end as page " + std::to_string(count + 1) + "."};
    }
    StagedFile staged(cat, hasContent);
    savePicture(module, staged.path(), cat, picture, a.raw ? FILE_ILBM_CAT_RAW : FILE_ILBM_CAT_RLE, flags,
                pageNumber);
    // Counts the staged file, not the target, so a wrong result can still be thrown away: the
    // exception destroys staged uncommitted. A replacement must keep the count and anything else
    // must raise it by one.
    const int32_t now = pageCountOf(module, staged.path());
    const int32_t expected = a.replace ? count : count + 1;
    if (now != expected)
        throw ToolError{cat + ": the edit went wrong (the file would hold " + pagesText(now) + " instead of " +
                            pagesText(expected) + "), so the file is left as it was.",
                        70};
    staged.commit();
    if (a.replace)
        std::cout << cat << ": page " << *a.replace << " replaced by " << source << " (" << pagesText(now) << ")\n";
    else
        std::cout << cat << ": " << source << " added as page " << (flags ? pageNumber : now) << " of " << now
                  << "\n";
    return 0;
}

// The page number is not compared with the count beforehand. The module decides on the staged
// copy, and its FLT_ERR_PAGE_RANGE is turned into a message that names the count if it is known.
int commandDelete(ModuleHost &module, const Args &a) {
    allowOnly(a, "delete", {});
    if (a.positional.size() != 2) throw UsageError{"'delete' wants a multi-page file and a page number."};
    const std::string &cat = a.positional[0];
    const uint32_t page = pageArgument("the page to delete", a.positional[1]);
    if (!fileExists(cat)) throw ToolError{cat + ": the file does not exist."};
    if (headOf(cat, 4) != "CAT ")
        throw ToolError{cat + ": this is not a multi-page ILBM file (it does not begin with a CAT header)."};
    // The count comes with the first page's description, which a damaged
    // first page does not give; deleting that page is a fair wish, so the
    // edit goes ahead and is checked where both counts are known.
    const auto countOf = [&](const std::string &path) -> std::optional<int32_t> {
        // Failure becomes an empty result and its status is dropped. That also covers a container
        // whose last page has just been deleted, if the module then reports no pages; the final
        // message simply omits the number left.
        PageInfo info;
        if (module.info(path, 1, info) != FLT_SUCCESS) return std::nullopt;
        return info.pageCount;
    };
    const std::optional<int32_t> before = countOf(cat);
    StagedFile staged(cat, true);
    const int32_t status = module.deletePage(staged.path(), int32_t(page));
    if (status == FLT_ERR_PAGE_RANGE)
        throw ToolError{cat + " has no page " + std::to_string(page) +
                        (before ? ": it has " + pagesText(*before) : "") + " (status " + std::to_string(status) + ")."};
    if (status != FLT_SUCCESS) throw ToolError{statusMessage(cat, status)};
    const std::optional<int32_t> now = countOf(staged.path());
    // Compared only when both counts are known. From 4 pages, 3 must remain; another number
    // abandons the staged copy and exits with 70.
    if (before && now && *now != *before - 1)
        throw ToolError{cat + ": the edit went wrong, so the file is left as it was.", 70};
    staged.commit();
    std::cout << cat << ": page " << page << " deleted";
    if (now) std::cout << " (" << pagesText(*now) << " left)";
    std::cout << "\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    // Installed before any command can create a staging file. Until one exists stagedName is
    // empty, and the handler just exits.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, dropStagedFile);
    // Catching here also makes sure the stack is unwound, so that StagedFile's destructor removes
    // its file; for an uncaught exception C++ leaves it open whether destructors run.
    try {
        const Args args = parseArgs(argc, argv, 2);
        int (*run)(ModuleHost &, const Args &) = nullptr;
        if (command == "info") run = commandInfo;
        else if (command == "convert") run = commandConvert;
        else if (command == "add") run = commandAdd;
        else if (command == "delete") run = commandDelete;
        else throw UsageError{"there is no command '" + command + "'."};
        // Constructed after the options are parsed and the command is known, so a mistyped command
        // or option is reported without needing the module. It outlives the command's own objects,
        // which use it by reference.
        ModuleHost module;
        return run(module, args);
    } catch (const UsageError &e) {
        std::cerr << "tarnix: " << e.message << "\nRun 'tarnix --help' for how to use it.\n";
        return kExitUsage;
    } catch (const ToolError &e) {
        std::cerr << "tarnix: " << e.message << "\n";
        return e.exitCode;
    } catch (const std::bad_alloc &) {
        std::cerr << "tarnix: there was not enough memory.\n";
        return kExitFailure;
    }
}
