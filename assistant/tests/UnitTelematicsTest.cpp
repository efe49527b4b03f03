// The telematics module: its settings in the two sections, the HEX reader of its software
// files, and its update against the simulated module behind the simulated analyzer (flash
// equal to the file, a cut in the middle that fails and can be repeated, a damaged file
// refused before anything is erased, a file with data in the start marker's sector); the SIM
// PIN and GPRS password kept out of the serial log.
#include "UnitTelematics.h"

#include "AssistantSim.h"
#include "UnitConfigProgramming.h"
#include "UnitConfigReadOut.h"
#include "UnitNorvHexFiles.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Checks the settings conversion, the HEX parser and the log mask on values built in memory, and
// the log and update paths through a TAnalyzerLink connected to the port of a TAssistantSim. For
// an update, THexImage produces the HEX text, WriteImage puts it in the test folder, and TFakeUi
// hands its name to TZmsUpdater and records what the updater shows. The result is then read back
// through the simulator's own commands, so the updater is not its own witness. The simulator has
// to be started before the link connects to its ComName.
const auto *const qtEnv = q60test::AddQtCoreApplication("UnitTelematicsTest");

// ---------------------------------------------------------------- settings

TEST(ZoraveSettings, RebuildZeroesTheSectionCutsTextsAndPacksFlagsAndAddress)
{
    TQ60Configuration c;
    c.ZORAVE_ROM.Fill(0xEE);   // bytes 0-1 and every gap must come out 0
    TZoraveSettings s;
    s.Operator = "26201";
    s.Dns = "10.0.0.1";
    s.Pin = "1234567890123";   // 13 characters: 9 fit with the zero
    // The server field is 64 bytes long, so 70 characters are cut to 63 and the closing zero lands
    // in byte 119.
    s.Server = std::string(70, 's');
    s.Apn = "internet.example";
    s.User = "u";
    s.Password = std::string(20, 'p');
    s.NetworkType = 7;   // neither CSD nor GPRS
    // The rising values 10, 11, 12 and so on differ from each other, so a byte that is shifted or
    // swapped on its way to offset 233 and beyond shows up.
    for (size_t i = 0; i < s.Values.size(); ++i)
        s.Values[i] = static_cast<uint8_t>(10 + i);
    s.Flags = {0xA0, 0x01, 0xFF};   // "Broadcast" and "Auto Channel"; byte 3 has bits 0-3 only
    s.ObcNetwork = 2;
    s.ObcDevice = 3;
    StoreZoraveSettings(s, c);

    const TQ60Record &z = c.ZORAVE_ROM;
    EXPECT_EQ(z.U8(0), 0);
    EXPECT_EQ(z.U8(1), 0);
    EXPECT_EQ(z.Text(2, 22), "26201");
    // The PIN field covers bytes 46 to 55. Nine characters are kept, and byte 55 stays zero as the
    // end of the text.
    EXPECT_EQ(z.Text(46, 10), "123456789");
    EXPECT_EQ(z.U8(55), 0);
    EXPECT_EQ(z.Text(56, 64), std::string(63, 's'));
    EXPECT_EQ(z.U8(119), 0);
    EXPECT_EQ(z.Text(216, 16), std::string(15, 'p'));
    // A network type other than 1 or 2 is stored as 0, here the 7 from above. The loop at the end
    // of the test shows that 1 and 2 are stored as they are.
    EXPECT_EQ(z.U8(232), 0);
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(z.U8(233 + i), 10 + i);
    EXPECT_EQ(z.U8(245), 0xA0);
    EXPECT_EQ(z.U8(246), 0x01);
    // The third flag byte is masked with its four valid bits, so 0xFF becomes 0x0F.
    EXPECT_EQ(z.U8(247), 0x0F);
    // Network and device share one number, network * 256 + device. With 2 and 3 this is 515, which
    // the text form pads to five digits as "00515".
    EXPECT_EQ(c.OBC_Data_ROM.U32(0), 2u * 256 + 3);
    EXPECT_EQ(ObcAddressText(2, 3), "00515");

    // Reading back gives what was stored and not what was entered: the PIN returns with nine
    // characters.
    const TZoraveSettings back = ZoraveSettingsFromRecords(c);
    EXPECT_EQ(back.Pin, "123456789");
    EXPECT_EQ(back.Apn, s.Apn);
    EXPECT_EQ(back.Values, s.Values);
    EXPECT_EQ(back.ObcNetwork, 2);
    EXPECT_EQ(back.ObcDevice, 3);
    for (uint8_t type : {1, 2}) {
        s.NetworkType = type;
        StoreZoraveSettings(s, c);
        EXPECT_EQ(c.ZORAVE_ROM.U8(232), type);
    }
}

