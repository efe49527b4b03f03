/*
 * Reads an Intel HEX file into one contiguous run of program data plus a 14-byte header, and sends
 * both to a sensor over CAN. LoadHexFile collects the records in a buffer; FirmwarePages cuts the
 * result into pages, once for the progress total and once for programming. DoUpdate runs the steps
 * in a fixed order: the node is given its NNB and CRIS, switched to boot mode and selected, and
 * only then gets the erase, flash, EEPROM and register commands, which carry that same CRIS. A
 * failing step throws, which ends the sequence, and DoUpdate reports the outcome.
 */
#include "UnituCUpdate.h"

#include "SysUtils.h"
#include "UnitNorvHexFiles.h"

#include <algorithm>
#include <bitset>

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be local to this source.
const char *const Sector1Refused =
    "HEX file contains data in sector 1 which is reserved for correction tables. This is invalid";

namespace {

// Covers addresses 0x0000..0xF7FF, so an address in the HEX file is also the index into the
// buffer.
constexpr uint32_t BufferSize = 0xF800;
constexpr int MaxDataRecord = 64;

[[noreturn]] void Fail(const std::string &Text) { throw EUpdateError(Text); }

std::string InvalidEnd(uint32_t End) { return "Invalid end address (0x" + IntToHex(End, 8) + ") in HEX file"; }

} // namespace

// Program data comes from records that end at or below 0xBFFF, the header from 0xF000..0xF00D.
// Other records from 0xF000 up to 0xF7FF are accepted, but their bytes do not reach the result.
THexFirmware LoadHexFile(const std::string &FileName, bool Sector1Allowed)
{
    // Gaps between records keep 0xFF, the value of erased flash, so the program data can be handed
    // on as one run without holes.
    std::vector<uint8_t> buffer(BufferSize, 0xFF);
    // One bit per header byte. The buffer alone cannot tell a missing byte from one that the file
    // sets to 0xFF.
    std::bitset<14> headerSeen;
    THexTextFile file;
    int io = 0;
    if (!file.Open(FileName, io))
        Fail("Cannot open HEX file " + FileName);
    THexRecordTypes types;
    for (int t = 0; t <= 5; ++t)
        types.set(static_cast<size_t>(t));
    uint32_t base = 0, lowest = 0xFFFF, highest = 0;
    bool anyData = false;
    THexFirmware out;
    int lineNo = 0;
    for (;;) {
        std::string line;
        if (!file.ReadLine(line, io))
            Fail("Cannot read HEX file " + FileName);
        ++lineNo;
        // Only an end record finishes the loop normally; an empty line is taken as the end of the
        // file and refused.
        if (line.empty())
            Fail("Unexpected EOF");
        uint8_t type = 0;
        int code = 0;
        THexRecordBuffer data{};
        uint16_t address = 0;
        if (!ParseHexRecord(line, types, type, code, data, address)) {
            if (code == HexErrChecksum)
                Fail("Checksum error");
            if (code == HexErrRecordType)
                Fail("Unexpected code");
            // No record mark, a length that does not fit its count, or a character that is
            // no hexadecimal digit: the line is no record.
            Fail("Invalid record in line " + std::to_string(lineNo) + " of HEX file");
        }
        // The first element is the byte count; the record's bytes follow from index 1.
        const int n = data[0];
        if (type == HexRecEnd)
            break;
        if (type == HexRecSegment || type == HexRecLinear) {
            if (n != 2)
                Fail("Invalid record in line " + std::to_string(lineNo) + " of HEX file");
            // The base holds for the data records that follow, until another such record replaces
            // it. A segment value of 0x0F00 gives 0xF000, a linear value of 0x0001 gives 0x10000,
            // which is already above the accepted range.
            base = (uint32_t(data[1]) << 8 | data[2]) * (type == HexRecSegment ? 16u : 65536u);
            continue;
        }
        // The remaining accepted types have no use here. An empty data record must be skipped too:
        // with n = 0 the inclusive end below would lie before the start, and at address 0 it would
        // wrap around to 0xFFFFFFFF.
        if (type != HexRecData || n == 0)
            continue;
        if (n > MaxDataRecord)
            Fail("Data record with more than 64 bytes in line " + std::to_string(lineNo) + " of HEX file");
        const uint32_t start = base + address;
        const uint32_t end = start + uint32_t(n) - 1;
        if (end > 0xF7FF)
            Fail(InvalidEnd(end));
        std::copy(data.begin() + 1, data.begin() + 1 + n, buffer.begin() + start);
        // Marks the header bytes this record supplies, clipped to the header's 14 addresses. A
        // record of 16 bytes at 0xF00C sets bits 12 and 13 only. The header may be spread over
        // several records in any order.
        for (uint32_t a = std::max<uint32_t>(start, FirmwareHeaderAddress); a <= end && a < FirmwareHeaderAddress + 14u; ++a)
            headerSeen.set(a - FirmwareHeaderAddress);
        if (end < FirmwareHeaderAddress) {
            if (end > 0xBFFF)
                Fail(InvalidEnd(end));
            lowest = std::min(lowest, start);
            highest = std::max(highest, end);
            anyData = true;
        }
        // Tests the record's addresses, not its values, so 0xFF bytes count as well. 16 bytes at
        // 0x1FF8 end at 0x2007 and therefore touch the block.
        const bool touches = (start >= FirmwareBlock1Start && start <= FirmwareBlock1End) ||
                             (end >= FirmwareBlock1Start && end <= FirmwareBlock1End) ||
                             (start < FirmwareBlock1Start && end > FirmwareBlock1End);
        if (touches) {
            out.TouchesBlock1 = true;
            if (!Sector1Allowed)
                Fail(Sector1Refused);
        }
    }
    // Must come before the range is cut out: without program data, lowest is still 0xFFFF and
    // highest 0, which is no valid range.
    if (!anyData)
        Fail("HEX file contains no program data below 0xF000");
    // Without a complete header the sensor would be given type and size 0xFF.
    if (!headerSeen.all())
        Fail("HEX file contains no complete configuration header at 0xF000..0xF00D");
    out.StartAddress = static_cast<uint16_t>(lowest);
    out.ProgramData.assign(buffer.begin() + lowest, buffer.begin() + highest + 1);
    std::copy(buffer.begin() + FirmwareHeaderAddress, buffer.begin() + FirmwareHeaderAddress + 14,
              out.ConfigHeader.begin());
    return out;
}

