/*
 * Backs the host's file callbacks with named byte vectors. The constructor builds a settings
 * record whose user-data words point at per-kind tags; a callback goes from its tag to the
 * instance, logs if asked to, and counts the call before it touches any content. Handles index a
 * vector that only grows, so numbers are not reused and a call on a closed one can be noticed. A
 * handle has its own position but shares the content with others of the same name.
 */
#include "tests/support/memory_files.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testing_support {

MemoryFiles::MemoryFiles() : settings_(host::IoSettings::size, 0) {
    using namespace host;
    // The addresses of these tags become the user data, so a callback can find its instance and
    // notice a word meant for another kind.
    for (int k = 0; k < KindCount; ++k) tags_[k] = {this, Kind(k)};
    uint8_t *s = settings_.data();
    storePointer(s, IoSettings::openCallback, &MemoryFiles::openCallback);
    storePointer(s, IoSettings::readCallback, &MemoryFiles::readCallback);
    storePointer(s, IoSettings::writeCallback, &MemoryFiles::writeCallback);
    storePointer(s, IoSettings::seekCallback, &MemoryFiles::seekCallback);
    storePointer(s, IoSettings::closeCallback, &MemoryFiles::closeCallback);
    store32(s, IoSettings::openUserData, pointerWord(&tags_[Open]));
    store32(s, IoSettings::readUserData, pointerWord(&tags_[Read]));
    store32(s, IoSettings::writeUserData, pointerWord(&tags_[Write]));
    store32(s, IoSettings::seekUserData, pointerWord(&tags_[Seek]));
    store32(s, IoSettings::closeUserData, pointerWord(&tags_[Close]));
    store32(s, IoSettings::threadToken, 0x70CE);
}

// Replaces the whole content. Handles refer to a file by name, so open ones see the new bytes at
// their old position.
void MemoryFiles::put(const std::string &name, std::vector<uint8_t> bytes) {
    files_[name] = std::move(bytes);
}

bool MemoryFiles::exists(const std::string &name) const { return files_.count(name) != 0; }

const std::vector<uint8_t> &MemoryFiles::bytes(const std::string &name) const {
    auto it = files_.find(name);
    if (it == files_.end()) throw std::runtime_error("no in-memory file " + name);
    return it->second;
}

void MemoryFiles::remove(const std::string &name) { files_.erase(name); }

int32_t MemoryFiles::openForHost(const std::string &name) {
    if (!exists(name)) return -1;
    // Bypasses openCallback, so the call is neither logged nor counted, and the handle is
    // read-only.
    handles_.push_back({name, 0, false, true});
    return int32_t(handles_.size()) - 1 + firstHandle;
}

void MemoryFiles::closeForHost(int32_t file) {
    // Uses handle() rather than handleOfCall(), so closing -1 after a failed open does nothing and
    // sets no flag.
    if (Handle *h = handle(file)) h->open = false;
}

int32_t MemoryFiles::openCount() const {
    return int32_t(std::count_if(handles_.begin(), handles_.end(), [](const Handle &h) { return h.open; }));
}

// Stored as an absolute call number: after 5 reads, n = 2 arms read 7. 0 means off, and counted
// calls start at 1.
void MemoryFiles::failAt(Kind kind, int32_t n) { failAtCall_[kind] = n > 0 ? calls_[kind] + n : 0; }

void MemoryFiles::shortWriteAt(int32_t n) { shortWriteAtCall_ = n > 0 ? calls_[Write] + n : 0; }

void MemoryFiles::shortReadAt(int32_t n) { shortReadAtCall_ = n > 0 ? calls_[Read] + n : 0; }

void MemoryFiles::clearInjection() {
    for (int32_t &n : failAtCall_) n = 0;
    shortWriteAtCall_ = 0;
    shortReadAtCall_ = 0;
}

// A mismatch is only flagged; the call goes on with the tag's instance, and the flag can be
// checked afterwards.
MemoryFiles *MemoryFiles::owner(uint32_t userData, Kind expected) {
    auto *tag = reinterpret_cast<Tag *>(static_cast<uintptr_t>(userData));
    if (tag->kind != expected) tag->files->userDataMismatch = true;
    return tag->files;
}

std::vector<std::string> MemoryFiles::logOf(const std::string &kind) const {
    std::vector<std::string> lines;
    for (const std::string &line : log)
        if (line.compare(0, kind.size(), kind) == 0 && (line.size() == kind.size() || line[kind.size()] == ' '))
            lines.push_back(line);
    return lines;
}

// Counts the call as well as testing it, so a callback must run this exactly once per call. The
// match holds for a single call; later ones pass again.
bool MemoryFiles::injected(Kind kind) {
    ++calls_[kind];
    return failAtCall_[kind] != 0 && calls_[kind] == failAtCall_[kind];
}

