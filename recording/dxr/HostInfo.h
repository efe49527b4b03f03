#pragma once
// Facts about the host that go into a recording's user and system info
// chunks, and the clock of its time and place chunk.

// System name (at most 99 bytes, from the OS release, else the kernel name)
// and version "%d.%d.%d" from the kernel release. Both buffers of 100 bytes.
bool getWindowsName(char *name, char *version);
// The 4-byte code: country's first two letters in lower case, then the
// language's first two, from the user's locale; a terminator follows. Returns 4.
int getLocale(char *code);
// Host name (buffer of 100 bytes); returns its length.
int getComputerName(char *name);
// Login name (buffer of 100 bytes); returns its length plus one.
int getUserName(char *name);
// Milliseconds since 1970-01-01 00:00 on the local standard-time clock
// (daylight saving not applied), less one hour.
long long getCurrentTimestamp();

// The formula of getCurrentTimestamp: fileTime in 100 ns units since
// 1601-01-01 UTC, biasMinutes such that UTC = local standard time + bias.
long long timestampFromFileTime(long long fileTime, int biasMinutes);
// Bias in minutes of the local time zone's standard time at the given Unix time.
int standardTimeBiasMinutes(long long unixSeconds);
// The locale code from a POSIX locale name such as "de_DE.UTF-8".
void localeCodeFromName(char const *localeName, char *code);