// Offsets count from the start of the data, and the last page may be shorter. 200 bytes at 0x0100
// give 0x0100..0x017F and 0x0180..0x01C7. A skipped page leaves a gap in the addresses, so callers
// must use each page's own Start and Offset.
std::vector<TFirmwarePage> FirmwarePages(const std::vector<uint8_t> &ProgramData, uint16_t StartAddress)
{
    std::vector<TFirmwarePage> pages;
    for (size_t at = 0; at < ProgramData.size(); at += 128) {
        const size_t size = std::min<size_t>(128, ProgramData.size() - at);
        if (std::all_of(ProgramData.begin() + static_cast<long>(at), ProgramData.begin() + static_cast<long>(at + size),
                        [](uint8_t b) { return b == 0xFF; }))
            continue;
        TFirmwarePage p;
        p.Offset = at;
        p.Size = size;
        p.Start = static_cast<uint16_t>(StartAddress + at);
        p.End = static_cast<uint16_t>(StartAddress + at + size - 1);
        pages.push_back(p);
    }
    return pages;
}

// ---------------------------------------------------------------- TuCUpdateThread

TuCUpdateThread::TuCUpdateThread(TCommunicationThread *CommThread, const std::array<uint8_t, 14> &ConfigHeader,
                                 TUpdateSensor Sensor, uint16_t StartAddress, std::vector<uint8_t> ProgramData,
                                 uint8_t NNB, uint8_t CRIS)
    : TUpdateThread(CommThread, Sensor), FHeader(ConfigHeader), FStartAddress(StartAddress),
      FProgramData(std::move(ProgramData)), FNNB(NNB), FCRIS(CRIS)
{
}

