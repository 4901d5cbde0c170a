// KAVO_THREAD_LOCAL: a per-thread variable of the library's own, constant
// initialised. Every export reads and writes such variables several times,
// so the cheapest access the toolchain has is used: with GCC and Clang on
// ELF, __thread (no check for a dynamic initialiser, no wrapper call) and
// hidden visibility (no lookup of the symbol through the dynamic linker's
// tables); elsewhere thread_local.
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define KAVO_THREAD_LOCAL __attribute__((visibility("hidden"))) __thread
#else
#define KAVO_THREAD_LOCAL thread_local
#endif
