// Checked calls into dxr_kq60w and dxr_common.

#include "UnitKeloDxr.h"

#include "dxr_common.h"
#include "dxr_kq60w.h"

#include <stdexcept>
#include <vector>

namespace {

// The library writes at most this much into one text buffer.
constexpr size_t TextBufferSize = 65535;

// One text buffer per out text; the last byte stays NUL whatever the library
// wrote, so reading it back never runs past the buffer.
class TextBuffers {
public:
    // The buffers start zero-filled, so one the library never writes to reads back as an empty
    // text.
    explicit TextBuffers(int Count) : Buffers(static_cast<size_t>(Count), std::vector<char>(TextBufferSize, 0)) {}
    char *operator[](int i) { return Buffers[static_cast<size_t>(i)].data(); }
    // Copies up to the first NUL, so a text has at most 65534 characters.
    std::string Text(int i)
    {
        auto &B = Buffers[static_cast<size_t>(i)];
        B.back() = 0;
        return std::string(B.data());
    }

private:
    std::vector<std::vector<char>> Buffers;
};

void CheckCycleNumber(int32_t CycleNumber)
{
    // Only negative numbers raise; 0 passes here and becomes a plain false in the callers.
    if (CycleNumber < 0)
        throw std::out_of_range("Range check error: cycle number " + std::to_string(CycleNumber));
}

} // namespace

bool CloseSignalFileBuilderHandle(void *&Handle)
{
    if (!Handle)
        return true;
    // After a failed close Handle keeps its value, so the caller can try again.
    if (!closeSignalFileBuilder(Handle))
        return false;
    Handle = nullptr;
    return true;
}

bool OpenSignalFileBuilderHandle(const char *FileName, const char *SoftwareName, const char *SoftwareVersion,
                                 const char *UserFullName, const char *Place, void *&Handle)
{
    // The old builder has to be closed before the assignment below overwrites what may be the only
    // pointer to it.
    if (Handle && !CloseSignalFileBuilderHandle(Handle))
        return false;
    Handle = openSignalFileBuilder(FileName, SoftwareName, SoftwareVersion, UserFullName, Place);
    return Handle != nullptr;
}

bool WriteElementCycleValuesChecked(void *Handle, int32_t CycleNumber, const void *Values, int64_t TimeStamp)
{
    // This check comes before the handle test, so a negative cycle number raises even when Handle
    // is null.
    CheckCycleNumber(CycleNumber);
    if (!Handle || CycleNumber == 0 || TimeStamp < 0)
        return false;
    // The library takes the time stamp before the values, the reverse of this function's parameter
    // order.
    return writeElementCycleValues(Handle, CycleNumber, TimeStamp, Values) != 0;
}

bool WriteDoorStatusChangeChecked(void *Handle, int32_t CycleNumber, uint8_t LeftState, int64_t TimeStamp,
                                  uint8_t RightState)
{
    CheckCycleNumber(CycleNumber);
    if (!Handle || CycleNumber == 0 || TimeStamp < 0)
        return false;
    // The library wants both door states behind the time stamp, while this function has the stamp
    // between them. All are integers, so a swapped pair would compile without an error.
    return writeDoorStatusChange(Handle, CycleNumber, TimeStamp, LeftState, RightState) != 0;
}

bool WriteTemperatureValueChecked(void *Handle, uint8_t Sensor, int32_t CycleNumber, int64_t TimeStamp,
                                  uint8_t Temperature)
{
    CheckCycleNumber(CycleNumber);
    if (!Handle || Sensor == 0 || CycleNumber == 0 || TimeStamp < 0)
        return false;
    // The byte is passed on as a signed number so that values below zero survive: 0xF6 (246) goes
    // out as -10.
    return writeTemperatureValue(Handle, Sensor, CycleNumber, TimeStamp, static_cast<signed char>(Temperature)) != 0;
}

TDateTime UnixTimeToDateTime(int64_t Milliseconds)
{
    // Whole seconds, rounded up. Kept in 64 bits: a 32-bit count of seconds
    // would wrap for dates after January 2038.
    int64_t Seconds = Milliseconds / 1000;
    // 1500 ms gives 1 second with remainder 500 and so becomes 2. For a negative value the
    // division already cuts towards zero, which is upwards: -1500 gives -1.
    if (Milliseconds % 1000 > 0)
        ++Seconds;
    // 25569 is the day number of 1970-01-01 counted from 1899-12-30, and a day has 86400 seconds;
    // 43200 seconds give 25569.5, noon of that first day.
    return static_cast<double>(Seconds) / 86400.0 + 25569.0;
}

bool DecodeSoftwareInfo(void *Handle, std::string &Name, std::string &Version)
{
    TextBuffers B(2);
    bool const Ok = Decoder_decodeSoftwareInfo(Handle, B[0], B[1]) != 0;
    // The buffers are read only on success, so text written before a failure does not reach the
    // caller. The other decoders below work the same way.
    Name = Ok ? B.Text(0) : std::string();
    Version = Ok ? B.Text(1) : std::string();
    return Ok;
}

bool DecodeCopyright(void *Handle, std::string &Text)
{
    TextBuffers B(1);
    bool const Ok = Decoder_decodeCopyright(Handle, B[0]) != 0;
    Text = Ok ? B.Text(0) : std::string();
    return Ok;
}

bool DecodeContentInfo(void *Handle, std::string &Text)
{
    TextBuffers B(1);
    bool const Ok = Decoder_decodeContentInfo(Handle, B[0]) != 0;
    Text = Ok ? B.Text(0) : std::string();
    return Ok;
}

bool DecodeUserInfo(void *Handle, std::string &LoginName, std::string &FullName)
{
    TextBuffers B(2);
    bool const Ok = Decoder_decodeUserInfo(Handle, B[0], B[1]) != 0;
    LoginName = Ok ? B.Text(0) : std::string();
    FullName = Ok ? B.Text(1) : std::string();
    return Ok;
}

bool DecodeSystemInfo(void *Handle, std::string &WindowsName, std::string &WindowsVersion,
                      std::string &ComputerName, std::string &LocaleCode)
{
    TextBuffers B(3);
    // The library writes exactly four locale bytes and no terminator.
    char Locale[5] = {0, 0, 0, 0, 0};
    // The locale bytes are the third text argument, ahead of the computer name, which is why B[2]
    // stands last.
    bool const Ok = Decoder_decodeSystemInfo(Handle, B[0], B[1], Locale, B[2]) != 0;
    Locale[4] = 0;
    WindowsName = Ok ? B.Text(0) : std::string();
    WindowsVersion = Ok ? B.Text(1) : std::string();
    ComputerName = Ok ? B.Text(2) : std::string();
    LocaleCode = Ok ? std::string(Locale) : std::string();
    return Ok;
}

bool DecodeTimeAndPlaceInfo(void *Handle, TDateTime &DateTime, std::string &Place)
{
    TextBuffers B(1);
    long long Stamp = 0;
    bool const Ok = Decoder_decodeTimeAndPlaceInfo(Handle, &Stamp, B[0]) != 0;
    // Without this test a failed call would turn the initial stamp 0 into 1970-01-01 and overwrite
    // the caller's value.
    if (Ok)
        DateTime = UnixTimeToDateTime(Stamp);
    Place = Ok ? B.Text(0) : std::string();
    return Ok;
}
