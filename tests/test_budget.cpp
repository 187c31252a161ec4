// The memory budget shared by the photos in hand: reservations wait their turn, pixel stores
// are charged to the reservation in scope, and nothing is charged without one.
#include "Bitmap.h"
#include "Exceptions.h"
#include "MemoryBudget.h"
#include "PixelBuffer.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using namespace photo;

namespace {

void waitUntilWaiting(const MemoryBudget& budget, int count)
{
    while (budget.stats().waiting < count)
        std::this_thread::yield();
}

}  // namespace

TEST(MemoryBudget, ReservationsWaitInTurnForRoomAndTooMuchFailsAtOnce)
{
    MemoryBudget budget(100);
    EXPECT_THROW_MSG(budget.reserve(101), OutOfResourcesError, msg::OutOfResources);
    EXPECT_EQ(budget.stats().held, 0u);

    auto first = std::make_unique<MemoryReservation>(budget.reserve(60));
    std::atomic<bool> largeIn{false}, smallIn{false};
    std::thread large([&] {
        const MemoryReservation r = budget.reserve(60);
        largeIn = true;
    });
    waitUntilWaiting(budget, 1);
    // Would fit beside the first, but comes after the large one, which must not be passed
    // over forever.
    std::thread small([&] {
        const MemoryReservation r = budget.reserve(10);
        smallIn = true;
    });
    while (budget.stats().waiting < 2 && !smallIn)
        std::this_thread::yield();
    EXPECT_FALSE(smallIn);
    EXPECT_FALSE(largeIn);
    first.reset();
    large.join();
    small.join();
    EXPECT_TRUE(largeIn && smallIn);
    const auto stats = budget.stats();
    EXPECT_LE(stats.peakHeld, 100u);
    EXPECT_EQ(stats.held, 0u);
    EXPECT_EQ(stats.waiting, 0);
}

TEST(MemoryBudget, PixelStoresAreChargedToTheReservationInScope)
{
    constexpr uint64_t Store = 100 * 300;  // 100 x 100 at 24 bits
    MemoryBudget budget(1000000);
    Bitmap outside;
    outside.create(100, 100, 24);
    EXPECT_EQ(budget.stats().charged, 0u) << "nothing is charged without a reservation in scope";

    Bitmap kept;
    {
        const MemoryReservation r = budget.reserve(50000);
        const MemoryScope scope(r);
        Bitmap a;
        a.create(100, 100, 24);
        EXPECT_EQ(budget.stats().charged, Store);
        EXPECT_EQ(budget.stats().held, 50000u);

        // A private copy of shared pixels holds its own: past the reservation it takes free room.
        Bitmap copy = a;
        copy.scanLine(0)[0] = 1;
        EXPECT_EQ(budget.stats().charged, 2 * Store);
        EXPECT_EQ(budget.stats().held, 2 * Store);
        EXPECT_EQ(budget.stats().overdrafts, 1);
        kept = a;
    }
    // A store that outlives its reservation holds its charge until it goes.
    EXPECT_EQ(budget.stats().charged, Store);
    EXPECT_EQ(budget.stats().held, Store);
    kept = Bitmap();
    EXPECT_EQ(budget.stats().charged, 0u);
    EXPECT_EQ(budget.stats().held, 0u);

    // Past the reservation with no free room: the store is refused, never waited for.
    MemoryBudget tight(Store + 100);
    const MemoryReservation r = tight.reserve(Store + 100);
    const MemoryScope scope(r);
    Bitmap a;
    a.create(100, 100, 24);
    Bitmap b;
    EXPECT_THROW_MSG(b.create(100, 100, 24), OutOfResourcesError, msg::OutOfResources);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(tight.stats().charged, Store);
    EXPECT_LE(tight.stats().peakHeld, tight.limit());
}

// Small and large stores (the large ones mapped on their own) start zeroed, copy whole and
// hand their bytes over on a move.
TEST(PixelStore, ZeroedCopiedAndMovedWhateverItsSize)
{
    for (const size_t size : {size_t(1000), size_t(3) << 20, (size_t(9) << 20) + 123}) {
        SCOPED_TRACE(size);
        PixelBuffer store(size);
        ASSERT_NE(store.data(), nullptr);
        EXPECT_EQ(store.size(), size);
        EXPECT_TRUE(std::all_of(store.data(), store.data() + size, [](uint8_t b) { return b == 0; }));
        store.data()[0] = 1;
        store.data()[size - 1] = 2;
        const PixelBuffer copy(store);
        EXPECT_EQ(std::memcmp(copy.data(), store.data(), size), 0);
        PixelBuffer moved(std::move(store));
        EXPECT_EQ(moved.data()[size - 1], 2);
        EXPECT_EQ(store.data(), nullptr);
        PixelBuffer assigned;
        assigned = copy;
        EXPECT_EQ(assigned.data()[0], 1);
    }
}
