// The PLD library stand-in loaded as the CAN tool loads it: from copies of its file,
// each copy with data, call-backs and errors of its own.
#include "VmeLibApi.h"

#include "Q60TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A PLD port that records the call-backs and answers reads from a bit list.
struct Port {
    std::string trace;
    std::vector<uint8_t> reads;
    size_t nextRead = 0;
    std::vector<size_t> positions;
    // Start of the script, set by Program before the run; E subtracts it to record offsets instead
    // of addresses.
    const uint8_t *data = nullptr;
};

uint8_t A(void *c, uint8_t pin, uint8_t level)
{
    static_cast<Port *>(c)->trace += "A" + std::to_string(pin) + "," + std::to_string(level) + " ";
    return 0;
}
uint8_t B(void *c)
{
    auto *p = static_cast<Port *>(c);
    p->trace += "B ";
    // Once the list is used up each read gives 0, so a Port without reads still has a defined
    // answer.
    return p->nextRead < p->reads.size() ? p->reads[p->nextRead++] : 0;
}
uint8_t C(void *c)
{
    static_cast<Port *>(c)->trace += "C ";
    return 0;
}
uint8_t D(void *c, uint16_t n)
{
    static_cast<Port *>(c)->trace += "D" + std::to_string(n) + " ";
    return 0;
}
void E(void *c, const uint8_t *at)
{
    auto *p = static_cast<Port *>(c);
    p->positions.push_back(static_cast<size_t>(at - p->data));
}

// One loaded library file with its four entry points. They stay null when dlopen fails, so the
// handle must be checked before Program or Error is called. The object owns the handle and must
// not be copied, or it would be closed twice.
struct Copy {
    void *handle = nullptr;
    TVmePrepareProgramming prepare = nullptr;
    TVmeSetCallbacks set = nullptr;
    TVmeDoProgramming run = nullptr;
    TVmeGetErrorMessage message = nullptr;
    explicit Copy(const std::string &path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        prepare = reinterpret_cast<TVmePrepareProgramming>(dlsym(handle, "prepareProgramming"));
        set = reinterpret_cast<TVmeSetCallbacks>(dlsym(handle, "setCallbacks"));
        run = reinterpret_cast<TVmeDoProgramming>(dlsym(handle, "doProgramming"));
        message = reinterpret_cast<TVmeGetErrorMessage>(dlsym(handle, "getErrorMessage"));
    }
    ~Copy()
    {
        if (handle)
            dlclose(handle);
    }
    // The library keeps only the pointer to the data, so script must outlive the run. The length
    // goes through 16 bits, so a script must stay within 65535 bytes; 65536 would arrive as 0.
    int Program(const std::string &script, Port &port)
    {
        port.data = reinterpret_cast<const uint8_t *>(script.data());
        prepare(port.data, static_cast<uint16_t>(script.size()));
        set(&port, A, B, C, D, E);
        return run();
    }
    std::string Error(int code)
    {
        char buffer[VmeErrorBufferSize];
        // Filling with x means the string ends only where the library wrote its zero.
        std::memset(buffer, 'x', sizeof buffer);
        message(static_cast<int8_t>(code), buffer);
        return buffer;
    }
};

class VmeLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = q60test::FreshTestFolder("vmelib");
        for (int i = 0; i < 2; ++i) {
            // The files must be separate: dlopen on a file already loaded returns the same handle,
            // and both entries would then share one set of globals.
            const auto path = dir / ("libvme2-" + std::to_string(i) + ".so");
            q60test::fs::copy_file(VME_LIBRARY, path);
            copies.push_back(std::make_unique<Copy>(path.string()));
            ASSERT_NE(copies.back()->handle, nullptr) << dlerror();
            ASSERT_TRUE(copies.back()->prepare && copies.back()->set && copies.back()->run && copies.back()->message);
        }
    }
    void TearDown() override
    {
        copies.clear();
        q60test::fs::remove_all(dir);
    }
    q60test::fs::path dir;
    std::vector<std::unique_ptr<Copy>> copies;
};

} // namespace

