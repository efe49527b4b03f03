/*
 * Talks over the serial line to a monitor program in the analyzer's processor and uses it to read
 * and write memory and to call routines there. The bootstrap zero, the primary loader and the
 * monitor go out raw, in that order. After that an exchange opens with a command byte that must be
 * acknowledged and is confirmed by a done byte. Try repeats a failed exchange after bringing both
 * sides back into step, and block transfers are also compared by an XOR checksum. The flash driver
 * is itself written as a memory block and must be loaded before ReadFlashId can call it. All
 * exchanges share one port and its receive buffer, so they must not overlap.
 */
#include "UnitNorvMiniMon.h"

#include "UnitKeloQ60Cl.h"
#include "UnitKeloQ60Naming.h"
#include "UnitNorvHexFiles.h"
#include "UnitNorvSystem.h"

#include <QCoreApplication>

const uint8_t MiniMonPrimaryLoader[32] = {0xE6, 0x58, 0x01, 0x00, 0x9A, 0xB6, 0xFE, 0x70, 0xE6, 0xF0, 0x60,
                                          0xFA, 0x7E, 0xB7, 0x9A, 0xB7, 0xFE, 0x70, 0xA4, 0x00, 0xB2, 0xFE,
                                          0x86, 0xF0, 0xFF, 0xFB, 0x3D, 0xF8, 0xEA, 0x00, 0x60, 0xFA};

// Read at the moment of use, except ReadTimeoutMs: Configure copies that into the port's timeouts,
// so a later change needs another Configure.
TMiniMonTimings MiniMonTimings;

namespace {

// The waits count on the suite's clock (UnitNorvSystem.h), which a test may run itself.
void Pause(int Ms)
{
    if (Ms > 0)
        SleepWithoutMessages(static_cast<uint32_t>(Ms));
}

bool Within(uint32_t StartTick, int Ms)
{
    // The comparison is signed, so a negative Ms gives an expired window at once instead of a huge
    // unsigned one.
    return static_cast<int64_t>(ElapsedMs(StartTick)) < Ms;
}

// The checksum of block transfers: bytes 0x12 and 0x34 give 0x26, and empty data gives 0. The
// order of the bytes does not influence it, so swapped bytes go unnoticed.
uint8_t XorOf(const std::string &Data)
{
    uint8_t x = 0;
    for (char c : Data)
        x ^= static_cast<uint8_t>(c);
    return x;
}

// The 59-character name of a firmware-name block without its trailing zero bytes.
std::string NameOfBlock(const TKeloQ60Mem &Mem, uint32_t Address)
{
    std::string name(FirmwareNameSize, '\0');
    bool ok = false;
    Mem.ReadBytesChecked(Address, FirmwareNameSize, name.data(), ok);
    if (!ok)
        return {};
    // Only zeros at the end are cut; a zero byte inside the name stays in the string.
    while (!name.empty() && name.back() == '\0')
        name.pop_back();
    return name;
}

} // namespace

TNorvComPortMiniMon::TNorvComPortMiniMon(void * /*Owner*/)
{
    // The boot adapter takes its supply from the lines: on while the port is open.
    OnAfterOpen = [this](TCustomComPort *) {
        SetRTSLogged(true);
        SetDTRLogged(true);
    };
    // Runs while the port is still open, since the lines can no longer be switched afterwards.
    // They drop in the reverse order of switching on.
    OnBeforeClose = [this](TCustomComPort *) {
        SetDTRLogged(false);
        SetRTSLogged(false);
    };
}

void TNorvComPortMiniMon::Configure(const std::string &PortName, int BaudRate)
{
    SetPort(PortName);
    TComLineSettings s;
    s.DataBits = dbEight;
    s.Parity = prNone;
    s.StopBits = sbOneStopBit;
    s.Baud = BaudRate;
    // Starts from the port's present timeouts, so those not set below keep their values. With
    // interval and multiplier at 0, a read waits for the constant alone, whatever its length.
    TComTimeouts t = Timeouts();
    t.ReadInterval = 0;
    t.ReadTotalMultiplier = 0;
    t.ReadTotalConstant = static_cast<uint32_t>(MiniMonTimings.ReadTimeoutMs);
    Setup(s, t);
}

void TNorvComPortMiniMon::AbortAndClear()
{
    AbortAllAsync();
    ClearBuffers(true, true);
}

