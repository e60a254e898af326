#pragma once
// Live and peak heap bytes of the whole benchmark process, kept by a replaced global operator
// new (every allocation of the binary and of the core library goes through it).
#include <cstddef>

namespace flash::bench {

size_t HeapLive();
size_t HeapPeak();
// Starts a new peak at the current live size; returns that size.
size_t ResetHeapPeak();

}  // namespace flash::bench
