#pragma once

// QB_LARGE_BUFFER marks a large static buffer that is touched only now and
// then (a signal stack, a file's read chunks). GCC puts such buffers in a
// section of their own after the program's other zero-filled data, so that
// the small variables every running door touches share a few pages instead
// of sitting between the large buffers' untouched ones: a waiting door's
// private memory shrinks. The buffers stay zero-filled and cost no file
// space. Other compilers lay them out as usual.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QB_LARGE_BUFFER __attribute__((section(".lbss.quenderby")))
#else
#define QB_LARGE_BUFFER
#endif
