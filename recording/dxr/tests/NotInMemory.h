#pragma once
// A decoder that finds none of its file in the page cache, wherever the file
// lies (a file system in memory included): it reads long group directories
// a piece at a time when needed and the look-ups' times with the larger
// pieces it reads from a disk, as it does with a file fresh from the disk.
// With Error EOPNOTSUPP it is on a system that cannot tell what is in
// memory, and reads just the pieces it needs.
// PartlyInMemory finds only the first half of what it asks for there: each
// read that does not wait gives back that half and leaves the rest of its
// buffer scribbled over, as a file of which only some pages are in memory.

#include <cerrno>
#include <cstring>

namespace dxrtest {

template <class Decoder, int Error = EAGAIN>
class NotInMemory : public Decoder {
protected:
    long long readWithoutWaiting(void *, long long, long long) override
    {
        errno = Error;
        return -1;
    }
};

template <class Decoder>
class PartlyInMemory : public Decoder {
protected:
    long long readWithoutWaiting(void *destination, long long n, long long offset) override
    {
        std::memset(destination, 0xA5, static_cast<size_t>(n));
        if (n < 2) {
            errno = EAGAIN;
            return -1;
        }
        return Decoder::readWithoutWaiting(destination, n / 2, offset);
    }
};

} // namespace dxrtest
