#include "runtime/registry.h"

#include "host/kernel.h"
#include "platform/platform.h"
#include "runtime/spin_lock.h"

namespace runtime {
namespace {

RegistryKey *registryHead = nullptr;
volatile int32_t registryLock = 0;

RegistryKey *asKey(uint32_t handle) {
    return reinterpret_cast<RegistryKey *>(static_cast<uintptr_t>(handle));
}

// Both run with registryLock held.
bool registryHasKey(uint32_t handle) {
    if (handle == NO_REGISTRY_KEY) return false;
    for (RegistryKey *key = registryHead; key; key = key->next)
        if (key == asKey(handle)) return true;
    return false;
}

RegistrySlot *registryFindSlot(RegistryKey *key, uint32_t threadId) {
    for (RegistrySlot *slot = key->slots; slot; slot = slot->next)
        if (slot->threadId == threadId) return slot;
    return nullptr;
}

void unlinkKey(RegistryKey *key) {
    if (key->prev)
        key->prev->next = key->next;
    else
        registryHead = key->next;
    if (key->next) key->next->prev = key->prev;
    key->prev = key->next = nullptr;
}

void unlinkSlot(RegistryKey *key, RegistrySlot *slot) {
    if (slot->prev)
        slot->prev->next = slot->next;
    else
        key->slots = slot->next;
    if (slot->next) slot->next->prev = slot->prev;
    slot->prev = slot->next = nullptr;
}

// Runs the destructors of a key taken off the list, newest slot first, then
// frees the key. Destructors run without registryLock: the context
// destructor takes contextLock, which may never be acquired under it.
void destroyDetachedKey(RegistryKey *key) {
    RegistrySlot *slot = key->slots;
    while (slot) {
        RegistrySlot *next = slot->next;
        if (key->destructor) key->destructor(slot->value);
        kernelFree(slot);
        slot = next;
    }
    kernelFree(key);
}

}  // namespace

uint32_t registryCreateKey(RegistryDestructor destructor) {
    auto *key = static_cast<RegistryKey *>(kernelAllocZeroed(sizeof(RegistryKey), 1));
    if (!key) return NO_REGISTRY_KEY;
    key->destructor = destructor;
    SpinGuard guard(registryLock);
    key->next = registryHead;
    if (registryHead) registryHead->prev = key;
    registryHead = key;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}

int32_t registryDeleteKey(uint32_t handle) {
    {
        SpinGuard guard(registryLock);
        if (!registryHasKey(handle)) return 0;
        unlinkKey(asKey(handle));
    }
    destroyDetachedKey(asKey(handle));
    return 1;
}

int32_t registrySetValue(uint32_t handle, uint32_t value) {
    const uint32_t self = platform::currentThreadId();
    // Allocated before taking the lock, so no allocation happens under it;
    // freed again when the thread already has a slot.
    RegistrySlot *fresh = nullptr;
    for (;;) {
        {
            SpinGuard guard(registryLock);
            if (!registryHasKey(handle)) break;
            RegistryKey *key = asKey(handle);
            RegistrySlot *slot = registryFindSlot(key, self);
            if (!slot && fresh) {
                slot = fresh;
                fresh = nullptr;
                slot->threadId = self;
                slot->next = key->slots;
                if (key->slots) key->slots->prev = slot;
                key->slots = slot;
            }
            if (slot) {
                slot->value = value;
                if (fresh) kernelFree(fresh);
                return 1;
            }
        }
        fresh = static_cast<RegistrySlot *>(kernelAllocZeroed(sizeof(RegistrySlot), 1));
        if (!fresh) return 0;
    }
    if (fresh) kernelFree(fresh);
    return 0;
}

uint32_t registryGetValue(uint32_t handle) {
    const uint32_t self = platform::currentThreadId();
    SpinGuard guard(registryLock);
    if (!registryHasKey(handle)) return 0;
    RegistrySlot *slot = registryFindSlot(asKey(handle), self);
    return slot ? slot->value : 0;
}

void registryRelease(int32_t all) {
    if (all) {
        RegistryKey *keys;
        {
            SpinGuard guard(registryLock);
            keys = registryHead;
            registryHead = nullptr;
        }
        while (keys) {
            RegistryKey *next = keys->next;
            destroyDetachedKey(keys);
            keys = next;
        }
        return;
    }

    // One slot per pass, front to back; each pass drops the lock before
    // running the destructor and starts again from the head, since the list
    // may have changed meanwhile. A key goes with the last slot this thread
    // dropped from it. A key that was empty already stays: another thread may
    // have just made it and be about to store its first value there.
    const uint32_t self = platform::currentThreadId();
    for (;;) {
        RegistrySlot *dropped = nullptr;
        RegistryDestructor destructor = nullptr;
        RegistryKey *removedKey = nullptr;
        {
            SpinGuard guard(registryLock);
            for (RegistryKey *key = registryHead; key; key = key->next) {
                RegistrySlot *slot = registryFindSlot(key, self);
                if (!slot) continue;
                unlinkSlot(key, slot);
                dropped = slot;
                destructor = key->destructor;
                if (!key->slots) {
                    unlinkKey(key);
                    removedKey = key;
                }
                break;
            }
        }
        if (!dropped) return;
        if (destructor) destructor(dropped->value);
        kernelFree(dropped);
        if (removedKey) kernelFree(removedKey);
    }
}

int32_t registryKeyCount() {
    SpinGuard guard(registryLock);
    int32_t count = 0;
    for (RegistryKey *key = registryHead; key; key = key->next) ++count;
    return count;
}

int32_t registryKeyExists(uint32_t handle) {
    SpinGuard guard(registryLock);
    return registryHasKey(handle) ? 1 : 0;
}

int32_t registrySlotCount(uint32_t handle) {
    SpinGuard guard(registryLock);
    if (!registryHasKey(handle)) return 0;
    int32_t count = 0;
    for (RegistrySlot *slot = asKey(handle)->slots; slot; slot = slot->next) ++count;
    return count;
}

}  // namespace runtime