// Low byte first, 24 bits: 0x01FF12 goes out as 12 FF 01. Bits above the 24th are dropped without
// notice.
std::string TNorvComPortMiniMon::Address3(uint32_t Address)
{
    std::string s;
    s += static_cast<char>(Address & 0xFF);
    s += static_cast<char>((Address >> 8) & 0xFF);
    s += static_cast<char>((Address >> 16) & 0xFF);
    return s;
}

std::string TNorvComPortMiniMon::Word2(uint32_t Value)
{
    std::string s;
    s += static_cast<char>(Value & 0xFF);
    s += static_cast<char>((Value >> 8) & 0xFF);
    return s;
}

// True only when the full count arrived. After a short read Data holds what came, so callers must
// not use it then; a count of 0 or less succeeds without touching the line.
bool TNorvComPortMiniMon::ReadExactly(int Count, std::string &Data)
{
    Data.clear();
    if (Count <= 0)
        return true;
    return ReadStrLogged(Data, Count) == Count;
}

bool TNorvComPortMiniMon::ReadAnswerByte(uint8_t &Byte)
{
    std::string b;
    if (!ReadExactly(1, b))
        return false;
    Byte = static_cast<uint8_t>(b[0]);
    return true;
}

bool TNorvComPortMiniMon::SendBootstrapZero()
{
    return SendString(std::string(1, static_cast<char>(MiniMonBootstrapZero)));
}

// Sent without a command byte, and no answer is read here: the monitor's acknowledge protocol does
// not exist yet at this stage.
bool TNorvComPortMiniMon::SendPrimaryLoader()
{
    return SendString(std::string(reinterpret_cast<const char *>(MiniMonPrimaryLoader), sizeof MiniMonPrimaryLoader));
}

bool TNorvComPortMiniMon::ReadDeviceFile(const char *Name, std::string &Data) const
{
    const std::string folder = DeviceFileFolder.empty() ? ExeFolder : IncludeTrailingPathDelimiter(DeviceFileFolder);
    uint16_t lines = 0;
    int io = 0, code = 0;
    // A file that decodes to no bytes counts as a failure like an unreadable one, so neither an
    // empty monitor nor an empty driver is ever sent.
    if (!ReadHexFileData(folder + Name, lines, Data, io, code) || Data.empty()) {
        Data.clear();
        return false;
    }
    return true;
}

bool TNorvComPortMiniMon::SendMonitor()
{
    std::string data;
    if (!ReadDeviceFile(MonitorFileName, data))
        return false;
    return SendString(data);
}

// Clears both buffers first, so that a late byte of an earlier exchange is not taken for the
// acknowledge. Whatever answer the previous command still owes must therefore be read before the
// next SendCommand, or it is lost.
bool TNorvComPortMiniMon::SendCommand(uint8_t Byte)
{
    AbortAndClear();
    if (!SendString(std::string(1, static_cast<char>(Byte))))
        return false;
    uint8_t b = 0;
    return ReadAnswerByte(b) && b == MiniMonAck;
}

// Byte is 0 when nothing came and otherwise the byte received, also when it is not the done byte;
// WriteBlock passes it on as its Code.
bool TNorvComPortMiniMon::ReadDoneByte(uint8_t &Byte)
{
    Byte = 0;
    if (!ReadAnswerByte(Byte))
        return false;
    return Byte == MiniMonDone;
}

bool TNorvComPortMiniMon::ExpectDone()
{
    uint8_t b = 0;
    return ReadDoneByte(b);
}

// The burst goes out without waiting for answers; then single sync commands are tried until one
// gets both its acknowledge and its done byte. The window is checked only between attempts, so the
// last one may run past it by its read timeouts.
bool TNorvComPortMiniMon::Resynchronize()
{
    AbortAndClear();
    if (!SendString(std::string(69, static_cast<char>(MiniMonCmdSync))))
        return false;
    const uint32_t start = CurrentTick();
    bool synced = false;
    while (!synced && Within(start, MiniMonTimings.ResyncWindowMs)) {
        Pause(MiniMonTimings.ResyncStepMs);
        if (InputCount() > 0)
            AbortAndClear();
        synced = SendCommand(MiniMonCmdSync) && ExpectDone();
    }
    if (!synced)
        return false;
    // Answers to the burst that were still on their way.
    const uint32_t drainStart = CurrentTick();
    // Ends as soon as a pause passes with no input. When the window runs out first the result is
    // still true, because the sync itself has succeeded.
    while (Within(drainStart, MiniMonTimings.DrainWindowMs)) {
        Pause(MiniMonTimings.ResyncStepMs);
        if (InputCount() == 0)
            break;
        AbortAndClear();
    }
    return true;
}

