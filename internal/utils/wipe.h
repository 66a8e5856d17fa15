// Wiping memory that held a secret (secret ID, configuration text, token, key text) before it
// goes back to the allocator, where a core file or a later reader could still find it.
#pragma once

#include <cstddef>

namespace diskwarden {

// Overwrites `size` bytes at `p` with zeros; the compiler cannot drop it as a dead store.
void Wipe(void* p, std::size_t size);

// free() and realloc() that first wipe the whole block (its usable size) being given back.
// For the allocator hooks of libcurl and OpenSSL, our JSON reader and the program's own
// operator delete. WipingRealloc(p, 0) frees `p` and returns nullptr.
void WipingFree(void* p);
void* WipingRealloc(void* p, std::size_t size);

}  // namespace diskwarden
