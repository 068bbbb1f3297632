#include "runtime/context.h"

#include "host/kernel.h"
#include "host/records.h"
#include "platform/platform.h"
#include "runtime/hotkey.h"
#include "runtime/registry.h"
#include "runtime/spin_lock.h"

namespace runtime {

volatile int32_t contextLock = 0;
std::atomic<uint32_t> contextKey{NO_REGISTRY_KEY};
int32_t liveContextCount = 0;
ThreadContext defaultContext = {};

namespace {

std::atomic<bool> contextsRefused{false};

ThreadContext *valueAsContext(uint32_t value) {
    return reinterpret_cast<ThreadContext *>(static_cast<uintptr_t>(value));
}

// A failed creation with no context live undoes the class registration that
// came with it, as the last destruction would have: no class outlives the
// contexts. contextLock held.
void dropClassIfUnused() {
    if (liveContextCount == 0) unregisterHotKeyClass();
}

// Drops the key when it holds no context, so that the next creation starts
// afresh. A key that holds other threads' contexts stays. contextLock held.
void dropKeyIfUnused() {
    if (liveContextCount == 0) {
        registryDeleteKey(contextKey.load());
        contextKey.store(NO_REGISTRY_KEY);
    }
    dropClassIfUnused();
}

// Records the calling thread's new context under contextKey. When the key
// vanished under us (a thread that ended just now took it with its last
// context, and that context's destruction, waiting for contextLock, has not
// yet reset contextKey), the context goes under a new key instead: failing
// here would leave the caller's settings unadopted. contextLock held.
bool storeContext(ThreadContext *context) {
    const uint32_t value = host::pointerWord(context);
    if (registrySetValue(contextKey.load(), value)) return true;
    if (registryKeyExists(contextKey.load())) return false;
    const uint32_t fresh = registryCreateKey(contextDestroy);
    if (fresh == NO_REGISTRY_KEY) return false;
    contextKey.store(fresh);
    if (registrySetValue(fresh, value)) return true;
    registryDeleteKey(fresh);
    contextKey.store(NO_REGISTRY_KEY);
    return false;
}

}  // namespace

int32_t contextCreate() {
    SpinGuard guard(contextLock);
    if (contextsRefused.load()) return 0;
    if (liveContextCount == 0) {
        kernelInit();
        registerHotKeyClass();  // with every first live context; not examined
    }
    if (contextKey.load() == NO_REGISTRY_KEY) {
        contextKey.store(registryCreateKey(contextDestroy));
        if (contextKey.load() == NO_REGISTRY_KEY) {
            dropClassIfUnused();
            return 0;
        }
    }
    auto *context = static_cast<ThreadContext *>(kernelAllocZeroed(sizeof(ThreadContext), 1));
    if (!context) {
        dropKeyIfUnused();
        return 0;
    }
    if (!storeContext(context)) {
        kernelFree(context);
        dropKeyIfUnused();
        return 0;
    }
    context->openCallback = kernelFileOpen;
    context->readCallback = kernelFileRead;
    context->writeCallback = kernelFileWrite;
    context->seekCallback = kernelFileSeek;
    context->closeCallback = kernelFileClose;
    context->threadToken = kernelThreadToken();
    ++liveContextCount;
    // The thread's end must release the context.
    platform::armThreadEnd();
    return 1;
}

void contextDestroy(uint32_t value) {
    SpinGuard guard(contextLock);
    ThreadContext *context = valueAsContext(value);
    if (context->hotKeyWindow) removeHotKeyWindow(context);
    kernelFree(context);
    if (--liveContextCount == 0) {
        contextKey.store(NO_REGISTRY_KEY);
        unregisterHotKeyClass();
    }
}

// Under the lock, so that no creation that began before the refusal can
// finish after it.
void refuseNewContexts(bool refuse) {
    SpinGuard guard(contextLock);
    contextsRefused.store(refuse);
}

ThreadContext *currentContext() {
    ThreadContext *context = valueAsContext(registryGetValue(contextKey.load()));
    if (context) return context;
    if (contextCreate()) {
        context = valueAsContext(registryGetValue(contextKey.load()));
        if (context) return context;
    }
    return &defaultContext;
}

bool adoptIoSettings(const uint8_t *settings) {
    if (!settings) return true;
    spinAcquire(contextLock);
    ThreadContext *current = valueAsContext(registryGetValue(contextKey.load()));
    if (reinterpret_cast<const uint8_t *>(current) == settings) {
        spinRelease(contextLock);
        return true;
    }
    if (!current) {
        spinRelease(contextLock);
        if (!contextCreate()) return false;
        spinAcquire(contextLock);
        current = valueAsContext(registryGetValue(contextKey.load()));
        if (!current) {
            spinRelease(contextLock);
            return false;
        }
    }
    using namespace host;
    current->openCallback = loadPointer<OpenCallback>(settings, IoSettings::openCallback);
    current->readCallback = loadPointer<ReadCallback>(settings, IoSettings::readCallback);
    current->writeCallback = loadPointer<WriteCallback>(settings, IoSettings::writeCallback);
    current->seekCallback = loadPointer<SeekCallback>(settings, IoSettings::seekCallback);
    current->closeCallback = loadPointer<CloseCallback>(settings, IoSettings::closeCallback);
    current->openUserData = load32(settings, IoSettings::openUserData);
    current->readUserData = load32(settings, IoSettings::readUserData);
    current->writeUserData = load32(settings, IoSettings::writeUserData);
    current->seekUserData = load32(settings, IoSettings::seekUserData);
    current->closeUserData = load32(settings, IoSettings::closeUserData);
    kernelApplyThreadToken(load32(settings, IoSettings::threadToken));
    spinRelease(contextLock);
    return true;
}

}  // namespace runtime