// The ranges are absolute addresses, section start 0x59FE plus field offset, and Last is still
// part of the field. The PIN runs from 0x5A2C to 0x5A35, which is 10 bytes, and the password
// covers 16. If a field moves in the section, its range has to move along, or the log shows it.
TEST(ZoraveSettings, SecretRangesAreThePinAndPasswordFields)
{
    const auto &r = ZoraveSecretRanges();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].First, 0x59FEu + 46);
    EXPECT_EQ(r[0].Last, 0x59FEu + 55);
    EXPECT_EQ(r[1].First, 0x59FEu + 216);
    EXPECT_EQ(r[1].Last, 0x59FEu + 231);
}

// The cases sit on the edges where the sector size changes: 0x80 bytes below 0x1100, 0x100 bytes
// at 0x1100 and 0x200 bytes from 0x1200 on. An address is rounded down to its sector's start, so
// 0x1401 gives 0x1400 and 0xFFFF gives 0xFE00.
TEST(ZmsFlash, SectorBases)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x1000, 0x1000}, {0x107F, 0x1000}, {0x1080, 0x1080}, {0x10FF, 0x1080}, {0x1100, 0x1100},
        {0x11FF, 0x1100}, {0x1200, 0x1200}, {0x13FF, 0x1200}, {0x1401, 0x1400}, {0xFFFF, 0xFE00}};
    for (const auto &[address, base] : cases)
        EXPECT_EQ(ZmsSectorBase(address), base) << std::hex << address;
}

// ---------------------------------------------------------------- secrets in the log

std::string HexText(const std::string &Bytes)
{
    // Each byte becomes two capital hex digits and a blank, the form the log uses, so "4711" turns
    // into "34 37 31 31 ". The searches in the log depend on this form matching exactly.
    std::string t;
    char b[4];
    // The loop variable is unsigned because a negative char would be widened to an int with
    // leading F digits, and "%02X" would then print more than two.
    for (unsigned char c : Bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        t += b;
    }
    return t;
}

// A VKX frame as it goes on the line: "KELO", destination, source, length, type, version,
// payload, and the check byte.
std::string Frame(char Type, uint32_t Address, const std::string &Data, bool WithCount = true)
{
    std::string p;
    // The address goes out with its lowest byte first: 0x59FE becomes FE 59 00 00.
    for (int i = 0; i < 4; ++i)
        p += static_cast<char>(Address >> (8 * i));
    if (WithCount)
        p += static_cast<char>(Data.size());
    p += Data;
    std::string f = "KELO";
    f += '\x01';
    f += '\xFE';
    // The length counts the payload plus the type and version bytes. For 20 data bytes the payload
    // is 4 + 1 + 20 = 25, so the length byte is 27.
    f += static_cast<char>(p.size() + 2);
    f += Type;
    f += '\x10';
    f += p;
    // The check byte starts at 0xFF and takes in the whole frame, start mark included. The
    // exclusive or over a complete frame therefore gives 0xFF again.
    uint8_t c = 0xFF;
    for (unsigned char b : f)
        c ^= b;
    return f + static_cast<char>(c);
}