// The first attempt runs directly, each further one after a pause and a resynchronization. The
// result of Resynchronize is not needed, as the next attempt shows whether the line works. Once is
// repeated from its command byte on, also when only the answer was lost, so whatever it does must
// bear being done twice.
bool TNorvComPortMiniMon::Try(const std::function<bool()> &Once)
{
    for (int i = 1; i <= MiniMonTries; ++i) {
        if (i > 1) {
            Pause(MiniMonTimings.RetryWaitMs);
            Resynchronize();
        }
        if (Once())
            return true;
    }
    return false;
}

bool TNorvComPortMiniMon::ReadBlockOnce(uint32_t Address, uint32_t Count, std::string &Data)
{
    Data.clear();
    if (!SendCommand(MiniMonCmdReadBlock) || !SendString(Address3(Address) + Word2(Count)))
        return false;
    std::string got;
    if (!ReadExactly(static_cast<int>(Count), got) || !ExpectDone())
        return false;
    std::string sum;
    // The monitor is asked for its checksum right after the transfer, with no other command
    // between, so that it refers to this block.
    if (!SendCommand(MiniMonCmdChecksum) || !ReadExactly(1, sum) || !ExpectDone())
        return false;
    if (static_cast<uint8_t>(sum[0]) != XorOf(got))
        return false;
    // Data is filled only after the checksum agreed; a failed attempt leaves it empty.
    Data = got;
    return true;
}

bool TNorvComPortMiniMon::ReadBlock(uint32_t Address, uint32_t Count, std::string &Data)
{
    Data.clear();
    if (Count < 1 || Count > MiniMonRangeBlock)
        return false;
    return Try([&] { return ReadBlockOnce(Address, Count, Data); });
}

// End is inclusive: 0x0000 to 0x3FFF are 16384 bytes, and Start equal to End reads one. Data and
// Total are added to, not reset, so the caller clears them before a fresh read. After a failure
// they keep the blocks read so far.
bool TNorvComPortMiniMon::ReadRange(uint32_t Start, uint32_t End, const TMiniMonProgressEvent &Progress,
                                    intptr_t UserValue, uint32_t &Total, std::string &Data)
{
    if (End < Start)
        return false;
    // Counts in 64 bits because with End at 0xFFFFFFFF a 32-bit address would wrap to 0 and the
    // loop would never end.
    for (uint64_t a = Start; a <= End;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(MiniMonRangeBlock, uint64_t(End) - a + 1));
        std::string block;
        if (!ReadBlock(static_cast<uint32_t>(a), n, block))
            return false;
        Data += block;
        Total += n;
        if (Progress)
            Progress(Total, UserValue);
        a += n;
    }
    return true;
}

bool TNorvComPortMiniMon::WriteBlockOnce(uint32_t Address, uint32_t Count, int &Code, const std::string &Data)
{
    if (!SendCommand(MiniMonCmdWriteBlock) || !SendString(Address3(Address) + Word2(Count) + Data.substr(0, Count)))
        return false;
    uint8_t done = 0;
    if (!ReadDoneByte(done)) {
        // Code tells only what came in place of the done byte, 0 for silence. A missing
        // acknowledge or a wrong checksum leaves it unchanged, so success is judged by the return
        // value.
        Code = done;
        return false;
    }
    std::string sum;
    if (!SendCommand(MiniMonCmdChecksum) || !ReadExactly(1, sum) || !ExpectDone())
        return false;
    return static_cast<uint8_t>(sum[0]) == XorOf(Data.substr(0, Count));
}

bool TNorvComPortMiniMon::WriteBlock(uint32_t Address, uint32_t Count, int &Code, const std::string &Data)
{
    Code = 0;
    // The count travels as a 16-bit word, hence the limit of 0xFFFF.
    if (Count < 1 || Count > 0xFFFF || Data.size() < Count)
        return false;
    return Try([&] { return WriteBlockOnce(Address, Count, Code, Data); });
}

bool TNorvComPortMiniMon::ReadWord(uint32_t Address, uint16_t &Value)
{
    std::string b;
    if (!ReadBlock(Address, 2, b))
        return false;
    // Low byte first, as Word2 sends it: the bytes BF 04 give 191 + 256 * 4 = 0x04BF.
    Value = static_cast<uint16_t>(static_cast<uint8_t>(b[0]) + 256 * static_cast<uint8_t>(b[1]));
    return true;
}

