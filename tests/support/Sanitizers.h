#pragma once
// Whether the test runs under AddressSanitizer or ThreadSanitizer: timing checks of
// growth skip there, since a sanitizer's own bookkeeping (shadow state, quarantined
// memory) grows the per-call cost unevenly. gcc announces them with macros, clang
// only through __has_feature.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QVN_GROWTH_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QVN_GROWTH_UNDER_SANITIZER 1
#endif
