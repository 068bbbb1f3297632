// ThreadRegistry: process-wide keys under which every thread may hold one
// 32-bit value. Each key has a destructor that runs on a value when the
// registry drops it. Both lists run newest first.
#pragma once

#include <cstdint>

namespace runtime {

typedef void (*RegistryDestructor)(uint32_t value);

struct RegistrySlot {
    RegistrySlot *prev;
    RegistrySlot *next;
    uint32_t value;
    uint32_t threadId;
};

struct RegistryKey {
    RegistryKey *prev;
    RegistryKey *next;
    RegistrySlot *slots;
    RegistryDestructor destructor;
};

// A key handle is the key record's address; this stands for no key.
constexpr uint32_t NO_REGISTRY_KEY = 0xFFFFFFFF;

uint32_t registryCreateKey(RegistryDestructor destructor);
int32_t registryDeleteKey(uint32_t key);
int32_t registrySetValue(uint32_t key, uint32_t value);
uint32_t registryGetValue(uint32_t key);
// Nonzero: every key, all threads (unload). Zero: the calling thread's slots
// under every key, and each key that this leaves without slots (thread exit).
void registryRelease(int32_t all);

// 1 when the handle names a key in the registry.
int32_t registryKeyExists(uint32_t key);

// For tests and diagnostics: number of keys, and of slots under a key.
int32_t registryKeyCount();
int32_t registrySlotCount(uint32_t key);

}  // namespace runtime
