#pragma once
// ZELO_SANITIZED is 1 in a build under AddressSanitizer or ThreadSanitizer, which own the
// process's exit (leak checks, reports) and reserve its address space in bulk. GCC says so
// with a macro, Clang with a feature test.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELO_SANITIZED 1
#endif
#endif

#ifndef ZELO_SANITIZED
#define ZELO_SANITIZED 0
#endif
