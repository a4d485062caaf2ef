/*
 * Hands one realloc-grown buffer from owner to owner by swapping or nulling pointers, so it is
 * freed once.
 */
#include "line_storage.hpp"

#include <cstdlib>
#include <new>
#include <utility>

namespace kestrune::convert {

LineStorage::LineStorage(LineStorage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

// The by-value parameter leaves with the old buffer and frees it.
LineStorage& LineStorage::operator=(LineStorage other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
}

LineStorage::~LineStorage() { std::free(data_); }

void LineStorage::reserve_for(std::size_t size) {
    if (size <= capacity_) return;
    // Doubling from 64: a request for 200 on empty storage gives 256.
    std::size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity < size) capacity *= 2;
    void* grown = std::realloc(data_, capacity);
    // A failed realloc leaves the old block intact, still owned by data_.
    if (grown == nullptr) throw std::bad_alloc();  // as a std::string would
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

}  // namespace kestrune::convert
