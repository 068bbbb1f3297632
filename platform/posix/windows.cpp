// The Linux stand-in for the window services the hot-key window needs: a
// class table, windows owned by the thread that made them, system-wide hot
// keys and a message queue per thread. It behaves as the real services do
// where the module depends on it: WM_CREATE is sent during creation and -1
// abandons it, only a window's own thread may destroy it or change its hot
// keys, a combination is held by one window at a time, a class with windows
// cannot be unregistered, and destroying a window frees its hot keys.
//
// Everything lives in fixed tables in static storage: module code takes no
// memory but the kernel library's, and this needs none.
#include <pthread.h>
#include <sys/auxv.h>
#include <time.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/posix/stand_in.h"

namespace platform {
namespace {

// Fixed tables under one lock imitate the user32 calls the hot-key window depends on. Creating a
// window claims a slot tied to a class and to the calling thread, and hot keys and queued messages
// refer to it by handle. A key press or a posted message becomes a table entry marked with the
// owning thread, which takes it out in pumpMessages and runs the window's procedure. Window
// procedures run with the lock released, because they call back into these same functions. A class
// must be registered before its windows are created and can go only after they are destroyed.
constexpr int32_t MAX_CLASSES = 16;
constexpr int32_t MAX_WINDOWS = 64;  // a power of two: handles carry the index
constexpr int32_t MAX_HOT_KEYS = 64;
constexpr int32_t MAX_MESSAGES = 256;
constexpr int32_t CLASS_NAME_LENGTH = 64;
// Masked off before combinations are stored or compared, so 0x4002 and 0x2 count as the same
// modifiers.
constexpr uint32_t HOTKEY_MOD_NOREPEAT = 0x4000;

struct ClassEntry {
    bool used;
    char name[CLASS_NAME_LENGTH];
    WindowClass definition;  // className points at `name`
    // Live windows of this class. While it is above zero the class cannot be unregistered, which
    // keeps each window's windowClass pointer valid.
    int32_t windows;
};

struct WindowEntry {
    uintptr_t handle;  // 0 when the slot is free
    // Set under the lock by whoever starts the destruction, so that a second attempt, for instance
    // from inside WM_DESTROY, is turned away and the slot is freed once.
    bool destroying;
    ClassEntry *windowClass;
    // Copied from the class at creation, so changing the class later does not reach existing
    // windows; abandonWindow therefore replaces both.
    WindowProcedure procedure;
    // The title in here is the caller's pointer, not a copy of the text.
    standin::WindowInfo info;
};

struct HotKeyEntry {
    bool used;
    uintptr_t window;
    int32_t id;
    uint32_t modifiers;
    uint32_t keyCode;
};

struct MessageEntry {
    bool used;
    // Sequence number of the post. Slots are reused in any order, so this and not the table
    // position tells which message is oldest.
    uint32_t order;
    uint32_t thread;
    uintptr_t window;
    uint32_t message;
    WindowWParam wParam;
    WindowLParam lParam;
};

// Not recursive: a thread that already holds it must not call a function that takes it again.
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t messagePosted = PTHREAD_COND_INITIALIZER;
ClassEntry classes[MAX_CLASSES];
WindowEntry windows[MAX_WINDOWS];
HotKeyEntry hotKeys[MAX_HOT_KEYS];
MessageEntry messages[MAX_MESSAGES];
// Raised for each window created, under tableLock, so that a reused slot gets a different handle.
uintptr_t windowSerial = 0;
uint32_t messageOrder = 0;

class TableGuard {
public:
    TableGuard() { pthread_mutex_lock(&tableLock); }
    ~TableGuard() { pthread_mutex_unlock(&tableLock); }
    TableGuard(const TableGuard &) = delete;
    TableGuard &operator=(const TableGuard &) = delete;
};

// The rest runs with tableLock held.
ClassEntry *findClass(const char *name, void *instance) {
    // A class is identified by name and instance together; the same name under another instance is
    // a different class.
    if (!name) return nullptr;
    for (ClassEntry &entry : classes)
        if (entry.used && entry.definition.instance == instance &&
            std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

// The slot index is the handle modulo 64, and the full handle must still match. Handle 323 leads
// to slot 3; once that slot is reused under handle 387, 323 still leads there but no longer
// matches and answers null. The pointer returned may be used only while tableLock is held.
WindowEntry *findWindow(WindowHandle window) {
    const uintptr_t handle = reinterpret_cast<uintptr_t>(window);
    if (handle == 0) return nullptr;
    WindowEntry &entry = windows[handle % MAX_WINDOWS];
    return entry.handle == handle ? &entry : nullptr;
}

// Hot keys and messages are matched by the entry's handle, so they must be cleared before the
// entry itself is wiped. Dropping the queued messages keeps the procedure from being called for a
// window that is gone.
void freeWindow(WindowEntry *entry) {
    for (HotKeyEntry &key : hotKeys)
        if (key.used && key.window == entry->handle) key = HotKeyEntry{};
    for (MessageEntry &message : messages)
        if (message.used && message.window == entry->handle) message = MessageEntry{};
    --entry->windowClass->windows;
    *entry = WindowEntry{};
}

// Takes the first free slot and answers 0 when all 256 are in use; the table is shared by all
// threads. tableLock must be held.
int32_t post(uintptr_t window, uint32_t thread, uint32_t message, WindowWParam wParam,
             WindowLParam lParam) {
    for (MessageEntry &entry : messages) {
        if (entry.used) continue;
        entry = MessageEntry{true, ++messageOrder, thread, window, message, wParam, lParam};
        // All waiting threads share this one condition, so each is woken to look for a message of
        // its own; waking a single one might pick the wrong thread.
        pthread_cond_broadcast(&messagePosted);
        return 1;
    }
    return 0;
}

// Sends WM_DESTROY and frees the slot. The caller has marked it destroying.
void finishDestroy(WindowHandle window, WindowProcedure procedure) {
    // Called without the lock and before the slot is freed, so the procedure can still use the
    // handle, for example to unregister its hot keys.
    procedure(window, MSG_DESTROY, 0, 0);
    TableGuard guard;
    WindowEntry *entry = findWindow(window);
    if (entry) freeWindow(entry);
}

// The creation record WM_CREATE points at (CREATESTRUCTA).
struct CreateRecord {
    void *createParam;
    void *instance;
    void *menu;
    WindowHandle parent;
    // Height comes before width and y before x, as in CREATESTRUCTA; a window procedure reads the
    // record by that layout.
    int32_t height, width, y, x;
    int32_t style;
    const char *title;
    const char *className;
    uint32_t exStyle;
};

}  // namespace

// Clears the low 12 bits of the header address: 0x400040 gives 0x400000, the start of the page.
void *mainInstance() {
    // The main executable's program headers lie in its first page.
    return reinterpret_cast<void *>(getauxval(AT_PHDR) & ~uintptr_t(0xFFF));
}

uint32_t registerClass(const WindowClass &windowClass) {
    if (!windowClass.className || !windowClass.procedure) return 0;
    // Leaves room for the terminator: at most 63 characters fit.
    if (std::strlen(windowClass.className) >= CLASS_NAME_LENGTH) return 0;
    TableGuard guard;
    if (findClass(windowClass.className, windowClass.instance)) return 0;
    for (int32_t i = 0; i < MAX_CLASSES; ++i) {
        ClassEntry &entry = classes[i];
        if (entry.used) continue;
        entry.used = true;
        std::strcpy(entry.name, windowClass.className);
        entry.definition = windowClass;
        // Points the stored definition at the table's own copy of the name, so the caller's string
        // need not outlive the call.
        entry.definition.className = entry.name;
        entry.windows = 0;
        // Never 0, so success can be told from failure: slot 3 answers 0xC003.
        return 0xC000u + static_cast<uint32_t>(i);  // an atom, as Windows answers
    }
    return 0;
}

int32_t unregisterClass(const char *className, void *instance) {
    TableGuard guard;
    ClassEntry *entry = findClass(className, instance);
    if (!entry || entry->windows > 0) return 0;
    *entry = ClassEntry{};
    return 1;
}

int32_t classRegistered(const char *className, void *instance, WindowClass *copy) {
    TableGuard guard;
    ClassEntry *entry = findClass(className, instance);
    if (!entry) return 0;
    // The copy's className points into the class table and holds the name only while the class
    // stays registered.
    if (copy) *copy = entry->definition;
    return 1;
}

WindowHandle createWindow(uint32_t exStyle, const char *className, const char *title,
                          uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                          WindowHandle parent, void *menu, void *instance, void *createParam) {
    WindowHandle window = nullptr;
    WindowProcedure procedure = nullptr;
    {
        TableGuard guard;
        ClassEntry *windowClass = findClass(className, instance);
        if (!windowClass) return nullptr;
        for (int32_t i = 0; i < MAX_WINDOWS; ++i) {
            WindowEntry &entry = windows[i];
            if (entry.handle) continue;
            // Serial 5 in slot 3 gives 5 * 64 + 3 = 323. The serial is raised before use, so the
            // first handle is at least 64 and does not collide with 0, the mark of a free slot.
            entry.handle = (++windowSerial * MAX_WINDOWS) + static_cast<uintptr_t>(i);
            entry.windowClass = windowClass;
            entry.procedure = windowClass->definition.procedure;
            entry.info = standin::WindowInfo{exStyle, style,  x,      y,    width, height,
                                             0,       instance, parent, menu, title};
            entry.info.ownerThread = currentThreadId();
            ++windowClass->windows;
            window = reinterpret_cast<WindowHandle>(entry.handle);
            procedure = entry.procedure;
            break;
        }
    }
    if (!window) return nullptr;
    // Lives on this stack frame, so the procedure may use it only during WM_CREATE.
    CreateRecord record = {createParam, instance, menu, parent, height, width, y, x,
                           static_cast<int32_t>(style), title, className, exStyle};
    // The window is already in the table, so the procedure can register hot keys on it while
    // handling WM_CREATE.
    if (procedure(window, MSG_CREATE, 0, reinterpret_cast<WindowLParam>(&record)) == -1) {
        {
            TableGuard guard;
            WindowEntry *entry = findWindow(window);
            // The procedure may have destroyed the window itself before answering -1; then nothing
            // is left to do here.
            if (!entry || entry->destroying) return nullptr;
            entry->destroying = true;
        }
        finishDestroy(window, procedure);
        return nullptr;
    }
    TableGuard guard;
    // Looks the window up again, because the procedure may have destroyed it during WM_CREATE
    // without answering -1.
    return findWindow(window) ? window : nullptr;
}

int32_t destroyWindow(WindowHandle window) {
    WindowProcedure procedure;
    {
        TableGuard guard;
        WindowEntry *entry = findWindow(window);
        if (!entry || entry->destroying) return 0;
        if (entry->info.ownerThread != currentThreadId()) return 0;  // access denied
        entry->destroying = true;
        procedure = entry->procedure;
    }
    finishDestroy(window, procedure);
    return 1;
}

int32_t isWindow(WindowHandle window) {
    TableGuard guard;
    return findWindow(window) ? 1 : 0;
}

WindowResult defaultWindowProcedure(WindowHandle window, uint32_t message, WindowWParam,
                                    WindowLParam) {
    // This is how an abandoned window ends: its owner pumps the WM_CLOSE, and destroyWindow then
    // runs on the one thread it accepts.
    if (message == MSG_CLOSE) destroyWindow(window);
    return 0;
}

void abandonWindow(WindowHandle window) {
    TableGuard guard;
    WindowEntry *entry = findWindow(window);
    if (!entry) return;
    // Both procedures are replaced before WM_CLOSE is queued, all under one lock, so the owner's
    // pump finds the default procedure when it takes that message.
    entry->procedure = defaultWindowProcedure;
    entry->windowClass->definition.procedure = defaultWindowProcedure;
    post(entry->handle, entry->info.ownerThread, MSG_CLOSE, 0, 0);
}

int32_t registerHotKey(WindowHandle window, int32_t id, uint32_t modifiers, uint32_t keyCode) {
    modifiers &= ~HOTKEY_MOD_NOREPEAT;
    TableGuard guard;
    WindowEntry *entry = findWindow(window);
    if (!entry || entry->info.ownerThread != currentThreadId()) return 0;
    // Checks every window's keys, the caller's own included, before a slot is taken: a combination
    // already held is refused.
    for (const HotKeyEntry &key : hotKeys)
        if (key.used && key.modifiers == modifiers && key.keyCode == keyCode) return 0;
    for (HotKeyEntry &key : hotKeys) {
        if (key.used) continue;
        key = HotKeyEntry{true, entry->handle, id, modifiers, keyCode};
        return 1;
    }
    return 0;
}

int32_t unregisterHotKey(WindowHandle window, int32_t id) {
    TableGuard guard;
    WindowEntry *entry = findWindow(window);
    if (!entry || entry->info.ownerThread != currentThreadId()) return 0;
    for (HotKeyEntry &key : hotKeys) {
        if (key.used && key.window == entry->handle && key.id == id) {
            key = HotKeyEntry{};
            return 1;
        }
    }
    return 0;
}

int32_t postMessage(WindowHandle window, uint32_t message, WindowWParam wParam,
                    WindowLParam lParam) {
    TableGuard guard;
    WindowEntry *entry = findWindow(window);
    if (!entry) return 0;
    return post(entry->handle, entry->info.ownerThread, message, wParam, lParam);
}

int32_t pumpMessages(uint32_t timeoutMs) {
    const uint32_t self = currentThreadId();
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // pthread_cond_timedwait wants an absolute time. With 1500 ms at 10.7 s the sum is 11 s and
    // 1,200,000,000 ns, which the carry below turns into 12.2 s.
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int32_t dispatched = 0;
    for (;;) {
        MessageEntry next = {};
        WindowProcedure procedure = nullptr;
        {
            TableGuard guard;
            for (;;) {
                MessageEntry *oldest = nullptr;
                for (MessageEntry &entry : messages)
                    if (entry.used && entry.thread == self &&
                        (!oldest || entry.order - oldest->order > 0x80000000u))
                        oldest = &entry;
                if (oldest) {
                    // Message and procedure are copied out under the lock so that the call below
                    // can run without it.
                    next = *oldest;
                    *oldest = MessageEntry{};
                    WindowEntry *target = findWindow(reinterpret_cast<WindowHandle>(next.window));
                    if (target) procedure = target->procedure;
                    break;
                }
                // Wait only for the first message; then drain what is queued.
                if (dispatched > 0 || timeoutMs == 0) return dispatched;
                // On a timeout the table is scanned once more, and with timeoutMs now 0 an empty
                // result returns.
                if (pthread_cond_timedwait(&messagePosted, &tableLock, &deadline) != 0) {
                    timeoutMs = 0;
                }
            }
        }
        if (procedure) {
            procedure(reinterpret_cast<WindowHandle>(next.window), next.message, next.wParam,
                      next.lParam);
        }
        ++dispatched;
    }
}

namespace standin {

int32_t pressHotKey(uint32_t modifiers, uint32_t keyCode) {
    modifiers &= ~HOTKEY_MOD_NOREPEAT;
    TableGuard guard;
    for (const HotKeyEntry &key : hotKeys) {
        if (!key.used || key.modifiers != modifiers || key.keyCode != keyCode) continue;
        WindowEntry *entry = findWindow(reinterpret_cast<WindowHandle>(key.window));
        if (!entry) return 0;
        // lParam carries the modifiers in its low word and the key in its high word.
        const WindowLParam lParam = static_cast<WindowLParam>((keyCode << 16) | (modifiers & 0xFFFF));
        // The hot key's id travels in wParam, which tells the procedure which of its keys was
        // pressed.
        return post(key.window, entry->info.ownerThread, MSG_HOTKEY,
                    static_cast<WindowWParam>(key.id), lParam);
    }
    return 0;
}

int32_t windowInfo(WindowHandle window, WindowInfo *info) {
    TableGuard guard;
    WindowEntry *entry = findWindow(window);
    if (!entry) return 0;
    if (info) *info = entry->info;
    return 1;
}

int32_t windowCount() {
    TableGuard guard;
    int32_t count = 0;
    for (const WindowEntry &entry : windows) count += entry.handle ? 1 : 0;
    return count;
}

int32_t hotKeyCount() {
    TableGuard guard;
    int32_t count = 0;
    for (const HotKeyEntry &key : hotKeys) count += key.used ? 1 : 0;
    return count;
}

int32_t queuedMessageCount() {
    TableGuard guard;
    int32_t count = 0;
    for (const MessageEntry &entry : messages) count += entry.used ? 1 : 0;
    return count;
}

}  // namespace standin
}  // namespace platform