TEST(SecretMask, PinAndPasswordBytesAreBlankedWhereverTheLineIsCut)
{
    const uint32_t zorave = 0x59FE;
    std::string section(248, '\0');
    // std::string::copy writes no closing zero, which does no harm here because the section is
    // already filled with zeros.
    std::string("4711").copy(&section[46], 4);
    std::string("s3cret").copy(&section[216], 6);
    std::string("apn.example").copy(&section[120], 11);
    // Noise, a write of the whole section in two frames, a memory reply with the PIN, and a
    // frame of another letter whose bytes at the same places stay.
    const std::string line = std::string("\x00KEL", 4) + Frame('P', zorave, section.substr(0, 184)) +
                             Frame('P', zorave + 184, section.substr(184)) + Frame('M', zorave + 40, section.substr(40, 20)) +
                             Frame('X', zorave, section.substr(0, 60));
    // The sizes range from single bytes to the whole line at once, so cuts fall inside the start
    // mark, the address and the secret fields. The mask has to remember its place in the frame
    // from one Text call to the next.
    for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(64), line.size()}) {
        // A new mask for each size keeps the state of one round out of the next.
        TVkxSecretMask mask(ZoraveSecretRanges());
        std::string text;
        for (size_t at = 0; at < line.size(); at += chunk) {
            const std::string part = line.substr(at, chunk);
            text += mask.Text(reinterpret_cast<const uint8_t *>(part.data()), static_cast<int32_t>(part.size()));
        }
        // A masked byte takes three characters like a plain one, so the text length proves that no
        // byte was dropped or held back at a cut.
        EXPECT_EQ(text.size(), line.size() * 3);
        EXPECT_EQ(text.find(HexText("s3cret")), std::string::npos) << chunk;
        EXPECT_NE(text.find(HexText("apn.example")), std::string::npos) << chunk;
        // PIN field (10) and password field (16) of the write, the PIN field of the reply.
        size_t masked = 0;
        // Going on by one character cannot count a pair twice, since a blank follows its second
        // star.
        for (size_t at = text.find("**"); at != std::string::npos; at = text.find("**", at + 1))
            ++masked;
        // Whole fields are blanked, not just the characters in use, so the zeros behind "4711" are
        // covered too and the length of the PIN does not show.
        EXPECT_EQ(masked, 10u + 16u + 10u) << chunk;
        // The frame of another letter shows its bytes, the PIN among them.
        EXPECT_NE(text.find(HexText("4711")), std::string::npos) << chunk;
        // The first and the last hit are the same place, so the PIN shows exactly once, in the 'X'
        // frame.
        EXPECT_EQ(text.find(HexText("4711")), text.rfind(HexText("4711"))) << chunk;
    }
}

TEST(SecretMask, SerialLogOfReadOutAndProgrammingHoldsNeitherPinNorPassword)
{
    const q60test::fs::path dir = q60test::FreshTestFolder("telematicslog");
    {
        // The simulator and the link live in an inner block, so both are gone before the log is
        // read and the folder is removed.
        TAssistantSim sim;
        std::string error;
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        ASSERT_EQ(sim.Command("CONFIGBLOCK 1 1.2 1.6").substr(0, 2), "OK");
        TAnalyzerLink link;
        link.Timings.AfterSendMs = 2;
        link.Timings.ReceiveMs = 1500;
        link.Timings.DebugOffWaitMs = 20;
        link.Timings.RunLevelWaitMs = 20;
        TConnectSettings s;
        s.PortName = sim.ComName;
        s.Logging = true;
        s.LogFileName = (dir / "SerialLog.txt").string();
        link.ConnectAnalyzer(s);
        TQ60Configuration c;
        // The records are read first, so the settings below change only a few fields of what the
        // analyzer holds before everything is programmed back.
        TConfigReadOut(link, c).ReadFromAnalyzer(nullptr);
        TZoraveSettings z = ZoraveSettingsFromRecords(c);
        z.Pin = "4711";
        z.Password = "s3cret";
        z.Apn = "apn.example";
        StoreZoraveSettings(z, c);
        TConfigProgrammer(link, c).Program(TProgrammingOptions{});
        // The second read-out goes into an empty configuration. It proves that the PIN really
        // reached the analyzer, and it sends the secrets over the line once more, this time in
        // replies.
        TQ60Configuration again;
        TConfigReadOut(link, again).ReadFromAnalyzer(nullptr);
        EXPECT_EQ(ZoraveSettingsFromRecords(again).Pin, "4711");
        link.Disconnect();
    }
    const std::string log = q60test::ReadFile(dir / "SerialLog.txt");
    // The APN in plain form proves that the section was logged. Without this check, an empty log
    // would pass the two searches for secrets below.
    EXPECT_NE(log.find(HexText("apn.example")), std::string::npos);
    EXPECT_EQ(log.find(HexText("4711")), std::string::npos);
    EXPECT_EQ(log.find(HexText("s3cret")), std::string::npos);
    EXPECT_NE(log.find("** ** ** **"), std::string::npos);
    q60test::fs::remove_all(dir);
}

// ---------------------------------------------------------------- HEX reader

