// Byte storage for keys, IVs and other secrets: wiped before it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <string.h>  // explicit_bzero: a wipe the compiler keeps

namespace talvine {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

using SshSecureBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

}  // namespace talvine
