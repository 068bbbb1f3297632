// In-memory files behind the five host file callbacks, with a call log and
// failure injection.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/callbacks.h"
#include "host/records.h"

namespace testing_support {

class MemoryFiles {
public:
    enum Kind { Open, Read, Write, Seek, Close, KindCount };

    MemoryFiles();
    MemoryFiles(const MemoryFiles &) = delete;
    MemoryFiles &operator=(const MemoryFiles &) = delete;

    // Files.
    void put(const std::string &name, std::vector<uint8_t> bytes);
    bool exists(const std::string &name) const;
    const std::vector<uint8_t> &bytes(const std::string &name) const;
    void remove(const std::string &name);

    // Opens a file as a host would before fltInfo; -1 when it does not exist.
    int32_t openForHost(const std::string &name);
    void closeForHost(int32_t handle);
    int32_t openCount() const;

    // Injection: the n-th call of a kind from now (1 = the next one) fails
    // (answers -1). shortWriteAt makes the n-th write from now store one byte
    // less than asked (or nothing for a one-byte write); shortReadAt makes the
    // n-th read hand out half of what it would (a read of one byte stays).
    void failAt(Kind kind, int32_t n);
    void shortWriteAt(int32_t n);
    void shortReadAt(int32_t n);
    void clearInjection();
    int32_t calls(Kind kind) const { return calls_[kind]; }
    // Above 0: no read hands out more than this many bytes, as with a host
    // that passes a file on in pieces (a short read is not the end of it).
    int32_t readPiece = 0;
    // The handle of the first file opened (set it before that); the next ones
    // count up from it. Only -1 means failure, so a host may well hand out 0.
    int32_t firstHandle = 1;

    // One line per callback, for tests that check the order of file access.
    std::vector<std::string> log;
    bool keepLog = false;
    // The lines of the log for one kind of callback ("open", "read", "write",
    // "seek" or "close"), in order.
    std::vector<std::string> logOf(const std::string &kind) const;
    // Set when a callback received a user-data word of another kind.
    bool userDataMismatch = false;
    // Set when a read, write, seek or close named a handle that is not open:
    // closed already (a second close), or never opened. A real host reuses
    // handle numbers, so such a call would act on another file.
    bool staleHandle = false;

    // The host IoSettings record pointing at this instance's callbacks.
    uint8_t *ioSettings() { return settings_.data(); }

private:
    struct Tag {
        MemoryFiles *files;
        Kind kind;
    };
    struct Handle {
        std::string name;
        int32_t position;
        bool writable;
        bool open;
    };

    static MemoryFiles *owner(uint32_t userData, Kind expected);
    bool injected(Kind kind);

    static int32_t TNX_CALL openCallback(const char *name, int32_t flags, int32_t permission,
                                         uint32_t userData);
    static int32_t TNX_CALL readCallback(int32_t file, void *buffer, int32_t count, uint32_t userData);
    static int32_t TNX_CALL writeCallback(int32_t file, const void *buffer, int32_t count,
                                          uint32_t userData);
    static int32_t TNX_CALL seekCallback(int32_t file, int32_t offset, int32_t origin,
                                         uint32_t userData);
    static int32_t TNX_CALL closeCallback(int32_t file, uint32_t userData);

    Handle *handle(int32_t file);
    // handle() for a callback: notes a call on a handle that is not open.
    Handle *handleOfCall(int32_t file);

    std::map<std::string, std::vector<uint8_t>> files_;
    std::vector<Handle> handles_;
    Tag tags_[KindCount];
    int32_t calls_[KindCount] = {};
    int32_t failAtCall_[KindCount] = {};
    int32_t shortWriteAtCall_ = 0;
    int32_t shortReadAtCall_ = 0;
    std::vector<uint8_t> settings_;
};

}  // namespace testing_support
