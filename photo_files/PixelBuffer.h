#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

// AddressSanitizer watches calloc'ed stores to the byte; a mapping rounded up to 2 MiB would
// hide an overrun into the rounding. Checked builds therefore keep calloc.
#if defined(__SANITIZE_ADDRESS__)
#define PHOTOADJUST_MAP_LARGE_STORES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PHOTOADJUST_MAP_LARGE_STORES 0
#endif
#endif
#ifndef PHOTOADJUST_MAP_LARGE_STORES
#define PHOTOADJUST_MAP_LARGE_STORES 1
#endif

namespace photo {

// Zeroed bytes for pixel rows. Taken with calloc rather than filled after allocating: a large
// store comes as fresh pages that are zero already, so the rows a short file never fills cost
// neither the time to clear them nor memory until something writes to them.
class PixelBuffer {
public:
    PixelBuffer() = default;
    // Throws std::bad_alloc when the memory is not there.
    explicit PixelBuffer(size_t size) : size_(size)
    {
        if (PHOTOADJUST_MAP_LARGE_STORES && size >= HugeStoreBytes)
            data_ = mapHuge(size, mapped_);
        if (!data_ && size)
            data_ = static_cast<uint8_t*>(std::calloc(size, 1));
        if (size && !data_)
            throw std::bad_alloc();
    }
    ~PixelBuffer() { release(); }
    PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.size_)
    {
        if (size_)
            std::memcpy(data_, other.data_, size_);
    }
    PixelBuffer& operator=(const PixelBuffer& other)
    {
        if (this != &other) {
            PixelBuffer copy(other);
            swap(copy);
        }
        return *this;
    }
    PixelBuffer(PixelBuffer&& other) noexcept { swap(other); }
    PixelBuffer& operator=(PixelBuffer&& other) noexcept
    {
        swap(other);
        return *this;
    }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    // A store this large (the command's 1/8 decode of a camera photo is 1.1 MB, a full
    // decode 36 to 72 MB) is mapped on its own, in 2 MiB pages where the system allows it:
    // filling it then faults once per 2 MiB instead of once per 4 KiB. Faults are dear on a
    // virtual machine: on a 24-megapixel photo this took the command from 85 to 73 ms of CPU,
    // --exact from 0.36 to 0.16 s. The price is up to 2 MiB of rounding per large store.
    static constexpr size_t HugePage = size_t(2) << 20;
    static constexpr size_t HugeStoreBytes = size_t(1) << 20;

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // the length of the mapping when the store is mapped, else 0

    // Fresh anonymous pages are zero, as calloc's are. Null (calloc is used then) when the
    // mapping fails.
    static uint8_t* mapHuge(size_t size, size_t& mapped) noexcept
    {
        const size_t length = (size + HugePage - 1) / HugePage * HugePage;
        void* raw = ::mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            return nullptr;
        // Aligned to a huge page, the rest of the reservation given back.
        const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + HugePage - 1) & ~(uintptr_t(HugePage) - 1);
        const size_t head = start - reinterpret_cast<uintptr_t>(raw);
        if (head)
            ::munmap(raw, head);
        if (HugePage - head)
            ::munmap(reinterpret_cast<void*>(start + length), HugePage - head);
        ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);  // a hint: fine if refused
        mapped = length;
        return reinterpret_cast<uint8_t*>(start);
    }

    void release() noexcept
    {
        if (mapped_)
            ::munmap(data_, mapped_);
        else
            std::free(data_);
        data_ = nullptr;
        mapped_ = 0;
    }

    void swap(PixelBuffer& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(mapped_, other.mapped_);
    }
};

}  // namespace photo
