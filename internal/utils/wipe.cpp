#include "internal/utils/wipe.h"

#include <malloc.h>
#include <string.h>

#include <cstdlib>

namespace diskwarden {

void Wipe(void* p, std::size_t size) {
  if (p != nullptr) explicit_bzero(p, size);
}

void WipingFree(void* p) {
  if (p == nullptr) return;
  explicit_bzero(p, malloc_usable_size(p));
  std::free(p);
}

void* WipingRealloc(void* p, std::size_t size) {
  if (p == nullptr) return std::malloc(size);
  if (size == 0) {
    WipingFree(p);
    return nullptr;
  }
  const std::size_t old_size = malloc_usable_size(p);
  if (size <= old_size) return p;
  // Never realloc(): it may move the block and free the old copy unwiped.
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  memcpy(moved, p, old_size);
  WipingFree(p);
  return moved;
}

}  // namespace diskwarden
