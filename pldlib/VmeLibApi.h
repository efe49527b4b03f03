#pragma once
// The PLD programming library as its callers see it: four entry points with the C
// calling convention, loaded at run time from a copy of the library file, and the five
// call-backs through which the library drives the PLD's programming port.
//
//   A (context, pin, level) -> byte     sets a port pin (pin in bits 0..6, level 0 or 1)
//   B (context) -> byte                 reads the port's input pin: the byte returned is the read
//   C (context) -> byte                 one clock pulse
//   D (context, count) -> byte          a pause of count units
//   E (context, position)               the library has reached this byte of the data
//
// doProgramming gives 0 on success, else an error code in -128..127 whose text
// getErrorMessage writes (zero-terminated, at most 256 characters) into a 257-byte buffer.

#include <cstdint>

extern "C" {
typedef uint8_t (*TVmeCallbackA)(void *Context, uint8_t Pin, uint8_t Level);
typedef uint8_t (*TVmeCallbackB)(void *Context);
typedef uint8_t (*TVmeCallbackC)(void *Context);
typedef uint8_t (*TVmeCallbackD)(void *Context, uint16_t Count);
typedef void (*TVmeCallbackE)(void *Context, const uint8_t *Position);

typedef int (*TVmePrepareProgramming)(const uint8_t *Data, uint16_t Length);
typedef void (*TVmeSetCallbacks)(void *Context, TVmeCallbackA A, TVmeCallbackB B, TVmeCallbackC C, TVmeCallbackD D,
                                 TVmeCallbackE E);
typedef int (*TVmeDoProgramming)(void);
typedef void (*TVmeGetErrorMessage)(int8_t Code, char *Buffer);
}

// Size of the buffer getErrorMessage writes into.
constexpr int VmeErrorBufferSize = 257;

// Error codes of this library.
constexpr int VmeErrNoData = -1;         // prepareProgramming was not given any data
constexpr int VmeErrNoScript = -2;       // the data does not begin with the script header
constexpr int VmeErrSyntax = -3;         // a line that is no record
constexpr int VmeErrVerify = -4;         // a read-back differed from the expected value
constexpr int VmeErrNoCallbacks = -5;    // setCallbacks was not called
