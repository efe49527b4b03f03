#pragma once
// Shared by the flat interfaces of dxr_common and dxr_kq60w: no exception may
// cross into a caller that cannot take it, and Booleans cross as int 0 or 1.

#include <memory>

namespace dxrflat {

// Makes an object and runs its opening step; the object is freed when that step
// fails or throws (destruction also finishes a file the step had created), so a
// failed open never leaks and gives a null handle.
template <class T, class Open>
T *openOrFree(Open open)
{
    std::unique_ptr<T> object(new T());
    bool ok = false;
    try {
        ok = open(*object);
    } catch (...) {
        ok = false;
    }
    return ok ? object.release() : nullptr;
}

// Runs the closing step and frees the object whatever it gave; a throw counts
// as a failed close.
template <class T, class Close>
bool closeAndFree(T *object, Close close)
{
    bool ok = false;
    try {
        ok = close(*object);
    } catch (...) {
        ok = false;
    }
    delete object;
    return ok;
}

// Runs f, turning any exception into the failure result.
template <typename R, typename F>
R guarded(R failure, F f) noexcept
{
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

inline int asInt(bool b)
{
    return b ? 1 : 0;
}

} // namespace dxrflat
