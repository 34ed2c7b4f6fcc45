#pragma once

// How a stack switch is told to the sanitizers a build has; nothing without them. Private to
// the fiber backends.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TRV4_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRV4_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TRV4_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRV4_FIBER_TSAN 1
#endif
#endif

#if defined(TRV4_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(TRV4_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace trv4::fiber_sanitizers {

#if defined(TRV4_FIBER_ASAN) || defined(TRV4_FIBER_TSAN)
constexpr std::size_t kStackFactor = 4;
#else
constexpr std::size_t kStackFactor = 1;
#endif

#if defined(TRV4_FIBER_ASAN)
// Before a switch to the stack [bottom, bottom + size); fake is null when the stack left
// behind ends for good.
inline void StartSwitch(void** fake, const void* bottom, std::size_t size) {
    __sanitizer_start_switch_fiber(fake, bottom, size);
}
// After a switch: the stack switched from, told where the one who switched wants it.
inline void FinishSwitch(void* fake, const void** fromBottom, std::size_t* fromSize) {
    __sanitizer_finish_switch_fiber(fake, fromBottom, fromSize);
}
// A stack taken again: what an ended fiber's frames left marked is not this one's.
inline void Unpoison(void* bottom, std::size_t size) {
    __asan_unpoison_memory_region(bottom, size);
}
#else
inline void Unpoison(void*, std::size_t) {}
inline void StartSwitch(void**, const void*, std::size_t) {}
inline void FinishSwitch(void*, const void**, std::size_t*) {}
#endif

#if defined(TRV4_FIBER_TSAN)
inline void* Current() {
    return __tsan_get_current_fiber();
}
inline void* Create() {
    return __tsan_create_fiber(0);
}
inline void Destroy(void* fiber) {
    __tsan_destroy_fiber(fiber);
}
inline void SwitchTo(void* fiber) {
    __tsan_switch_to_fiber(fiber, 0);
}
#else
inline void* Current() {
    return nullptr;
}
inline void* Create() {
    return nullptr;
}
inline void Destroy(void*) {}
inline void SwitchTo(void*) {}
#endif

}  // namespace trv4::fiber_sanitizers