bool TNorvComPortMiniMon::WriteWord(uint32_t Address, uint16_t Value)
{
    return Try([&] {
        return SendCommand(MiniMonCmdWriteWord) && SendString(Address3(Address) + Word2(Value)) && ExpectDone();
    });
}

bool TNorvComPortMiniMon::QueryState()
{
    return Try([&] {
        uint8_t state = 0;
        // Here the state byte follows the done byte, whereas a block read delivers its data before
        // it. Only state 3 is accepted.
        return SendCommand(MiniMonCmdState) && SendString(Address3(MiniMonStateAddress)) && ExpectDone() &&
               ReadAnswerByte(state) && state == 3;
    });
}

bool TNorvComPortMiniMon::EndInitialization()
{
    return Try([&] { return SendCommand(MiniMonCmdEndInit) && ExpectDone(); });
}

bool TNorvComPortMiniMon::ResetToNormalMode()
{
    return Try([&] { return SendCommand(MiniMonCmdReset) && ExpectDone(); });
}

bool TNorvComPortMiniMon::CallOnce(uint32_t Address, const TMiniMonRegisters &In, TMiniMonRegisters &Out,
                                   int TimeoutMs)
{
    // The parameters are 19 bytes: three of address and the eight register words. The answer is
    // the same eight words as the routine left them, then the done byte.
    std::string params = Address3(Address);
    for (uint16_t w : In.W)
        params += Word2(w);
    if (!SendCommand(MiniMonCmdCall) || !SendString(params))
        return false;
    // The routine may run long (an erase): wait in short slices, keeping the window alive.
    const TComTimeouts saved = Timeouts();
    TComTimeouts slice = saved;
    slice.ReadTotalConstant = 100;
    SetTimeouts(slice);
    std::string got;
    const uint32_t start = CurrentTick();
    try {
        while (got.size() < 16 && Within(start, TimeoutMs)) {
            std::string part;
            ReadStrLogged(part, static_cast<int>(16 - got.size()));
            got += part;
            // Window events are handled in the middle of an exchange, so a handler that runs here
            // must not use this port.
            QCoreApplication::processEvents();
        }
    } catch (...) {
        SetTimeouts(saved);
        throw;
    }
    // Restored before the done byte is read, so that it gets the ordinary timeout and not the
    // short slice. The handler above does the same when a read throws.
    SetTimeouts(saved);
    if (got.size() < 16 || !ExpectDone())
        return false;
    for (int i = 0; i < 8; ++i)
        Out.W[i] = static_cast<uint16_t>(static_cast<uint8_t>(got[2 * i]) | static_cast<uint8_t>(got[2 * i + 1]) << 8);
    return true;
}

bool TNorvComPortMiniMon::CallRoutine(uint32_t Address, const TMiniMonRegisters &In, TMiniMonRegisters &Out)
{
    return CallRoutineTimeout(Address, In, Out, MiniMonTimings.CallTimeoutMs);
}

bool TNorvComPortMiniMon::CallRoutineTimeout(uint32_t Address, const TMiniMonRegisters &In, TMiniMonRegisters &Out,
                                             int TimeoutMs)
{
    // After a failure all registers read 0, and a 0 in W[7] is what ReadFlashId takes for success.
    // Callers must therefore check the return value before the registers.
    Out = TMiniMonRegisters{};
    return Try([&] { return CallOnce(Address, In, Out, TimeoutMs); });
}

bool TNorvComPortMiniMon::SetupBusRegisters(uint16_t &OldSyscon, uint16_t &OldBuscon0)
{
    // Both start with the failure mark, so the caller can tell a register that was not read from a
    // real value. They are read before the first write, which would otherwise destroy the old
    // contents.
    OldSyscon = MiniMonRegisterReadFailed;
    OldBuscon0 = MiniMonRegisterReadFailed;
    uint16_t v = 0;
    if (!ReadWord(0xFF12, v))
        return false;
    OldSyscon = v;
    if (!ReadWord(0xFF0C, v))
        return false;
    OldBuscon0 = v;
    // The chain stops at the first step that fails, and registers written until then keep their
    // new values. EndInitialization comes last, once all registers are set.
    return WriteWord(0xFF12, 0x0104) && QueryState() && WriteWord(0xFF0C, 0x04BF) && WriteWord(0xFE18, 0x0805) &&
           WriteWord(0xFF14, 0x04BF) && WriteWord(0xFE1A, 0x0C05) && WriteWord(0xFF16, 0x041D) &&
           EndInitialization();
}

