// Growable array of plain records with a fixed growth step. When the heap
// cannot reallocate the block, the array is rebuilt through an anonymous
// temporary file, so that the heap has to hold only the new block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "engine/Exception.h"

namespace zento {

// The process heap and the temporary file. Tests substitute their own to
// make the rebuild and the out-of-memory paths run.
struct HeapMemory {
  static void *Reallocate(void *block, size_t size) { return std::realloc(block, size); }
  static void *Allocate(size_t size) { return std::malloc(size); }
  static void Free(void *block) { std::free(block); }
  static FILE *TemporaryFile() { return std::tmpfile(); }
};

template <typename T, typename Memory = HeapMemory>
struct DynArray {
  static_assert(std::is_trivially_copyable_v<T>, "DynArray holds plain records");

  T *data = nullptr;
  int32_t step = 0;
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t rebuilds = 0;

  T &operator[](int32_t index) { return data[index]; }
  const T &operator[](int32_t index) const { return data[index]; }
  T *begin() { return data; }
  T *end() { return data + count; }
  const T *begin() const { return data; }
  const T *end() const { return data + count; }

  // Makes the storage hold newCapacity elements, keeping the first count.
  // The caller has set capacity already.
  void Resize(int32_t newCapacity) {
    if (newCapacity <= 0) {
      Memory::Free(data);
      data = nullptr;
      if (count > 0) count = 0;
      return;
    }
    if (count > newCapacity) count = newCapacity;
    const size_t bytes = static_cast<size_t>(newCapacity) * sizeof(T);
    if (bytes / sizeof(T) != static_cast<size_t>(newCapacity)) ZENTO_RAISE_NO_MEMORY(DynArray);
    void *block = Memory::Reallocate(data, bytes);
    if (block != nullptr) {
      data = static_cast<T *>(block);
      return;
    }
    Rebuild(bytes);
  }

  // Adds extra to the capacity and, when newStep is not 0, sets the step.
  void Reserve(int32_t extra, int32_t newStep) {
    if (extra < 0 || newStep < 0) ZENTO_RAISE(DynArray, "Not negative size expected");
    if (extra != 0) Grow(extra);
    if (newStep != 0) step = newStep;
  }

  void Append(const T &element) {
    if (count == capacity) {
      const T copy = element;  // element may live inside the storage
      Grow(step);
      data[count++] = copy;
      return;
    }
    data[count++] = element;
  }

  // Removes element index; later elements move down by one place.
  void Remove(int32_t index) {
    std::memmove(data + index, data + index + 1,
                 static_cast<size_t>(count - 1 - index) * sizeof(T));
    count--;
  }

  void CopyFrom(const DynArray &other) {
    step = other.step;
    rebuilds = other.rebuilds;
    count = 0;
    capacity = other.capacity;
    Resize(capacity);
    for (int32_t i = 0; i < other.count; i++) data[i] = other.data[i];
    count = other.count;
  }

  void Free() {
    Memory::Free(data);
    data = nullptr;
  }

 private:
  // capacity += extra and Resize. When the resize fails with the contents
  // still in place, the capacity goes back to the storage really held, so
  // that a later Append cannot write past it.
  void Grow(int32_t extra) {
    if (extra <= 0 || capacity > INT32_MAX - extra) ZENTO_RAISE_NO_MEMORY(DynArray);
    const int32_t previous = capacity;
    capacity += extra;
    try {
      Resize(capacity);
    } catch (Exception *) {
      if (data != nullptr || previous == 0) capacity = previous;
      throw;
    }
  }

  // Writes the elements to a temporary file, frees the old block, allocates
  // the new one and reads the elements back.
  void Rebuild(size_t bytes) {
    FILE *file = Memory::TemporaryFile();
    if (file == nullptr) ZENTO_RAISE_NO_MEMORY(DynArray);
    const size_t n = static_cast<size_t>(count);
    if (n > 0 && std::fwrite(data, sizeof(T), n, file) != n) {
      std::fclose(file);
      ZENTO_RAISE_NO_MEMORY(DynArray);
    }
    Memory::Free(data);
    data = nullptr;
    void *block = Memory::Allocate(bytes);
    if (block == nullptr) {
      // The old contents are gone with the old block: leave an empty array
      // rather than a pointer to freed storage.
      std::fclose(file);
      capacity = 0;
      count = 0;
      ZENTO_RAISE_NO_MEMORY(DynArray);
    }
    if (std::fseek(file, 0, SEEK_SET) != 0 ||
        (n > 0 && std::fread(block, sizeof(T), n, file) != n)) {
      std::fclose(file);
      Memory::Free(block);
      capacity = 0;
      count = 0;
      ZENTO_RAISE_NO_MEMORY(DynArray);
    }
    std::fclose(file);
    data = static_cast<T *>(block);
    rebuilds++;
  }
};

}  // namespace zento