TEST(ZmsHexFile, ReadsRecordsAndPlacesThemByAddressRecords)
{
    // A record holds the byte count, address, type, data and a checksum that brings the sum of its
    // bytes to zero. In the first one, 04 + 10 + 41 + 42 + 43 + 44 gives 0x11E in hex, and E2
    // completes it to 0x200. Both line endings occur in the text.
    const std::string text = ":0410000041424344E2\r\n"
                             ":020000021000EC\n"
                             ":02010000AA55FE\n"
                             ":020000040001F9\n"
                             ":03000500010203F2\n"
                             ":0400000300001234B3\n"
                             ":00000001FF\n"
                             "garbage after the end is not read";
    const auto records = ParseZmsHexText(text);
    // Three data records, two address records, the start record and the end record make seven.
    // ZmsDataRecords then keeps the data records only and works out their full addresses.
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0].Line, 1);
    const auto data = ZmsDataRecords(records);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].Address, 0x1000u);
    EXPECT_EQ(data[0].Data, (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44}));
    EXPECT_EQ(data[1].Address, 0x10000u + 0x0100);   // segment 0x1000 x 16
    EXPECT_EQ(data[1].Data, (std::vector<uint8_t>{0xAA, 0x55}));
    // The linear record replaces the segment base set before it. If both were added, the address
    // would be 0x20005.
    EXPECT_EQ(data[2].Address, 0x10005u);             // linear 0x0001 x 65536
    EXPECT_EQ(data[2].Data.size(), 3u);
}