// Nothing is rolled back on a failure: an exception after BLJB was cleared leaves it cleared,
// since the steps that set it and start the application are skipped. The task text is emptied on
// both outcomes.
void TuCUpdateThread::DoUpdate()
{
    try {
        SetNodeNumberAndSegment();
        EnterBootMode();
        Pause(BootModePauseMs);
        SelectNode();
        size_t bytes = 0;
        // Sums only the pages that will be sent, so the bar can reach its maximum. The other 7000
        // units belong to the four erased blocks: 200 bytes in two pages give 7200.
        for (const TFirmwarePage &p : FirmwarePages(FProgramData, FStartAddress))
            bytes += p.Size;
        FProgress = 0;
        NotifyProgress(0);
        NotifyMax(static_cast<int>(bytes) + 7000);
        NotifyStatus(UpdateStatusRunning);
        WriteSBV(255);
        SetBLJB(false);
        // Block 1 is left out because it holds the correction tables. Block 0 has to come first,
        // as EraseBlock restarts the progress count there.
        for (int block : {0, 2, 3, 4})
            EraseBlock(block);
        ProgramFlashPages();
        WriteConfigHeader();
        // The commands after this one still carry FCRIS, not the 0 written here.
        WriteCRIS(0);
        WriteEB(255);
        for (int i = 1; i <= 3; ++i)
            WriteBTC(i, 255);
        WriteNNB(255);
        WriteSBV(255);
        SetBLJB(true);
        StartApplication();
        // The flag is set before the status goes out, so that a receiver of the status finds both
        // in agreement.
        SetSuccess();
        NotifyStatus(UpdateStatusSuccess);
    } catch (const std::exception &e) {
        NotifyStatus(UpdateStatusFailed);
        NotifyError(e.what());
    }
    NotifyTask("");
}

void TuCUpdateThread::SetNodeNumberAndSegment()
{
    NotifyTask("Setting NNB and CRIS...");
    const uint32_t a = FSensor.NodeAddress;
    auto reply = SendAndWait(new TCanSetNNBandCRISCommand(a, FNNB, FCRIS), 1000, false);
    if (!reply)
        Fail("No reply from sensor " + AddressText(a) + " to Set_NNB&CRIS command");
    if (!ReplyAs<TCanNNBandCRISReply>(reply))
        Fail("Unexpected reply from sensor " + AddressText(a) + " to Set_NNB&CRIS command");
}

void TuCUpdateThread::EnterBootMode()
{
    NotifyTask("Enabling boot mode...");
    auto reply = SendAndWait(new TCanGotoBootModeCommand(FSensor.NodeAddress), 2000, false);
    if (!reply)
        Fail("No reply to software update command");
    if (!ReplyAs<TCanGotoBootmodeReply>(reply))
        Fail("Unexpected reply to software update command");
}

// Silence, a reply that is too short and a node not yet in boot mode each use up one of three
// attempts; a reply of another type fails at once. With NNB 255 an attempt waits up to 30 s, so a
// silent node can take 90 s.
void TuCUpdateThread::SelectNode()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        NotifyTask("Selecting node...");
        // Drops late answers to an earlier attempt, which could otherwise be taken for the answer
        // to this one.
        ReplyQueue().Clear();
        auto reply = SendAndWait(new TShortCanSelectNodeCommand(FCRIS, FNNB), FNNB == 255 ? 30000 : 1000, false);
        if (!reply)
            continue;
        auto selected = ReplyAs<TShortCanSelectNodeReply>(reply);
        if (!selected)
            Fail("Wrong reply to SELECT_NODE command");
        if (selected->DataCount() >= 2 && selected->IsBootModeActive())
            return;
    }
    Fail("No reply during SELECT_NODE phase");
}

// Common path of the single-value writes: a missing reply and a reply of the wrong class get
// separate texts, so the error shows which of the two happened.
void TuCUpdateThread::WriteRegister(TMessage *Command, const std::string &Task, const std::string &NoReply,
                                    const std::string &WrongReply)
{
    NotifyTask(Task);
    auto reply = SendAndWait(Command, 1000, false);
    if (!reply)
        Fail(NoReply);
    if (!ReplyAs<TShortCanWriteReply>(reply))
        Fail(WrongReply);
}

