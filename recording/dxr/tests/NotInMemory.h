#pragma once
// A decoder that finds none of its file in the page cache, wherever the file
// lies (a file system in memory included): it reads long group directories
// a piece at a time when needed and the look-ups' times with the larger
// pieces it reads from a disk, as it does with a file fresh from the disk.
// With Error EOPNOTSUPP it is on a system that cannot tell what is in
// memory, and reads just the pieces it needs.

#include <cerrno>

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

} // namespace dxrtest
