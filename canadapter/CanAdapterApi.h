#pragma once
/* The layer-2 CAN adapter library as the programs load it (libcanusb.so,
   libcanacpci.so): C entry points under their undecorated names, each
   returning a signed 32-bit status, 0 = success. Everything the programs
   rely on is stated here; the library needs nothing beyond this header. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The receive event. A Windows event handle cannot cross into a Linux shared
   object, so the program hands over this pair instead: the library calls
   Signal(Context) whenever something can be read. The pair is copied; Context
   must stay valid until the board is closed or another event is set. Signal
   is called from the library's own thread and must not call back into it. */
typedef struct CanAdapterEvent {
    void (*Signal)(void *Context);
    void *Context;
} CanAdapterEvent;

/* The read record of CANPC_read_ac (52 bytes, little-endian). */
enum {
    CanReadRecordSize = 52,
    CanRecIdentifier = 0,   /* u32 */
    CanRecDataLength = 4,   /* i32, 0..8 */
    CanRecExtended = 8,     /* i32, 1 for a 29-bit identifier */
    CanRecLostCount = 12,   /* i32, frames the library dropped before this one */
    CanRecData = 16,        /* 8 bytes */
    CanRecKindByCaller = 40,/* left for the caller */
    CanRecTimeStamp = 48    /* u32, microseconds */
};

/* Kinds returned by CANPC_read_ac. */
enum {
    CanKindNothing = 0,
    CanKindStandardFrame = 1,
    CanKindExtendedFrame = 9,
    CanKindErrorFrame = 15
};

/* The parameter block of INIPC_initialize_board: callers pass a zeroed block of
   this size whose first 16-bit word is 0xFFFF. The library never writes past it. */
enum { CanBoardParameterBlockSize = 64 };

/* Statuses besides 0. */
enum {
    CanStatusError = -1,        /* not open, not started or the bus is gone */
    CanStatusQueueFull = -2,    /* try the send again */
    CanStatusBadArgument = -3
};

int32_t INIPC_initialize_board(void *ParameterBlock);
int32_t INIPC_close_board(void);
int32_t CANPC_reset_board(void);
int32_t CANPC_reset_chip(void);
int32_t CANPC_initialize_chip(int32_t Prescaler, int32_t JumpWidth, int32_t Segment1, int32_t Segment2,
                              int32_t Sampling);
int32_t CANPC_initialize_chip2(int32_t Prescaler, int32_t JumpWidth, int32_t Segment1, int32_t Segment2,
                               int32_t Sampling);
int32_t CANPC_set_mode(int32_t SleepMode, int32_t SpeedMode);
int32_t CANPC_set_mode2(int32_t SleepMode, int32_t SpeedMode);
int32_t CANPC_set_output_control(int32_t Value);
int32_t CANPC_set_output_control2(int32_t Value);
int32_t CANPC_set_acceptance(uint32_t MaskStandard, uint32_t CodeStandard, uint32_t MaskExtended,
                             uint32_t CodeExtended);
int32_t CANPC_set_acceptance2(uint32_t MaskStandard, uint32_t CodeStandard, uint32_t MaskExtended,
                              uint32_t CodeExtended);
int32_t CANPC_set_interrupt_event(const CanAdapterEvent *Event);
int32_t CANPC_enable_fifo(void);
int32_t CANPC_enable_error_frame_detection(void);
int32_t CANPC_start_chip(void);
int32_t CANPC_reset_xmt_fifo(void);
int32_t CANPC_send_data(uint32_t Identifier, int32_t Extended, int32_t DataLength, const uint8_t *Data);
int32_t CANPC_read_ac(void *ReadRecord);
int32_t CANPC_get_version(int32_t *Major, int32_t *Minor, int32_t *Build, int32_t *Driver, int32_t *Firmware);
int32_t CANPC_get_bus_state(int32_t Channel);
int32_t CANPC_get_time(uint32_t *Time);

#ifdef __cplusplus
}

/* Bit rate of a chip setting on the adapter's 8 MHz clock. */
inline int32_t CanBitRateOfTiming(int32_t Prescaler, int32_t Segment1, int32_t Segment2)
{
    const int64_t q = int64_t(Prescaler) * (1 + int64_t(Segment1) + int64_t(Segment2));
    return q > 0 ? int32_t(8000000 / q) : 0;
}
#endif