void TuCUpdateThread::WriteSBV(uint8_t Value)
{
    WriteRegister(new TShortCanWriteSBVCommand(FCRIS, Value), "Setting SBV...", "No reply to write SBV command",
                  "Wrong reply to write SBV command");
}

void TuCUpdateThread::SetBLJB(bool Set)
{
    NotifyTask("Setting BLJB...");
    auto reply = SendAndWait(new TShortCanReadHSBCommand(FCRIS), 1000, false);
    if (!reply)
        Fail("No reply to read HSB command");
    auto read = ReplyAs<TShortCanReadReply>(reply);
    if (!read || read->DataCount() < 1)
        Fail("Wrong reply to read HSB command");
    // Changes bit 6 alone and writes the other bits back as read: 0x7B becomes 0x3B when clearing,
    // and 0x3B becomes 0x7B when setting. This is why the register has to be read first.
    const uint8_t hsb = Set ? uint8_t(read->Value() | 0x40) : uint8_t(read->Value() & ~0x40);
    WriteRegister(new TShortCanWriteHSBCommand(FCRIS, hsb), "Setting BLJB...", "No reply to write HSB command",
                  "Wrong reply to write HSB command");
}

void TuCUpdateThread::EraseBlock(int Block)
{
    const std::string n = std::to_string(Block);
    NotifyTask("Erasing Flash ROM block " + n + "...");
    auto reply = SendAndWait(new TShortCanEraseBlockCommand(FCRIS, Block), 10000, true);
    if (!ReplyAs<TShortCanWriteReply>(reply))
        Fail("Wrong reply to erase block " + n + " command");
    reply = SendAndWait(new TShortCanBlankCheckCommand(FCRIS, Block), 10000, true);
    auto check = ReplyAs<TShortCanDisplayDataReply>(reply);
    if (!check)
        Fail("Wrong reply to black check reply for block " + n);
    // A blank block answers without data. Otherwise the bytes name the failing address, high byte
    // first: 0x41 and 0x80 give 0x4180.
    if (check->DataCount() > 0) {
        const unsigned at = check->DataCount() >= 2 ? unsigned(check->Byte(0)) << 8 | check->Byte(1) : check->Byte(0);
        Fail("Black check for block " + n + " failed at address 0x" + IntToHex(at, 4));
    }
    // Yields 1000, 3000, 5000 and 7000 for the four blocks, the value from which ProgramFlashPages
    // goes on counting.
    FProgress = Block == 0 ? 1000 : FProgress + 2000;
    NotifyProgress(FProgress);
}

// Rejects status 1 for all callers. Which of the other values is right depends on the position in
// the transfer, so the caller compares it.
uint8_t TuCUpdateThread::ProgDataStatus(std::unique_ptr<TMessage> Reply)
{
    auto data = ReplyAs<TShortCanProgDataReply>(Reply);
    if (!data || data->DataCount() < 1)
        Fail("Wrong reply to PROG_DATA command");
    const uint8_t status = data->Byte(0);
    if (status == 1)
        Fail("PROG_DATA command has failed");
    return status;
}

void TuCUpdateThread::ProgramFlashPages()
{
    NotifyTask("Programming firmware ...");
    size_t programmed = 0;
    for (const TFirmwarePage &p : FirmwarePages(FProgramData, FStartAddress)) {
        auto reply = SendAndWait(new TShortCanProgStartFlashCommand(FCRIS, p.Start, p.End), 1000, true);
        if (!ReplyAs<TShortCanProgStartReply>(reply))
            Fail("Wrong reply to PROG_START command");
        // A PROG_DATA command takes at most 8 bytes, so a 72-byte page needs nine of them.
        for (size_t at = 0; at < p.Size; at += 8) {
            const size_t n = std::min<size_t>(8, p.Size - at);
            const bool last = at + n >= p.Size;
            const uint8_t status = ProgDataStatus(SendAndWait(
                new TShortCanProgDataCommand(FCRIS, FProgramData.data() + p.Offset + at, static_cast<int32_t>(n)),
                1000, true));
            // The boot loader must answer 2 while bytes of the announced range are outstanding and
            // 0 on the last chunk. Any other answer means that the two sides disagree about the
            // length.
            if (status != (last ? 0 : 2))
                Fail("Unexpected status code in PROG_DATA reply");
            programmed += n;
            NotifyProgress(7000 + static_cast<int>(programmed));
        }
    }
}

