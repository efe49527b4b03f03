#pragma once
// Decode errors of the recording library are reported as message boxes with a
// text and a caption. The library never shows a dialog itself: a program may
// install a hook that does; without one the reports are dropped.

using DxrMessageBoxHook = void (*)(char const *text, char const *caption);

// Installs the hook (null restores the silent default). The hook may be called
// from any thread that uses a decoder; it must not call back into that decoder.
void setDxrMessageBoxHook(DxrMessageBoxHook hook);
DxrMessageBoxHook getDxrMessageBoxHook();

// Passes one report to the hook, if any.
void dxrMessageBox(char const *text, char const *caption);
