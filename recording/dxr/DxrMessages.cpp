/*
 * Keeps one hook for all threads in an atomic pointer.
 */
#include "DxrMessages.h"

#include <atomic>

namespace {
std::atomic<DxrMessageBoxHook> g_hook{nullptr};
}

void setDxrMessageBoxHook(DxrMessageBoxHook hook)
{
    g_hook.store(hook);
}

DxrMessageBoxHook getDxrMessageBoxHook()
{
    return g_hook.load();
}

void dxrMessageBox(char const *text, char const *caption)
{
    // Loaded once, so the pointer tested is the one called.
    DxrMessageBoxHook hook = g_hook.load();
    if (hook)
        hook(text, caption);
}
