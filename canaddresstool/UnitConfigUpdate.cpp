/*
 * Runs one sensor's EEPROM update on the worker thread. DoUpdate hands the working and read images
 * to WriteChangedImage, which selects a block, sends the differing bytes and waits for each
 * confirmation through PollFor. Selecting and writing get three tries each before the run counts
 * as failed. The read image is replaced only after full success, so after a failure the next run
 * compares against the old contents and sends the changed bytes again.
 */
#include "UnitConfigUpdate.h"

#include "UnitNorvSystem.h"

TCOnfigUpdateThread::TCOnfigUpdateThread(TCommunicationThread *CommThread, TUpdateSensor Sensor)
    : TUpdateThread(CommThread, Sensor)
{
}

void TCOnfigUpdateThread::DoUpdate()
{
    NotifyStatus(UpdateStatusRunning);
    NotifyTask("Updating EEPROM");
    bool ok = false;
    try {
        ok = WriteChangedImage(FSensor.NodeAddress, *FSensor.WorkingImage, *FSensor.ReadImage);
    } catch (const std::exception &) {
        ok = false;
    }
    if (ok) {
        *FSensor.ReadImage = *FSensor.WorkingImage;
        SetSuccess();
        NotifyStatus(UpdateStatusSuccess);
    } else {
        NotifyStatus(UpdateStatusFailed);
    }
    NotifyTask("");
}

template <class Accept> bool TCOnfigUpdateThread::PollFor(uint32_t Node, Accept &&Take)
{
    // On the suite's clock (UnitNorvSystem.h), as the pauses are.
    const uint32_t start = CurrentTick();
    const int64_t window = static_cast<int64_t>(ReplyWindowMs) * ReplyQueue().TimeUnit.load();
    for (;;) {
        // The queue is emptied before the clock is checked, so a reply that came during the last
        // pause still counts. Messages that do not match are dropped here and cannot be found by a
        // later poll.
        while (auto m = PollReply()) {
            auto *can = dynamic_cast<TCanMessage *>(m.get());
            if (can != nullptr && can->Extended && can->Address == Node && can->ReceiverKind == CanReceiverPC &&
                Take(*can))
                return true;
        }
        if (static_cast<int64_t>(ElapsedMs(start)) >= window)
            return false;
        Pause(5);
    }
}

bool TCOnfigUpdateThread::SelectEepromBlock(uint32_t Node, uint8_t Block, bool Bit, bool &BlockStructured)
{
    bool ok = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SendOnly(new TCanEnableEEpromMemoryBlockCommand(Node, Block, Bit));
        ok = false;
        const bool answered = PollFor(Node, [&](TCanMessage &m) {
            auto *r = dynamic_cast<TCanEnableEEpromMemoryBlockReply *>(&m);
            if (r == nullptr || r->DataCount() < 1)
                return false;
            BlockStructured = r->Enabled();
            // A reply for another block ends this wait but not the tries, and the command is sent
            // again. Bit 7 is masked off because it carries the flag, not the block number.
            ok = r->Block() == (Block & 0x7F);
            return true;
        });
        if (answered && ok)
            return true;
    }
    return ok;
}

bool TCOnfigUpdateThread::WriteEepromPairsConfirmed(uint32_t Node, const std::vector<std::pair<uint8_t, uint8_t>> &Pairs)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        SendOnly(new TCanWriteEepromCommand(Node, Pairs));
        // Only the confirmation of these pairs counts: a late or repeated one of the group
        // before would report bytes as written that the sensor never took.
        if (PollFor(Node, [&](TCanMessage &m) {
                auto *c = dynamic_cast<TCanWriteEepromConfirmation *>(&m);
                return c != nullptr && ConfirmsWrite(*c, Pairs);
            }))
            return true;
    }
    return false;
}

bool TCOnfigUpdateThread::WriteChangedImage(uint32_t Node, const TEepromImage &Working, const TEepromImage &Read)
{
    TEepromImage buffer = Working;
    bool twoK = false;
    if (!SelectEepromBlock(Node, 0, false, twoK))
        return false;
    // The size code counts 128-byte units: 4 gives 512 bytes, 16 gives 2048. The flag from block 0
    // overrules it: set forces 2048, clear turns 0 or anything above 512 into 512.
    int size = buffer[1] * 128;
    const int wanted = size;
    if (twoK) {
        if (size != 2048)
            size = 2048;
    } else if (size > 512 || size < 1) {
        size = 512;
    }
    if (size != wanted) {
        buffer[1] = static_cast<uint8_t>(size / 128);
        // The size code was corrected: the checksum the sensor tests must cover the
        // corrected image and lie where the corrected size puts it.
        StoreImageChecksum(buffer);
    }
    bool ok = true;
    int block = -1;
    for (int p = 0; p < size && ok; p += 4) {
        // Starting at -1 selects block 0 again, now with the right bit. Position 300 is block 1,
        // byte 44; groups of four cannot straddle a block.
        if (p / 256 != block) {
            bool ignored = false;
            if (!SelectEepromBlock(Node, static_cast<uint8_t>(p / 256), twoK, ignored)) {
                ok = false;
                break;
            }
            block = p / 256;
        }
        std::vector<std::pair<uint8_t, uint8_t>> pairs;
        for (int i = 0; i < 4; ++i)
            if (buffer[p + i] != Read[p + i])
                pairs.emplace_back(static_cast<uint8_t>((p + i) & 0xFF), buffer[p + i]);
        if (!pairs.empty() && !WriteEepromPairsConfirmed(Node, pairs))
            ok = false;
    }
    SendOnly(new TCanConfigResetCommand(Node));
    Pause(100);
    return ok;
}

