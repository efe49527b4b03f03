#pragma once
// The CAN adapter of the CAN tools: one adapter per process, reached through the
// adapter vendor's layer-2 library loaded at run time. The library, its entry points,
// the board state, the receive event and the abort flag are unit-wide; TCanPort
// objects are thin handles on them.

#include <cstdint>
#include <stdexcept>
#include <string>

class ECanPortException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One frame as the adapter's read function fills it; also the form of a frame to be
// sent and the data of a CAN message built for sending (52 bytes, little-endian).
struct TCanFrameRecord {
    uint32_t Identifier = 0;   // 29 bits extended, 11 bits standard
    int32_t DataLength = 0;    // 0..8
    uint32_t Reserved8 = 0;    // filled by the adapter, not used
    uint32_t AdapterWordA = 0; // copied into a received message, not interpreted
    uint8_t Data[8] = {};
    uint8_t Reserved24[16] = {};
    int32_t FrameKind = 0;     // TCanFrameKind
    uint32_t Reserved44 = 0;
    uint32_t TimeStamp = 0;    // microseconds
};
static_assert(sizeof(TCanFrameRecord) == 52, "the adapter's read record is 52 bytes");

enum TCanFrameKind : int32_t {
    CanFrameExtended = 0,
    CanFrameStandard = 1,
    CanFrameError = 2,
    CanFrameOther = 99
};

struct TCanBitTiming {
    int32_t BitRate;      // bit/s (15625 for the slowest)
    const char *Text;     // "1000000" ... "15625"
    int32_t Prescaler, SJW, TSEG1, TSEG2, Sampling;
};
constexpr int CanBitTimingCount = 5;
// Index 0..4 = 1000, 500, 250, 125 and 15.625 kbit/s; nullptr outside.
const TCanBitTiming *CanBitTiming(int Index);
// The index of one of the five bit-rate texts; -1 for any other text.
int CanBitRateIndex(const std::string &Text);

// A negative adapter result raises ECanPortException with its text; 0 and positive pass.
void CheckCanResult(int32_t Result);
// The text CheckCanResult raises for a negative result.
std::string CanResultText(int32_t Result);
// Raises "CAN API not available" unless the adapter is available.
void CheckCanApiAvailable();

// Where the adapter library is looked for; empty = the program's own folder (tests
// point it at the build's library folder). The name is CanDllName.
extern std::string CanPortLibraryFolder;

class TCanPort {
public:
    // Raises "CAN API not available" when the adapter is not available.
    TCanPort();

    // Loads the library named by CanDllName, binds its entry points and opens the board
    // with the bit timing of Index, once more when the first opening fails. A missing
    // entry point raises "Cannot locate API function '<decorated name>' in CAN DLL".
    static bool Initialize(int Index);
    static bool OpenBoard(int Index, uint32_t AcceptanceCode, uint32_t AcceptanceMask);
    static bool IsAvailable();
    static int BitRateIndex();
    // At the end of the program: aborts a waiting read and closes the board.
    static void Finalize();
    // Ends a waiting read within one wait slice.
    static void AbortRead();

    // More than 8 bytes raise before the library is called; a negative result raises.
    void Send(uint32_t Identifier, bool Extended, int32_t Length, const uint8_t *Data);
    // 52 when a frame was read, 0 when the read was aborted. A negative adapter result
    // raises through CheckCanResult.
    int32_t Read(TCanFrameRecord &Record);

    bool ReportErrorFrames = false;

    // The longest wait on the receive event before the adapter is asked again.
    static constexpr int ReceiveWaitMs = 50;
};
