#pragma once
// Shared by the flat interfaces of dxr_common and dxr_kq60w: no exception may
// cross into a caller that cannot take it, and Booleans cross as int 0 or 1.

namespace dxrflat {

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
