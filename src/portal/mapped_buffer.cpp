// The mapped buffer over mmap/mremap/munmap.
#include "portal/mapped_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace portal {

namespace {

// The least mapping: smaller buffers are not worth a mapping of their own, but the push's are never small.
constexpr std::size_t k_min_mapping = 64 * 1024;
// From this length on a mapping is whole huge pages, and asks for them: the first write to each page of a fresh
// mapping costs a fault, and one fault for 2 MiB instead of 512 makes filling a large buffer several times faster
// (the rows are packed while the push holds the database).
constexpr std::size_t k_huge_page = 2 * 1024 * 1024;

std::size_t mapping_length(std::size_t bytes) {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t unit = bytes >= k_huge_page ? k_huge_page : page;
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

MappedBuffer::~MappedBuffer() { release(); }

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void MappedBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void MappedBuffer::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  const std::size_t length = mapping_length(std::max(bytes, k_min_mapping));
  void* p = data_ == nullptr
                ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                // The kernel moves the pages themselves; nothing is copied.
                : ::mremap(data_, capacity_, length, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Only advice: without huge pages the buffer works the same.
  if (length >= k_huge_page) static_cast<void>(::madvise(p, length, MADV_HUGEPAGE));
  data_ = static_cast<char*>(p);
  capacity_ = length;
}

void MappedBuffer::grow(std::size_t more) {
  if (more > SIZE_MAX / 2 - size_) throw std::bad_alloc();
  reserve(std::max(size_ + more, capacity_ * 2));
}

}  // namespace portal