TEST(ZmsHexFile, DamagedFilesAreRefusedWithReasonAndLine)
{
    // Where a case aims at something other than the checksum, the checksum is mostly kept valid,
    // as with DC for the unknown type 06. The case with count 5 also shows that the length is
    // compared before the sum. An empty line counts as the end of the file.
    const std::pair<std::string, std::string> cases[] = {
        {":0410000041424344E3\n:00000001FF\n", "Checksum error in line 1"},
        {"0410000041424344E2\n:00000001FF\n", "Record mark ':' missing in line 1"},
        {":0410000041424344e2\n:00000001FF\n", "hex digits must be 0-9 and A-F) in line 1"},
        {":0510000041424344E2\n:00000001FF\n", "Byte count 5 does not match the line length in line 1"},
        {":0410000041424344E2\n", "Unexpected EOF in line 2"},
        {":0410000041424344E2\n\n:00000001FF\n", "Unexpected EOF in line 2"},
        {"", "Unexpected EOF in line 1"},
        {":0410000641424344DC\n:00000001FF\n", "Unexpected code in line 1"},
        {":0100000400FB\n:00000001FF\n", "Address record without its two address bytes in line 1"},
        {":04100\n", "Wrong line length in line 1"},
        {":0410000041424344E2X\n:00000001FF\n", "Wrong line length in line 1"},
    };
    for (const auto &[text, why] : cases) {
        try {
            ParseZmsHexText(text);
            // ADD_FAILURE lets the loop go on, so one accepted text does not hide the results of
            // the cases after it.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const EZmsHexError &e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

// ---------------------------------------------------------------- update against the simulator

// A software file: a map of module addresses to bytes, written as records of up to 16
// bytes with an extended linear address record first.
class THexImage {
public:
    void Put(uint32_t Address, const std::vector<uint8_t> &Bytes)
    {
        for (size_t i = 0; i < Bytes.size(); ++i)
            mem[Address + static_cast<uint32_t>(i)] = Bytes[i];
    }
    // Byte i is Seed + i * 13, cut to 8 bits: seed 3 gives 3, 16, 29 and so on. The pattern
    // repeats only after 256 bytes, so data written to a wrong place is likely to differ.
    void Fill(uint32_t Address, uint32_t Count, uint8_t Seed)
    {
        for (uint32_t i = 0; i < Count; ++i)
            mem[Address + i] = static_cast<uint8_t>(Seed + i * 13);
    }
    // Walks the bytes in address order and gathers neighbours into runs, one data record per run.
    // An address record goes out whenever the upper 16 address bits change, and the end record
    // closes the text.
    std::string Text() const
    {
        std::string t;
        // No upper half can have this value, so the first data record gets an address record
        // before it, even when that upper half is 0.
        uint32_t upper = 0xFFFFFFFF;
        auto it = mem.begin();
        while (it != mem.end()) {
            const uint32_t start = it->first;
            std::vector<uint8_t> run;
            // A run ends at a gap, at 16 bytes or at a 64 KB border, because a data record carries
            // just the lower 16 address bits.
            while (it != mem.end() && it->first == start + run.size() && run.size() < 16 &&
                   ((start + run.size()) >> 16) == (start >> 16))
                run.push_back((it++)->second);
            if (start >> 16 != upper) {
                upper = start >> 16;
                const uint8_t hi[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
                t += FormatHexRecord(0, HexRecLinear, hi, 2) + "\r\n";
            }
            t += FormatHexRecord(static_cast<uint16_t>(start), HexRecData, run.data(), static_cast<uint8_t>(run.size())) +
                 "\r\n";
            ++records;
        }
        return t + FormatHexRecord(0, HexRecEnd, nullptr, 0) + "\r\n";
    }
    // Text relies on the map's ascending key order to find neighbouring bytes.
    std::map<uint32_t, uint8_t> mem;
    // Counts data records only and is never reset, so a second Text call on the same image adds to
    // it. Compare it after a single call.
    mutable int records = 0;
};

// Answers the updater's questions at once from fields set beforehand and keeps the texts shown, so
// a test can check them after Run returns.
class TFakeUi : public TZmsUpdateUi {
public:
    bool ConfirmReady(const std::string &) override { return confirm; }
    void Information(const std::string &T) override { infos.push_back(T); }
    void Error(const std::string &T) override { errors.push_back(T); }
    void Warning(const std::string &T) override { warnings.push_back(T); }
    // The answer is no, so an update ends at its first write error and leaves one entry in asked.
    bool AskContinue(const std::string &T) override
    {
        asked.push_back(T);
        return false;
    }
    std::string ChooseFile() override
    {
        ++chosen;
        return file;
    }
    void SetBusy(bool B) override { busy.push_back(B); }
    void ProgressStart(const std::string &L) override { label = L; }
    void ProgressMaximum(int M) override { maximum = M; }
    void ProgressStep() override { ++position; }
    void ProgressFinish(bool C, const std::string &L) override
    {
        finished = true;
        complete = C;
        // An empty text leaves the label from ProgressStart in place.
        if (!L.empty())
            label = L;
    }
    bool confirm = true;
    std::string file;
    int chosen = 0;
    std::vector<std::string> infos, errors, warnings, asked;
    std::vector<bool> busy;
    std::string label;
    // The -1 tells a progress bar that was never set up from one with a maximum of 0.
    int maximum = -1, position = 0;
    bool finished = false, complete = false;
};

// Gives each test its own simulator with a module running ZMS0100 and a connected link. As link is
// declared after sim, it is also destroyed before it.
class ModuleUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("telematicsupdate");
        std::string error;
        ASSERT_TRUE(sim.Start(dir, "", error)) << error;
        ASSERT_EQ(sim.Command("TELEMATICS ON 1 ZMS0100"), "OK");
        link = std::make_unique<TAnalyzerLink>();
        link->Timings.AfterSendMs = 2;
        link->Timings.ReceiveMs = 1500;
        link->Timings.DebugOffWaitMs = 20;
        link->Timings.RunLevelWaitMs = 20;
        TConnectSettings s;
        s.PortName = sim.ComName;
        link->ConnectAnalyzer(s);
    }
    void TearDown() override
    {
        // The link is closed while the simulator still exists. SetUp may have stopped at an
        // ASSERT, so link can be null and dir can be empty here.
        link.reset();
        if (!dir.empty())
            q60test::fs::remove_all(dir);
    }
    // Runs one complete update with a new TFakeUi, so the checks after it see the texts and counts
    // of this run alone. The short waits and two attempts keep the failing cases quick.
    TZmsUpdateResult Update(const std::string &FileName)
    {
        ui = TFakeUi{};
        // An empty name stays empty and stands for a cancelled file dialog. Joined with dir it
        // would become the path of the folder.
        ui.file = FileName.empty() ? std::string() : (dir / FileName).string();
        TZmsUpdater u(*link, ui);
        u.Timings.AfterSendMs = 2;
        u.Timings.ReceiveMs = 400;
        u.Timings.RetryPauseMs = 10;
        u.Timings.Attempts = 2;
        u.Timings.EraseFirstReceiveMs = 400;
        u.Timings.AnalyzerWaitMs = 10;
        u.Timings.ResetAnswerMs = 3000;
        u.Timings.ResetConfirmMs = 2000;
        u.Timings.ResetPauseMs = 20;
        const TZmsUpdateResult r = u.Run();
        erased = u.ErasedSectors();
        return r;
    }
    // The simulator's command takes the address in hex and the count in decimal.
    std::vector<uint8_t> Flash(uint32_t Start, uint32_t Count)
    {
        char b[64];
        std::snprintf(b, sizeof b, "TELEMATICS FLASH %X %u", Start, Count);
        return ParseHex(sim.Command(b));
    }
    // Every byte of the image (outside the name area) is in the module's flash.
    void ExpectFlashHolds(const THexImage &Image)
    {
        for (const auto &[address, value] : Image.mem) {
            // The name area holds the file's name instead of the file's bytes, and addresses above
            // 0xFFFF lie outside the module, so neither can be compared.
            if ((address >= 0x1000 && address < 0x1020) || address > 0xFFFF)
                continue;
            const std::vector<uint8_t> got = Flash(address, 1);
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(got[0], value) << std::hex << "at 0x" << address;
        }
    }
    void WriteImage(const std::string &Name, const THexImage &Image) { q60test::WriteFile(dir / Name, Image.Text()); }

    q60test::fs::path dir;
    TAssistantSim sim;
    std::unique_ptr<TAnalyzerLink> link;
    TFakeUi ui;
    std::vector<uint32_t> erased;
};

// A software with both passes' areas, the name area, a record outside the module (skipped)
// and data in the last sector, where the start marker lives.
THexImage SampleSoftware()
{
    THexImage img;
    img.Fill(0x1000, 0x20, 0x30);    // the name area: replaced by the file's name
    img.Fill(0x1020, 0x40, 1);
    // These 0x120 bytes run to 0x121F and so cross from the sector at 0x1100 into the one at
    // 0x1200.
    img.Fill(0x1100, 0x120, 2);      // the loader's area: written after the reset
    img.Fill(0x1400, 0x300, 3);
    img.Fill(0xFE00, 0x40, 4);       // the marker's sector
    img.Fill(0x20000, 0x10, 5);      // beyond the module
    return img;
}

TEST_F(ModuleUpdateTest, UpdateWritesTheFileAndKeepsTheStartMarker)
{
    const THexImage img = SampleSoftware();
    WriteImage("ZMS0200.hex", img);
    ASSERT_EQ(Update("ZMS0200.hex"), TZmsUpdateResult::Complete) << (ui.errors.empty() ? "" : ui.errors[0]);

    ExpectFlashHolds(img);
    // The expected name is the file name without its extension, filled up with zeros to 32 bytes.
    std::vector<uint8_t> name(32, 0);
    std::string("ZMS0200").copy(reinterpret_cast<char *>(name.data()), 7);
    EXPECT_EQ(Flash(0x1000, 32), name);
    // The data in the marker's sector did not erase it a second time: the marker stayed,
    // and the module started its new software after each reset.
    EXPECT_EQ(Flash(0xFFFE, 2), (std::vector<uint8_t>{0x00, 0x12}));
    EXPECT_EQ(sim.Command("TELEMATICS STATE").substr(0, 19), "OK APP name=ZMS0200");
    std::vector<uint32_t> sorted = erased;
    // Sorting puts equal sectors side by side, where adjacent_find can see them. A copy is sorted,
    // so erased keeps its order.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a sector erased twice";
    EXPECT_EQ(std::count(erased.begin(), erased.end(), 0xFE00u), 1);

    ASSERT_EQ(ui.infos.size(), 1u);
    EXPECT_EQ(ui.infos[0], "You are about to overwrite the following ZORAVE software:\r\n"
                           "ZMS0100 Version 1.3 [17.12.2026 10:00:00].");
    EXPECT_EQ(ui.label, "ZMS0100 successfully updated to ZMS0200.");
    EXPECT_TRUE(ui.complete);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(ui.warnings.empty());
    // Every data record counts; the one beyond the module is skipped and the bar ends short.
    EXPECT_EQ(ui.maximum, img.records);
    EXPECT_EQ(ui.position, img.records - 1);
    EXPECT_EQ(ui.busy, (std::vector<bool>{true, false}));
    // The analyzer was sent back to run level 0 at the end.
    EXPECT_EQ(sim.Command("RUNLEVEL 1"), "OK 0");
}

TEST_F(ModuleUpdateTest, CutInTheMiddleFailsAndTheRepeatSucceeds)
{
    const THexImage img = SampleSoftware();
    WriteImage("ZMS0200.hex", img);
    ASSERT_EQ(sim.Command("TELEMATICS CUT 6"), "OK");
    EXPECT_EQ(Update("ZMS0200.hex"), TZmsUpdateResult::Failed);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_NE(ui.asked[0].find("Error while writing $10 bytes at address $0100"), std::string::npos) << ui.asked[0];
    EXPECT_NE(ui.asked[0].find(".\r\nContinue anyway ?"), std::string::npos);
    // The progress display is closed after a failure too, but not marked complete, and the busy
    // state is taken back.
    EXPECT_TRUE(ui.finished);
    EXPECT_FALSE(ui.complete);
    EXPECT_EQ(ui.busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(sim.Command("TELEMATICS STATE").substr(0, 6), "OK CUT");

    // The cable is back: the module sits in its loader with half a software, and a second
    // update from the start finishes it.
    ASSERT_EQ(sim.Command("TELEMATICS CUT OFF"), "OK");
    EXPECT_EQ(sim.Command("TELEMATICS STATE").substr(0, 9), "OK LOADER");
    // The same software goes out under another name, so the name found at the end can only come
    // from the second update.
    WriteImage("NEW.hex", img);
    ASSERT_EQ(Update("NEW.hex"), TZmsUpdateResult::Complete) << (ui.errors.empty() ? "" : ui.errors[0]);
    ASSERT_EQ(ui.infos.size(), 1u);
    EXPECT_EQ(ui.infos[0], "You are about to overwrite the following ZORAVE software:\r\nZMS Loader");
    ExpectFlashHolds(img);
    EXPECT_EQ(Flash(0x1000, 32), (std::vector<uint8_t>{'N', 'E', 'W', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sim.Command("TELEMATICS STATE").substr(0, 15), "OK APP name=NEW");
}

TEST_F(ModuleUpdateTest, DamagedFileIsRefusedBeforeTheModuleIsTouched)
{
    THexImage img;
    img.Fill(0x1200, 0x40, 7);
    std::string text = img.Text();
    // The first record fills 17 characters with its line end, so the search from 20 finds the end
    // of the second. Its checksum is 56, and flipping the lowest bit of the last digit makes it
    // 57, still a hex digit, so the checksum is what fails.
    text[text.find("\r\n", 20) - 1] ^= 1;   // the checksum of the second record
    q60test::WriteFile(dir / "bad.hex", text);
    EXPECT_EQ(Update("bad.hex"), TZmsUpdateResult::Failed);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("Checksum error in line 2"), std::string::npos) << ui.errors[0];
    EXPECT_FALSE(ui.finished);
    // The counters at zero prove that the whole file is checked before the first erase.
    EXPECT_EQ(sim.Command("TELEMATICS STATE"), "OK APP name=ZMS0100 erases=0 writes=0 resets=0");

    EXPECT_EQ(Update("missing.hex"), TZmsUpdateResult::Failed);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("Cannot open"), std::string::npos) << ui.errors[0];
    EXPECT_EQ(sim.Command("TELEMATICS STATE"), "OK APP name=ZMS0100 erases=0 writes=0 resets=0");
}

TEST_F(ModuleUpdateTest, NoModuleNoFileAndCancelEndEarly)
{
    ASSERT_EQ(sim.Command("TELEMATICS OFF"), "OK");
    EXPECT_EQ(Update("x.hex"), TZmsUpdateResult::Failed);
    EXPECT_EQ(ui.errors, (std::vector<std::string>{"Software version could not be determined, ZORAVE did not respond."}));
    // The version query comes before the file choice, so a silent module ends the run without a
    // file dialog.
    EXPECT_EQ(ui.chosen, 0);

    ASSERT_EQ(sim.Command("TELEMATICS ON 1"), "OK");
    EXPECT_EQ(Update(""), TZmsUpdateResult::Cancelled);   // the file dialog cancelled
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_FALSE(ui.finished);
    EXPECT_EQ(sim.Command("TELEMATICS STATE"), "OK APP name=ZMS0100 erases=0 writes=0 resets=0");

    // Update would replace ui with a new one whose confirm is true, so this case builds its
    // updater itself.
    ui = TFakeUi{};
    ui.confirm = false;
    TZmsUpdater u(*link, ui);
    EXPECT_EQ(u.Run(), TZmsUpdateResult::Cancelled);
    // The refused confirmation ends the run before the busy state is ever set.
    EXPECT_TRUE(ui.busy.empty());
}

} // namespace
