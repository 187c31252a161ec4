#include "MemoryBudget.h"

#include "Exceptions.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace photo {

struct MemoryBudget::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t limit = 0;
    Stats stats;
    uint64_t nextTicket = 0;  // first come, first served among waiting reservations
    uint64_t serving = 0;

    void holdMore(uint64_t bytes)
    {
        stats.held += bytes;
        stats.peakHeld = std::max(stats.peakHeld, stats.held);
    }
};

namespace budget_detail {

// What one reservation holds. It outlives the reservation while pixel stores made under it
// still hold charges, so that they can always give their bytes back.
struct Account {
    std::shared_ptr<MemoryBudget::Shared> shared;
    uint64_t reserved = 0;
    uint64_t charged = 0;
    bool open = true;

    // What the account takes from the budget: the reservation while it is open (or the
    // charges, when they have gone past it), only the charges after it closed.
    uint64_t holding() const { return open ? std::max(reserved, charged) : charged; }
};

}  // namespace budget_detail

using budget_detail::Account;

namespace {

thread_local std::shared_ptr<Account> currentAccount;

// Changes an account under the budget's lock and keeps the budget's total in step.
template <typename Change>
void update(Account& account, Change&& change)
{
    MemoryBudget::Shared& s = *account.shared;
    std::lock_guard lock(s.mutex);
    const uint64_t before = account.holding();
    change(s);
    const uint64_t after = account.holding();
    if (after >= before) {
        s.holdMore(after - before);
    } else {
        s.stats.held -= before - after;
        s.changed.notify_all();
    }
}

void charge(Account& account, uint64_t bytes)
{
    MemoryBudget::Shared& s = *account.shared;
    std::lock_guard lock(s.mutex);
    const uint64_t before = account.holding();
    account.charged += bytes;
    const uint64_t after = account.holding();
    if (after > before) {
        // Past the reservation: only free room may be taken, never waited for, since this
        // thread already holds memory that others may be waiting for.
        if (s.stats.held - before + after > s.limit) {
            account.charged -= bytes;
            throw OutOfResourcesError(msg::OutOfResources);
        }
        ++s.stats.overdrafts;
        s.holdMore(after - before);
    }
    s.stats.charged += bytes;
    s.stats.peakCharged = std::max(s.stats.peakCharged, s.stats.charged);
}

}  // namespace

MemoryBudget::MemoryBudget(uint64_t limit) : shared_(std::make_shared<Shared>()) { shared_->limit = limit; }

MemoryBudget::~MemoryBudget() = default;

uint64_t MemoryBudget::limit() const { return shared_->limit; }

MemoryBudget::Stats MemoryBudget::stats() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->stats;
}

MemoryReservation MemoryBudget::reserve(uint64_t bytes)
{
    Shared& s = *shared_;
    if (bytes > s.limit)
        throw OutOfResourcesError(msg::OutOfResources);
    auto account = std::make_shared<Account>();
    account->shared = shared_;
    account->reserved = bytes;
    {
        std::unique_lock lock(s.mutex);
        const uint64_t ticket = s.nextTicket++;
        ++s.stats.waiting;
        s.changed.wait(lock, [&] { return s.serving == ticket && s.stats.held + bytes <= s.limit; });
        --s.stats.waiting;
        ++s.serving;
        s.holdMore(bytes);
    }
    // The next in line may fit beside this one.
    s.changed.notify_all();
    MemoryReservation r;
    r.account_ = std::move(account);
    return r;
}

MemoryReservation::MemoryReservation() = default;
MemoryReservation::~MemoryReservation() { close(); }
MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept : account_(std::move(other.account_)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept
{
    if (this != &other) {
        close();
        account_ = std::move(other.account_);
    }
    return *this;
}

uint64_t MemoryReservation::bytes() const { return account_ ? account_->reserved : 0; }

void MemoryReservation::close()
{
    if (!account_)
        return;
    update(*account_, [&](MemoryBudget::Shared&) { account_->open = false; });
    account_.reset();
}

MemoryScope::MemoryScope(const MemoryReservation& reservation) : previous_(std::move(currentAccount))
{
    currentAccount = reservation.account_;
}

MemoryScope::~MemoryScope() { currentAccount = std::move(previous_); }

MemoryCharge chargeMemory(uint64_t bytes)
{
    MemoryCharge c;
    if (!currentAccount || bytes == 0)
        return c;
    charge(*currentAccount, bytes);
    c.account_ = currentAccount;
    c.bytes_ = bytes;
    return c;
}

MemoryCharge::~MemoryCharge() { release(); }

MemoryCharge::MemoryCharge(const MemoryCharge& other) : account_(other.account_), bytes_(other.bytes_)
{
    if (account_)
        charge(*account_, bytes_);
}

MemoryCharge& MemoryCharge::operator=(const MemoryCharge& other)
{
    if (this != &other) {
        MemoryCharge copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MemoryCharge::MemoryCharge(MemoryCharge&& other) noexcept
    : account_(std::move(other.account_)), bytes_(std::exchange(other.bytes_, 0))
{
}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept
{
    if (this != &other) {
        release();
        account_ = std::move(other.account_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void MemoryCharge::release() noexcept
{
    if (!account_)
        return;
    update(*account_, [&](MemoryBudget::Shared& s) {
        account_->charged -= bytes_;
        s.stats.charged -= bytes_;
    });
    account_.reset();
    bytes_ = 0;
}

}  // namespace photo
