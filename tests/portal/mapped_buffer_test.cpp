// The push's mapped buffer: what is appended stays in order across growth and moves, and its pages are a mapping
// of its own that is gone once the buffer is released or destroyed (the heap never holds them).
#include "portal/mapped_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using portal::MappedBuffer;

// Whether every page of [p, p + n) is mapped: mincore answers ENOMEM for a range with an unmapped page.
bool mapped(const char* p, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const std::size_t length = reinterpret_cast<std::uintptr_t>(p) + n - start;
  std::vector<unsigned char> pages((length + page - 1) / page);
  errno = 0;
  const int rc = ::mincore(reinterpret_cast<void*>(start), length, pages.data());
  EXPECT_TRUE(rc == 0 || errno == ENOMEM) << errno;
  return rc == 0;
}

TEST(MappedBuffer, AppendsKeepTheirOrderAcrossGrowthAndMoves) {
  MappedBuffer b;
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.view(), "");
  std::string want;
  // From nothing past several doublings of the mapping, in pieces of every size up to one larger than a page.
  for (int i = 0; i < 3000; ++i) {
    const std::string piece(static_cast<std::size_t>(i * 7 % 5000), static_cast<char>('a' + i % 26));
    b += piece;
    b += ',';
    want += piece;
    want += ',';
  }
  b.append("", 0);
  EXPECT_EQ(b.size(), want.size());
  EXPECT_GE(b.capacity(), b.size());
  EXPECT_EQ(b.view(), want);

  MappedBuffer moved(std::move(b));
  EXPECT_EQ(moved.view(), want);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  MappedBuffer assigned;
  assigned += std::string_view("replaced");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), want);
  assigned += std::string_view("!");
  EXPECT_EQ(assigned.view(), want + "!");
}

TEST(MappedBuffer, ItsPagesGoBackToTheSystemWhenItIsReleasedOrDestroyed) {
  constexpr std::size_t k_size = 8 * 1024 * 1024;
  const std::string chunk(64 * 1024, 'x');
  const char* first = nullptr;
  {
    MappedBuffer b;
    b.reserve(k_size);
    while (b.size() < k_size) b += chunk;
    first = b.data();
    ASSERT_TRUE(mapped(first, k_size));
  }
  EXPECT_FALSE(mapped(first, k_size));

  MappedBuffer b;
  while (b.size() < k_size) b += chunk;  // grown by doubling from nothing
  const char* second = b.data();
  const std::size_t length = b.capacity();
  ASSERT_TRUE(mapped(second, length));
  b.release();
  EXPECT_FALSE(mapped(second, length));
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), 0u);
  b += std::string_view("again");
  EXPECT_EQ(b.view(), "again");
}

}  // namespace
