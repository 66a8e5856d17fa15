// The program's operator new and delete: every block the C++ side frees is wiped first, so the
// strings and containers that held the secret ID, the configuration text, the token or the key
// text (ours, the TOML and JSON readers', the standard library's) leave no copy in freed
// memory. The other forms of new and delete in the standard library call these.
//
// Not under AddressSanitizer: its own operators are what find the memory errors it is for.
#include <cstdlib>
#include <new>

#include "internal/utils/wipe.h"

#if !defined(__SANITIZE_ADDRESS__)

namespace {

void* Allocate(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;
  for (;;) {
    void* p = alignment == 0
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p != nullptr) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, 0); }

void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept { diskwarden::WipingFree(p); }

void operator delete(void* p, std::align_val_t) noexcept { diskwarden::WipingFree(p); }

void operator delete(void* p, std::size_t) noexcept { diskwarden::WipingFree(p); }

void operator delete(void* p, std::size_t, std::align_val_t) noexcept { diskwarden::WipingFree(p); }

#endif