TEST_F(VmeLibTest, RecordsBecomeCallBacksInOrder)
{
    const std::string script = "PLDSCRIPT 1\r\n; reset\r\nW 3 1\nC\nD 300\nS A0\nR 1\nR *\nV 80\n";
    Port port;
    // R 1 takes the 1, R * accepts the 7, and V 80 compares the remaining eight with the bits 1,
    // 0, 0, 0, 0, 0, 0, 0.
    port.reads = {1, 7, 1, 0, 0, 0, 0, 0, 0, 0};
    // The text after << is evaluated only on failure, so in a passing test the script has run once
    // and trace holds that one run.
    ASSERT_EQ(copies[0]->Program(script, port), 0) << copies[0]->Error(copies[0]->Program(script, port));
    EXPECT_EQ(port.trace, "A3,1 C D300 "
                          "A1,1 C A1,0 C A1,1 C A1,0 C A1,0 C A1,0 C A1,0 C A1,0 C "
                          "B B "
                          "B C B C B C B C B C B C B C B C ");
    // Progress: the first byte of every line, then the end of the data.
    ASSERT_FALSE(port.positions.empty());
    EXPECT_EQ(port.positions.front(), 0u);
    // The header is 11 characters plus CR and LF, so the second line starts at byte 13.
    EXPECT_EQ(port.positions[1], 13u);
    EXPECT_EQ(port.positions.back(), script.size());
}

TEST_F(VmeLibTest, ErrorsCarryTheirTextAndLine)
{
    struct Case {
        std::string script;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", VmeErrNoData, "No programming data"},
        {"VME2 binary\n", VmeErrNoScript, "The file is no PLD programming script (line 1: the header PLDSCRIPT 1 is missing)"},
        {"PLDSCRIPT 1\nW 200 1\n", VmeErrSyntax, "Syntax error in the programming script (line 2: not a record: W)"},
        {"PLDSCRIPT 1\nS 0G\n", VmeErrSyntax, "Syntax error in the programming script (line 2: not a record: S)"},
        {"PLDSCRIPT 1\nC\nR 5\n", VmeErrVerify, "PLD verification failed (line 3: expected 0x05, read 0x00)"},
        {"PLDSCRIPT 1\nV 01\n", VmeErrVerify, "PLD verification failed (line 2: bit 7 expected 1, read 0x00)"},
    };
    for (const Case &c : cases) {
        // No reads are given, so B answers 0: R 5 fails at once, while V 01 matches seven zero
        // bits before bit 7 fails.
        Port port;
        EXPECT_EQ(copies[0]->Program(c.script, port), c.code) << c.script;
        EXPECT_EQ(copies[0]->Error(c.code), c.text) << c.script;
    }
    // The detail stays until the next Program call, so the last case's line still follows a code
    // that has nothing to do with it.
    EXPECT_EQ(copies[0]->Error(99), "Unknown error 99 (line 2: bit 7 expected 1, read 0x00)");
    // The other copy has an error state of its own.
    EXPECT_EQ(copies[1]->Error(0), "No error");
    // A text never overruns the 257-byte buffer.
    Port port;
    // The error quotes the whole word, so its text exceeds 256 characters and is cut there,
    // leaving one byte for the zero.
    const std::string longWord = "PLDSCRIPT 1\n" + std::string(400, 'Q') + "\n";
    EXPECT_EQ(copies[0]->Program(longWord, port), VmeErrSyntax);
    EXPECT_EQ(copies[0]->Error(VmeErrSyntax).size(), size_t(VmeErrorBufferSize - 1));
}

TEST_F(VmeLibTest, TwoCopiesProgramAtTheSameTime)
{
    std::string a = "PLDSCRIPT 1\n", b = "PLDSCRIPT 1\n";
    for (int i = 0; i < 300; ++i) {
        // S moves only pin 1 and W 2 only pin 2, so a call-back that reaches the wrong port shows
        // in its trace.
        a += "S 5A\n";
        b += "W 2 1\nC\n";
    }
    Port pa, pb;
    int ra = -100, rb = -100;
    std::thread ta([&] { ra = copies[0]->Program(a, pa); });
    std::thread tb([&] { rb = copies[1]->Program(b, pb); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    // Each port saw only its own script's call-backs.
    EXPECT_EQ(pa.trace.find("A2,"), std::string::npos);
    EXPECT_EQ(pb.trace.find("A1,"), std::string::npos);
    EXPECT_EQ(pa.positions.back(), a.size());
    EXPECT_EQ(pb.positions.back(), b.size());
}