// Sends a single PROG_DATA command and expects status 0 right away, so Count must be 1 to 8. The
// announced end is inclusive: for one byte, start and end are equal.
void TuCUpdateThread::WriteEeprom(uint16_t Address, const uint8_t *Bytes, int Count)
{
    NotifyTask("Writing to EEPROM...");
    auto reply = SendAndWait(
        new TShortCanProgStartEEPROMCommand(FCRIS, Address, static_cast<uint16_t>(Address + Count - 1)), 1000, false);
    if (!reply)
        Fail("No reply to PROG_START command");
    if (!ReplyAs<TShortCanProgStartReply>(reply))
        Fail("Wrong reply to PROG_START command");
    if (ProgDataStatus(SendAndWait(new TShortCanProgDataCommand(FCRIS, Bytes, Count), 1000, true)) != 0)
        Fail("Unexpected status code in PROG_DATA reply");
}

// Changes the caller's working image in place. Only the header and the checksum are sent, no other
// byte of the image.
void TuCUpdateThread::WriteConfigHeader()
{
    TEepromImage &image = *FSensor.WorkingImage;
    std::copy(FHeader.begin(), FHeader.end(), image.begin());
    // Computed after the header is copied in, so that the sum belongs to the new contents. It is
    // stored low byte first: 0x1234 becomes 0x34 at 2046 and 0x12 at 2047.
    const uint16_t sum = CalcImageChecksum(image);
    image[2046] = static_cast<uint8_t>(sum & 0xFF);
    image[2047] = static_cast<uint8_t>(sum >> 8);
    WriteEeprom(0, image.data(), 1);
    WriteEeprom(1, image.data() + 1, 1);
    WriteEeprom(2, image.data() + 2, 4);
    WriteEeprom(6, image.data() + 6, 8);
    WriteEeprom(2046, image.data() + 2046, 2);
}

void TuCUpdateThread::WriteCRIS(uint8_t Value)
{
    WriteRegister(new TShortCanWriteCRISCommand(FCRIS, Value), "Setting CRIS...", "No reply to write CRIS command",
                  "Wrong reply to write CRIS command");
}

void TuCUpdateThread::WriteEB(uint8_t Value)
{
    WriteRegister(new TShortCanWriteEBCommand(FCRIS, Value), "Setting EB...", "No reply to write EB command",
                  "Wrong reply to write EB command");
}

void TuCUpdateThread::WriteBTC(int Index, uint8_t Value)
{
    // The casts give the branches one common pointer type, which the conditional operator needs.
    // Any index other than 1 or 2 selects the third register.
    TMessage *command = Index == 1   ? static_cast<TMessage *>(new TShortCanWriteBTC1Command(FCRIS, Value))
                        : Index == 2 ? static_cast<TMessage *>(new TShortCanWriteBTC2Command(FCRIS, Value))
                                     : static_cast<TMessage *>(new TShortCanWriteBTC3Command(FCRIS, Value));
    const std::string i = std::to_string(Index);
    WriteRegister(command, "Setting BTC...", "No reply to write CANBTC" + i + " command",
                  "Wrong reply to write CANBTC" + i + " command");
}

void TuCUpdateThread::WriteNNB(uint8_t Value)
{
    WriteRegister(new TShortCanWriteNNBCommand(FCRIS, Value), "Setting NNB...", "No reply to write NNB command",
                  "Wrong reply to write NNB command");
}

void TuCUpdateThread::StartApplication()
{
    NotifyTask("Performing reset...");
    // The result is dropped on purpose: a node that stays silent after the reset command does not
    // make the update fail.
    SendAndWait(new TShortCanStartAppCommand(FCRIS), 1000, false);
}
