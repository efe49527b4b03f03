/*
 * Stores the records back to back in one block allocated by the constructor, so pushing never
 * reallocates. writeIndex_ names the slot to be written next and count_ the number of valid
 * records; Newest and Snapshot derive their slots from these two. They hand out copies made under
 * the lock, which later pushes cannot change.
 */
#include "UnitKeloSignalRingBuffer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

TKeloSignalRingBuffer::TKeloSignalRingBuffer(int RecordWords, int Capacity)
    : recordWords_(RecordWords), capacity_(Capacity)
{
    // The product is formed in 64 bits, as a 32-bit one could overflow before the comparison.
    if (RecordWords < 1 || Capacity < 1 ||
        int64_t(RecordWords) * int64_t(Capacity) > std::numeric_limits<int32_t>::max())
        throw std::invalid_argument("signal ring of " + std::to_string(Capacity) + " records of " +
                                    std::to_string(RecordWords) + " words is not possible");
    data_.assign(size_t(RecordWords) * size_t(Capacity), 0);
}

void TKeloSignalRingBuffer::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    // The old words stay in data_; a zero count_ is enough to hide them from the readers.
    count_ = 0;
    writeIndex_ = 0;
    overflow_ = false;
}

void TKeloSignalRingBuffer::Push(const uint16_t *Record, int Words)
{
    std::lock_guard<std::mutex> g(lock_);
    // Set when a push is about to overwrite the oldest record, and kept until Clear.
    if (count_ == capacity_)
        overflow_ = true;
    uint16_t *slot = data_.data() + size_t(writeIndex_) * size_t(recordWords_);
    const int n = Record ? std::clamp(Words, 0, recordWords_) : 0;
    std::copy(Record, Record + n, slot);
    std::fill(slot + n, slot + recordWords_, uint16_t(0));
    writeIndex_ = writeIndex_ + 1 == capacity_ ? 0 : writeIndex_ + 1;
    if (count_ < capacity_)
        ++count_;
}

int TKeloSignalRingBuffer::Count() const
{
    std::lock_guard<std::mutex> g(lock_);
    return count_;
}

int TKeloSignalRingBuffer::WriteIndex() const
{
    std::lock_guard<std::mutex> g(lock_);
    return writeIndex_;
}

bool TKeloSignalRingBuffer::Overflow() const
{
    std::lock_guard<std::mutex> g(lock_);
    return overflow_;
}

bool TKeloSignalRingBuffer::Newest(int Age, std::vector<uint16_t> &Out) const
{
    std::lock_guard<std::mutex> g(lock_);
    if (Age < 0 || Age >= count_)
        return false;
    // The remainder can be negative in C++, hence the added capacity: with capacity 4, writeIndex_
    // 1 and Age 2, -2 becomes slot 2.
    const int slot = ((writeIndex_ - 1 - Age) % capacity_ + capacity_) % capacity_;
    const uint16_t *p = data_.data() + size_t(slot) * size_t(recordWords_);
    Out.assign(p, p + recordWords_);
    return true;
}

std::vector<std::vector<uint16_t>> TKeloSignalRingBuffer::Snapshot() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::vector<uint16_t>> out;
    out.reserve(size_t(count_));
    // Until the ring is full the oldest record is in slot 0; afterwards it is in the slot to be
    // overwritten next. Six pushes into four slots leave writeIndex_ at 2, so the order is 2, 3,
    // 0, 1.
    const int first = count_ < capacity_ ? 0 : writeIndex_;
    for (int i = 0; i < count_; ++i) {
        const int slot = (first + i) % capacity_;
        const uint16_t *p = data_.data() + size_t(slot) * size_t(recordWords_);
        out.emplace_back(p, p + recordWords_);
    }
    return out;
}
