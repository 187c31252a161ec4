#pragma once

#include <cstdint>
#include <memory>

// One ceiling on the memory that several photos decoded at once may hold together.
//
// A photo first reserves what decoding it will hold at most (known from its header), waiting
// until that much is free; it never waits again after that, so workers that each hold a
// reservation can never wait on one another. While a reservation is in scope on a thread
// (MemoryScope), every pixel store and decoder buffer made there is charged to it. A charge
// beyond the reservation takes free room without waiting, or fails with OutOfResourcesError.
//
// Without a scope (the window: one photo at a time) nothing is charged, and only the cap of a
// single pixel store applies.
namespace photo {

namespace budget_detail {
struct Account;
}

class MemoryReservation;

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t limit() const;

    // Waits until bytes fit beside what the reservations made before it hold (first come,
    // first served, so a large photo is not passed over forever). Bytes above the limit throw
    // OutOfResourcesError at once: that photo could never be decoded within the budget.
    MemoryReservation reserve(uint64_t bytes);

    // The budget's own accounting, for checks and tests.
    struct Stats {
        uint64_t held = 0;     // reservations, or what is charged to them where that is more
        uint64_t charged = 0;  // pixel stores and decoder buffers alive now
        uint64_t peakHeld = 0;
        uint64_t peakCharged = 0;
        int waiting = 0;     // reservations waiting for room now
        int overdrafts = 0;  // charges that went past their reservation
    };
    Stats stats() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// A photo's share of a budget. Returned to the budget when destroyed, except what pixel
// stores made under it still hold: that goes back when they go.
class MemoryReservation {
public:
    MemoryReservation();
    ~MemoryReservation();
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    uint64_t bytes() const;

private:
    friend class MemoryBudget;
    friend class MemoryScope;
    std::shared_ptr<budget_detail::Account> account_;
    void close();
};

// While alive, charges made on this thread go to the reservation (scopes nest).
class MemoryScope {
public:
    explicit MemoryScope(const MemoryReservation& reservation);
    ~MemoryScope();
    MemoryScope(const MemoryScope&) = delete;
    MemoryScope& operator=(const MemoryScope&) = delete;

private:
    std::shared_ptr<budget_detail::Account> previous_;
};

// Bytes charged to a reservation for as long as the charge lives. A copy charges the same
// bytes again to the same reservation (a copied pixel store holds its own pixels).
class MemoryCharge {
public:
    MemoryCharge() = default;
    ~MemoryCharge();
    MemoryCharge(const MemoryCharge& other);
    MemoryCharge& operator=(const MemoryCharge& other);
    MemoryCharge(MemoryCharge&& other) noexcept;
    MemoryCharge& operator=(MemoryCharge&& other) noexcept;

    uint64_t bytes() const { return bytes_; }

private:
    friend MemoryCharge chargeMemory(uint64_t bytes);
    std::shared_ptr<budget_detail::Account> account_;
    uint64_t bytes_ = 0;
    void release() noexcept;
};

// Charges bytes to the reservation in scope on this thread; with none, charges nothing.
// Throws OutOfResourcesError when neither the reservation nor the budget's free room can
// hold them.
MemoryCharge chargeMemory(uint64_t bytes);

}  // namespace photo
