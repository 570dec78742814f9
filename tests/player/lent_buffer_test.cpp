// A picture buffer lent to sinks is written again only once every loan is
// back, and the give-back orders the borrowers' reads before the write.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/video/picture.h"
#include "wait_until.h"

namespace lumvara::video {
namespace {

using namespace std::chrono_literals;

TEST(LentBuffer, FreeOnlyOnceEveryCopyOfEveryLoanIsGone) {
  LentBuffer buffer = LentBuffer::Allocate(64);
  ASSERT_TRUE(buffer);
  EXPECT_TRUE(buffer.Free());
  std::shared_ptr<const uint8_t[]> first = buffer.Lend();
  std::shared_ptr<const uint8_t[]> copy = first;
  std::shared_ptr<const uint8_t[]> second = buffer.Lend();
  EXPECT_EQ(first.get(), buffer.data());
  first.reset();
  EXPECT_FALSE(buffer.Free());
  copy.reset();
  EXPECT_FALSE(buffer.Free()) << "the second loan is still out";
  second.reset();
  EXPECT_TRUE(buffer.Free());
}

TEST(LentBuffer, LoanKeepsTheBytesAfterTheBufferGoes) {
  std::shared_ptr<const uint8_t[]> loan;
  {
    LentBuffer buffer = LentBuffer::Allocate(16);
    ASSERT_TRUE(buffer);
    std::memset(buffer.data(), 0x5A, 16);
    loan = buffer.Lend();
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(loan[i], 0x5A);
}

TEST(LentBuffer, EmptyBufferLendsNothing) {
  LentBuffer buffer;
  EXPECT_FALSE(buffer);
  EXPECT_TRUE(buffer.Free());
  EXPECT_EQ(buffer.Lend(), nullptr);
}

// The owner writes each picture only once the reader thread gave the last
// one back; the reader checks each picture whole. Under the thread checker
// a write not ordered after the reads is reported.
TEST(LentBuffer, OwnerWritesAfterAReaderOnAnotherThreadGaveItBack) {
  constexpr size_t kBytes = 4096;
  LentBuffer buffer = LentBuffer::Allocate(kBytes);
  ASSERT_TRUE(buffer);
  std::mutex lock;
  std::shared_ptr<const uint8_t[]> handed;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::shared_ptr<const uint8_t[]> loan;
      {
        std::lock_guard<std::mutex> guard(lock);
        loan.swap(handed);
      }
      if (!loan) {
        std::this_thread::yield();
        continue;
      }
      for (size_t i = 1; i < kBytes; ++i) {
        if (loan[i] != loan[0]) {
          torn.fetch_add(1);
          break;
        }
      }
      // The loan goes here, outside any lock the owner takes.
    }
  });
  for (int picture = 0; picture < 200; ++picture) {
    ASSERT_TRUE(test::waitUntil([&] { return buffer.Free(); }, 5s)) << "picture " << picture;
    std::memset(buffer.data(), picture & 0xFF, kBytes);
    std::shared_ptr<const uint8_t[]> loan = buffer.Lend();
    std::lock_guard<std::mutex> guard(lock);
    handed = std::move(loan);
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace lumvara::video