bool TNorvComPortMiniMon::LoadFlashDriver()
{
    std::string data;
    if (!ReadDeviceFile(DriverFileName, data) || data.size() > 0xFFFF)
        return false;
    int code = 0;
    // The driver is called at the address it is loaded to, so its first byte must be its entry
    // point.
    return WriteBlock(MiniMonDriverAddress, static_cast<uint32_t>(data.size()), code, data);
}

bool TNorvComPortMiniMon::ReadFlashId(uint16_t Bank, uint16_t &Word3, uint32_t &ChipId)
{
    TMiniMonRegisters in, out;
    in.W[0] = 6;
    in.W[6] = Bank;
    Word3 = 0;
    ChipId = 0;
    if (!CallRoutine(MiniMonDriverAddress, in, out))
        return false;
    // The low byte of W[1] goes above the 16 bits of W[2]: 0x0001 and 0x2251 give 0x012251. ChipId
    // and Word3 are filled even when the driver reports an error in W[7].
    ChipId = static_cast<uint32_t>(out.W[1] & 0xFF) * 65536 + out.W[2];
    Word3 = out.W[3];
    return out.W[7] == 0;
}

// True means only that the sector was read; whether its content is good is told by the three
// flags, each judged independently.
bool TNorvComPortMiniMon::ReadSector0Info(uint32_t ChipId, bool &CrcOk, TKeloQ60KernelInfo &KernelInfo,
                                          bool &KernelOk, bool &SignatureOk)
{
    CrcOk = KernelOk = SignatureOk = false;
    KernelInfo = TKeloQ60KernelInfo{};
    std::string data;
    uint32_t total = 0;
    if (!ReadRange(0x0000, 0x3FFF, nullptr, 0, total, data))
        return false;
    TKeloQ60Mem mem;
    int err = 0;
    if (!mem.AddBuffer(0, static_cast<uint32_t>(data.size()), err, data.data(), SegTagFirmware))
        return false;
    // The last four bytes of the 16 KB sector hold the CRC of everything before them, so they are
    // left out of the sum.
    CrcOk = mem.CalcCrc32(0x0000, 0x3FFB) == mem.ReadDWord(0x3FFC);
    SignatureOk = mem.HasValidSectorSignature(0);
    KernelOk = mem.ReadKernelInfo(KernelInfo);
    if (KernelOk) {
        // The chip details come from the ChipId passed in, not from the kernel data, and the type
        // name is cut to 14 characters.
        SplitFlashChipId(ChipId, KernelInfo.FlashManufacturer, KernelInfo.FlashDevice);
        KernelInfo.FlashTypeName = FlashChipName(ChipId).substr(0, 14);
    }
    return true;
}

bool TNorvComPortMiniMon::ReadFirmwareNames(bool &AdaptedCrcOk, bool &InherentCrcOk, std::string &AdaptedName,
                                            std::string &InherentName)
{
    AdaptedCrcOk = InherentCrcOk = false;
    AdaptedName.clear();
    InherentName.clear();
    std::string adapted, inherent;
    if (!ReadBlock(AdaptedNameAddress, FirmwareNameBlockSize, adapted) ||
        !ReadBlock(InherentNameAddress, FirmwareNameBlockSize, inherent))
        return false;
    TKeloQ60Mem mem;
    int err = 0;
    if (!mem.AddBuffer(AdaptedNameAddress, FirmwareNameBlockSize, err, adapted.data(), SegTagFirmware) ||
        !mem.AddBuffer(InherentNameAddress, FirmwareNameBlockSize, err, inherent.data(), SegTagFirmware))
        return false;
    AdaptedCrcOk = mem.CalcCrc32(AdaptedNameAddress, AdaptedNameAddress + FirmwareNameCrcOffset - 1) ==
                   mem.ReadDWord(AdaptedNameAddress + FirmwareNameCrcOffset);
    InherentCrcOk = mem.CalcCrc32(InherentNameAddress, InherentNameAddress + FirmwareNameCrcOffset - 1) ==
                    mem.ReadDWord(InherentNameAddress + FirmwareNameCrcOffset);
    // The names are delivered even when their CRC is wrong, so a caller has to look at the flags
    // before relying on them.
    AdaptedName = NameOfBlock(mem, AdaptedNameAddress);
    InherentName = NameOfBlock(mem, InherentNameAddress);
    return true;
}
