#pragma once
// A fixed ring of records of 16-bit words that keeps the newest Capacity records
// of a signal: the oldest record is overwritten once the ring is full. Every
// access takes the ring's own lock, so a producer and a reader on other threads
// may use it at once.

#include <cstdint>
#include <mutex>
#include <vector>

class TKeloSignalRingBuffer {
public:
    // RecordWords x Capacity must fit a 32-bit signed count; both at least 1.
    // Raises std::invalid_argument otherwise.
    TKeloSignalRingBuffer(int RecordWords, int Capacity);

    void Clear();
    // Copies RecordWords words of Record into the next slot; a shorter Record
    // is padded with zeros.
    void Push(const uint16_t *Record, int Words);
    void Push(const std::vector<uint16_t> &Record) { Push(Record.data(), int(Record.size())); }

    int Capacity() const { return capacity_; }
    int RecordWords() const { return recordWords_; }
    int Count() const;
    int WriteIndex() const;
    bool Overflow() const;
    // Record Age (0 = newest) into Out; false when fewer than Age + 1 records are held.
    bool Newest(int Age, std::vector<uint16_t> &Out) const;
    // All records held, oldest first.
    std::vector<std::vector<uint16_t>> Snapshot() const;

private:
    const int recordWords_;
    const int capacity_;
    mutable std::mutex lock_;
    int count_ = 0;
    int writeIndex_ = 0;
    bool overflow_ = false;
    std::vector<uint16_t> data_;
};