// The pointer goes into handles_, so the next open may invalidate it.
MemoryFiles::Handle *MemoryFiles::handle(int32_t file) {
    if (file < firstHandle || file - firstHandle >= int32_t(handles_.size())) return nullptr;
    Handle *h = &handles_[size_t(file - firstHandle)];
    return h->open ? h : nullptr;
}

MemoryFiles::Handle *MemoryFiles::handleOfCall(int32_t file) {
    Handle *h = handle(file);
    if (!h) staleHandle = true;
    return h;
}

int32_t TNX_CALL MemoryFiles::openCallback(const char *name, int32_t flags, int32_t permission,
                                           uint32_t userData) {
    MemoryFiles *self = owner(userData, Open);
    if (self->keepLog)
        self->log.push_back("open " + std::string(name ? name : "(null)") + " " + std::to_string(flags) +
                            " " + std::to_string(permission));
    // Comes before the file is created or truncated, so a failed open changes nothing in files_.
    if (self->injected(Open) || !name) return -1;
    const bool exists = self->exists(name);
    if (!exists && !(flags & OPEN_CREATE)) return -1;
    if (!exists || (flags & OPEN_TRUNCATE)) self->files_[name].clear();
    self->handles_.push_back({name, 0, (flags & 3) != 0, true});
    return int32_t(self->handles_.size()) - 1 + self->firstHandle;
}

int32_t TNX_CALL MemoryFiles::readCallback(int32_t file, void *buffer, int32_t count, uint32_t userData) {
    MemoryFiles *self = owner(userData, Read);
    if (self->keepLog) self->log.push_back("read " + std::to_string(count));
    // Looked up before the injected failure returns, so that a stale handle is noted even then.
    Handle *h = self->handleOfCall(file);
    if (self->injected(Read)) return -1;
    if (!h || count < 0) return -1;
    const std::vector<uint8_t> &data = self->files_[h->name];
    if (size_t(h->position) >= data.size()) return 0;
    int32_t n = std::min<int32_t>(count, int32_t(data.size()) - h->position);
    if (self->readPiece > 0) n = std::min(n, self->readPiece);
    // Halved after the piece limit: 60 bytes left and a piece of 50 give 25. One byte stays, as 0
    // would mean end of file.
    if (self->shortReadAtCall_ != 0 && self->calls_[Read] == self->shortReadAtCall_ && n > 1) n /= 2;
    std::memcpy(buffer, data.data() + h->position, size_t(n));
    h->position += n;
    return n;
}

int32_t TNX_CALL MemoryFiles::writeCallback(int32_t file, const void *buffer, int32_t count,
                                            uint32_t userData) {
    MemoryFiles *self = owner(userData, Write);
    if (self->keepLog) self->log.push_back("write " + std::to_string(count));
    Handle *h = self->handleOfCall(file);
    if (self->injected(Write)) return -1;
    if (!h || !h->writable || count < 0) return -1;
    std::vector<uint8_t> &data = self->files_[h->name];
    if (count == 0) {  // a zero-byte write ends the file here
        // Cuts off what lies behind the position, or extends the file with zeros up to it.
        data.resize(size_t(h->position));
        return 0;
    }
    int32_t n = count;
    if (self->shortWriteAtCall_ != 0 && self->calls_[Write] == self->shortWriteAtCall_) n = count - 1;
    // Writing past the end leaves zeros in the gap: 10 bytes, position 20 and 4 written make 24,
    // with 10 to 19 zero.
    if (data.size() < size_t(h->position) + size_t(n)) data.resize(size_t(h->position) + size_t(n), 0);
    std::memcpy(data.data() + h->position, buffer, size_t(n));
    h->position += n;
    return n;
}

int32_t TNX_CALL MemoryFiles::seekCallback(int32_t file, int32_t offset, int32_t origin,
                                           uint32_t userData) {
    MemoryFiles *self = owner(userData, Seek);
    if (self->keepLog) self->log.push_back("seek " + std::to_string(offset) + " " + std::to_string(origin));
    Handle *h = self->handleOfCall(file);
    if (self->injected(Seek)) return -1;
    if (!h) return -1;
    // 64-bit sums keep a large offset from overflowing. An unknown origin gives -1, which no valid
    // base can be.
    const int64_t base = origin == SEEK_FROM_START     ? 0
                         : origin == SEEK_FROM_CURRENT ? h->position
                         : origin == SEEK_FROM_END     ? int64_t(self->files_[h->name].size())
                                                       : -1;
    if (base < 0) return -1;
    const int64_t target = base + offset;
    // Positions past the end are allowed, up to what int32_t holds.
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    h->position = int32_t(target);
    return h->position;
}

int32_t TNX_CALL MemoryFiles::closeCallback(int32_t file, uint32_t userData) {
    MemoryFiles *self = owner(userData, Close);
    if (self->keepLog) self->log.push_back("close");
    Handle *h = self->handleOfCall(file);
    self->injected(Close);
    if (!h) return -1;
    h->open = false;
    return 0;
}

}  // namespace testing_support
