// Fuzz target of what KeloCanAddressTool reads from a sensor's EEPROM: the replies to block
// selections, byte reads, bulk reads and pair writes, answered by a script (CanReplyScript.h),
// and the image that results, as the main window judges it (checksum, names, device
// number, correction values, the export file's name). The first byte picks the sensor's
// kind and the reads; no reply may crash the access, and every name the image gives an
// export file stays inside the export folder. The replies are in the queue once a request
// is sent: the queue never waits, and the access's windows and pauses pass on the harness's
// clock (FuzzClock.h).
#include "CanReplyScript.h"
#include "FuzzClock.h"
#include "UnitEepromImage.h"
#include "UnitSensorEeprom.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr const char *Target = "SensorEepromFuzz";
constexpr uint32_t Node = 0x2A5F3;

void Judge(const TEepromImage &Image)
{
    (void)IsImageChecksumValid(Image);
    (void)SoftwareName(Image);
    (void)ProductName(Image);
    (void)ConfigVersion(Image);
    (void)IsDeviceNumberTextValid(Image);
    (void)IsOldSoftware(SoftwareName(Image));
    (void)IsRxyoImage(Image);
    const std::array<int, 8> values = CorrectionValues(Image);
    (void)CorrectionValuesPlausible(values, IsAtmel2KImage(Image));
    (void)CorrectionValuesComplete(values, IsAtmel2KImage(Image));
    const std::string name = ImageFileBaseName(Image, "20240101", "120000");
    for (char c : name)
        q60fuzz::Check((c >= '0' && c <= '9') || c == '_' || c == ' ', Target, "an export name outside digits and _");
    TEepromImage copy = Image;
    PrepareDefaultImage(copy, true);
    for (int i = 32; i < 40; ++i)
        q60fuzz::Check((copy[size_t(i)] >= '0' && copy[size_t(i)] <= '9') || copy[size_t(i)] == '_', Target,
                       "the default image keeps a device number of other characters than digits and _");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 1 || Size > 16384)
        return 0;
    const uint8_t mode = Data[0];
    q60fuzz::TCanReplyScript script(Data + 1, Size - 1);
    // The window's event loop, whose waits the clock ends.
    q60fuzz::Application();
    const q60fuzz::TSteppedClock clock;
    TFakeCanThread thread;
    thread.SetResponder([&script](const TSentFrame &f) { return script.Answer(f); });
    thread.Queue()->TimeUnit = 0;
    TSensorEepromAccess access(&thread);
    // Each look at the clock is a millisecond of it: a window of 40 looks at every reply a
    // request can get before the window closes, as a real one takes them all in.
    access.ReplyWindowMs = 40;
    access.QueueWaitMs = 1;
    access.ViaServicePort = mode & 1;
    access.Host.AskRetry = [](const std::string &) { return false; };

    TEepromImage buffer{}, image{};
    bool bulk = (mode & 2) != 0;
    if (access.ReadSensorConfig(Node, buffer, bulk, image))
        Judge(image);
    if (mode & 4) {
        bool blockMode = false;
        (void)access.EnableEepromBlock(Node, uint8_t(mode >> 5), blockMode, true);
        std::vector<uint8_t> values;
        (void)access.ReadEepromBytes(Node, {0, 1, 2, 255}, values, false);
        q60fuzz::Check(values.size() <= 4, Target, "more values than addresses read");
    }
    if (mode & 8) {
        std::vector<uint8_t> bytes(512, 0);
        (void)access.BulkReadEeprom(Node, bytes.data(), false, 512, 0);
    }
    if (mode & 16) {
        TEepromImage changed = image;
        changed[41] ^= 0x1F;
        changed[64] ^= 0x03;
        (void)access.WriteSensorConfig(Node, changed, image);
    }
    return 0;
}
