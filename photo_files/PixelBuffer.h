#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace photo {

// Zeroed bytes for pixel rows. Taken with calloc rather than filled after allocating: a large
// store comes as fresh pages that are zero already, so the rows a short file never fills cost
// neither the time to clear them nor memory until something writes to them.
class PixelBuffer {
public:
    PixelBuffer() = default;
    // Throws std::bad_alloc when the memory is not there.
    explicit PixelBuffer(size_t size) : data_(size ? static_cast<uint8_t*>(std::calloc(size, 1)) : nullptr), size_(size)
    {
        if (size && !data_)
            throw std::bad_alloc();
    }
    ~PixelBuffer() { std::free(data_); }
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
    uint8_t* data_ = nullptr;
    size_t size_ = 0;

    void swap(PixelBuffer& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }
};

}  // namespace photo
