// A growing byte buffer in pages mapped for it alone and unmapped when it goes, for the push's large transient
// data (the sold vouchers as read, the body as sent). Such a buffer never passes through the heap. The heap keeps
// what it takes back: once a block it mapped on its own is freed, blocks up to that size come from the arena of
// the thread that asks, and a thread's arena gives its free top back only beyond twice that size (malloc_trim
// leaves it too). A push's rows and body, built on whichever pool thread ran its step, thus left their size
// resident in each thread's arena, growing with the largest push. Mapped pages go back to the system the moment
// the buffer is released or destroyed.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace portal {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  ~MappedBuffer();
  MappedBuffer(MappedBuffer&& other) noexcept;
  MappedBuffer& operator=(MappedBuffer&& other) noexcept;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Room for at least `bytes` in all without moving; std::bad_alloc when the system gives no pages.
  void reserve(std::size_t bytes);
  void append(const char* bytes, std::size_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) grow(n);
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
  }
  MappedBuffer& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  MappedBuffer& operator+=(char ch) {
    append(&ch, 1);
    return *this;
  }
  // Unmaps everything: the buffer is empty again and holds no pages.
  void release();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  void grow(std::size_t more);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the mapping's length, whole pages
};

}  // namespace portal
