// The update workers' frame, the dispatcher, the PLD batches and the EEPROM image writer
// against sensors played by the test (FakeCanThread.h).
#include "UnitConfigUpdate.h"
#include "UnitPldUpdate.h"
#include "UnitUpdateThread.h"

#include "FakeCanThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Asks its sensor once for its controller data (or, with a segment, its boot loader for
// the selected node) and keeps what came back.
class TProbeWorker : public TUpdateThread {
public:
    // A negative segment makes the worker address its sensor by node address; any other value
    // makes it select node 1 of that segment through the boot loader.
    TProbeWorker(TCommunicationThread *T, TUpdateSensor S, int Segment) : TUpdateThread(T, S), segment(Segment) {}
    int segment;
    std::string replyClass;
    uint32_t replyAddress = 0;
    int stale = 0;

protected:
    // Runs on the worker's own thread. The test reads the kept fields after RunWorkers has waited
    // for that thread, so they need no lock.
    void DoUpdate() override
    {
        // A stale reply waiting in the queue is dropped by SendAndWait.
        PutReply(Reply29(35, 999, {1}));
        std::unique_ptr<TMessage> r =
            segment >= 0 ? SendAndWait(new TShortCanSelectNodeCommand(static_cast<uint32_t>(segment), 1), 2000, true)
                         : SendAndWait(new TCanControllerDataCommand(FSensor.NodeAddress), 2000, true);
        // The reply is kept by class and sender, so the test can tell a reply of the wrong sender
        // from one of the wrong kind; anything that is no CAN reply is kept as "none".
        auto *can = dynamic_cast<TCanReply *>(r.get());
        replyClass = can ? can->ClassName() : "none";
        replyAddress = can ? can->Address : 0;
        // Success has to be set explicitly by the update itself.
        SetSuccess();
    }
};

// A worker whose sensor does not answer. It reports Running by itself; the failed status and the
// error text must come from the frame around DoUpdate.
class TSilentWorker : public TUpdateThread {
public:
    using TUpdateThread::TUpdateThread;

protected:
    void DoUpdate() override
    {
        NotifyStatus(UpdateStatusRunning);
        // The short window of 100 ms keeps the test quick. No reply comes, so the wait fails with
        // the text the test expects.
        SendAndWait(new TCanControllerDataCommand(FSensor.NodeAddress), 100, true);
    }
};

// Runs the workers with a dispatcher over the fake's queue until all have ended.
void RunWorkers(TFakeCanThread &can, const std::vector<TUpdateThread *> &workers, const Bytes &segments)
{
    // Workers, nodes and segments are parallel lists: entry i of each belongs to the same worker.
    // The tests pass 255 as segment for a worker that is addressed by its node.
    std::vector<uint32_t> nodes;
    for (TUpdateThread *w : workers)
        nodes.push_back(w->Sensor().NodeAddress);
    TMessageDispatcherThread dispatcher(segments, can.Queue(), workers, nodes);
    // The dispatcher runs before the workers start, so that the first reply already finds its way
    // to its worker.
    dispatcher.Start();
    // The count is set before the first Start. Set afterwards, it could overwrite the decrement of
    // a worker that has already ended, and the loop below would wait until its time runs out.
    RunningUpdateThreads = static_cast<int>(workers.size());
    for (TUpdateThread *w : workers)
        w->Start();
    // The limit of 20 seconds turns a hanging worker into a failed test instead of an endless one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunningUpdateThreads.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(RunningUpdateThreads.load(), 0);
    for (TUpdateThread *w : workers)
        w->WaitFor();
    // The dispatcher ends after the workers have been joined, because up to then they may still
    // wait for replies it has to hand over.
    dispatcher.Terminate();
    dispatcher.WaitFor();
}

// Holds the two images of one sensor. The sensor record points into this object, so it must
// outlive the worker that is built from it.
struct Images {
    TEepromImage read{}, work{};
    TUpdateSensor Sensor(uint32_t node) { return TUpdateSensor{&read, &work, node, true, 2}; }
};

} // namespace

TEST(UpdateThreadTest, TheDispatcherHandsEveryReplyToTheWorkerOfItsSender)
{
    TFakeCanThread can;
    can.SetResponder([](const TSentFrame &f) {
        TReplies r;
        // A standard frame belongs to the boot loader, and its reply carries the segment as
        // sender. Other commands are answered with the node address.
        if (f.Standard) {
            r.push_back(ReplyBoot(0, f.Node(), {0x12, 1}));
        } else {
            // This reply comes first and from an unknown sender; the dispatcher must pass over it
            // and still deliver the next one.
            r.push_back(Reply29(35, 0x4711, {0x61}));   // nobody's
            r.push_back(Reply29(35, f.Node(), {0x61, 'R'}));
        }
        return r;
    });
    Images a, b, c;
    // The third worker has node 9 but talks through segment 2, so its reply can be matched by the
    // segment alone.
    TProbeWorker w1(&can, a.Sensor(7), -1), w2(&can, b.Sensor(0x2A5F3), -1), w3(&can, c.Sensor(9), 2);
    RunWorkers(can, {&w1, &w2, &w3}, {255, 255, 2});
    EXPECT_EQ(w1.replyClass, "TCanControllerDataReply");
    EXPECT_EQ(w1.replyAddress, 7u);
    EXPECT_EQ(w2.replyClass, "TCanControllerDataReply");
    EXPECT_EQ(w2.replyAddress, 0x2A5F3u);
    EXPECT_EQ(w3.replyClass, "TShortCanSelectNodeReply");
    // The sender is the segment 2, not the node address 9.
    EXPECT_EQ(w3.replyAddress, 2u);
    EXPECT_TRUE(w1.Success() && w2.Success() && w3.Success());
}

TEST(UpdateThreadTest, ASilentSensorFailsOnlyItsOwnWorkerWithItsText)
{
    TFakeCanThread can;
    can.SetResponder([](const TSentFrame &f) {
        TReplies r;
        // Node 8 gets no reply, while the other worker is served as usual.
        if (f.Node() != 8)
            r.push_back(Reply29(35, f.Node(), {0x61}));
        return r;
    });
    Images a, b;
    TProbeWorker good(&can, a.Sensor(7), -1);
    TSilentWorker silent(&can, b.Sensor(8));
    // The callbacks run on the worker's thread, hence the lock around what they collect.
    std::mutex lock;
    std::vector<int> statuses;
    std::string error;
    silent.OnStatus = [&](TUpdateThread *, int s) {
        std::lock_guard<std::mutex> g(lock);
        statuses.push_back(s);
    };
    silent.OnError = [&](TUpdateThread *, const std::string &e) {
        std::lock_guard<std::mutex> g(lock);
        error = e;
    };
    RunWorkers(can, {&good, &silent}, {255, 255});
    EXPECT_TRUE(good.Success());
    EXPECT_FALSE(silent.Success());
    // Exactly one failure follows the Running status, although DoUpdate itself does not report
    // any.
    EXPECT_EQ(statuses, (std::vector<int>{UpdateStatusRunning, UpdateStatusFailed}));
    EXPECT_EQ(error, "No reply to ATMEL bootloader command received");
}

// ---------------------------------------------------------------- PLD batches

namespace {

// Drives a PLD worker's batch buffer directly: the worker is never started, and the tests call
// AddCommand and FlushBatch on their own thread. Each batch sent goes to the fake bus, whose
// responder asks the exchangeable answer function, and the dispatcher hands the reply back to the
// worker's queue, where the sending call waits for it.
class PldBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        can.SetResponder([this](const TSentFrame &f) {
            TReplies r;
            // Batches are the frames of type 54, and their confirmation has type 55. Other frames
            // stay without a reply.
            if (f.Type() == 54 && f.Node() == 0x31) {
                std::lock_guard<std::mutex> g(lock);
                // An empty answer function plays a sensor that is silent.
                if (answer)
                    r.push_back(answer(f.Data));
            }
            return r;
        });
        // An empty file content is enough here, since the file is not run; the tests give the
        // commands themselves.
        worker = std::make_unique<TPldUpdateThread>(&can, std::make_shared<Bytes>(), 0, images.Sensor(0x31));
        dispatcher = std::make_unique<TMessageDispatcherThread>(Bytes{255}, can.Queue(),
                                                                std::vector<TUpdateThread *>{worker.get()},
                                                                std::vector<uint32_t>{0x31});
        dispatcher->Start();
    }
    void TearDown() override
    {
        // The dispatcher holds a pointer to the worker, so it has to go first.
        dispatcher.reset();
        worker.reset();
    }
    // Changes the sensor's behaviour in the middle of a test, under the lock the responder takes
    // when it reads the function.
    void Answer(std::function<std::unique_ptr<TCanMessage>(const Bytes &)> a)
    {
        std::lock_guard<std::mutex> g(lock);
        answer = std::move(a);
    }
    // Returns the payload of each batch in the order sent, which shows where the worker cut the
    // command stream.
    std::vector<Bytes> Batches()
    {
        std::vector<Bytes> b;
        for (const TSentFrame &f : can.Sent())
            if (f.Type() == 54)
                b.push_back(f.Data);
        return b;
    }

    TFakeCanThread can;
    Images images;
    std::unique_ptr<TPldUpdateThread> worker;
    std::unique_ptr<TMessageDispatcherThread> dispatcher;
    // Guards the answer function between the test and the bus responder.
    std::mutex lock;
    // Like the sensor: the read byte when the batch ends with a read, else nothing.
    std::function<std::unique_ptr<TCanMessage>(const Bytes &)> answer = [](const Bytes &b) {
        // The confirmation must match the kind of batch: one byte after a read, an empty payload
        // otherwise.
        return b.back() == PldReadPin ? Reply29(55, 0x31, {1}) : Reply29(55, 0x31, {});
    };
};

} // namespace

TEST_F(PldBatchTest, SevenSetPinsFillOneBatchAndKeepThree)
{
    // Odd numbers get bit 7 set, which gives the pin bytes 0x00, 0x81, 0x02, 0x83, 0x04, 0x85 and
    // 0x06. Each command takes two bytes, so the fourth fills the 8 bytes of a CAN frame and the
    // batch is sent without a flush.
    for (uint8_t i = 0; i < 7; ++i)
        worker->AddCommand(PldSetPin, true, uint8_t(i | (i % 2 ? 0x80 : 0)));
    EXPECT_EQ(Batches(), (std::vector<Bytes>{{1, 0x00, 1, 0x81, 1, 0x02, 1, 0x83}}));
    // The count is in bytes, not commands: the three commands left take 6.
    EXPECT_EQ(worker->BatchCount(), 6);
    worker->FlushBatch();
    EXPECT_EQ(Batches().back(), (Bytes{1, 0x04, 1, 0x85, 1, 0x06}));
    EXPECT_EQ(worker->BatchCount(), 0);
    // An empty buffer sends nothing.
    EXPECT_EQ(worker->FlushBatch(), 0);
    EXPECT_EQ(Batches().size(), 2u);
}

TEST_F(PldBatchTest, AReadEndsItsBatchAndReturnsTheByte)
{
    for (int i = 0; i < 3; ++i)
        worker->AddCommand(PldSetPin, true, 0x81);
    // The read sends the batch at 3 * 2 + 1 = 7 bytes, although it is not full, because the caller
    // needs the pin's value at once.
    EXPECT_EQ(worker->AddCommand(PldReadPin), 1);
    EXPECT_EQ(Batches(), (std::vector<Bytes>{{1, 0x81, 1, 0x81, 1, 0x81, 2}}));
    EXPECT_EQ(worker->BatchCount(), 0);
}

TEST_F(PldBatchTest, APauseThatDoesNotFitFlushesFirst)
{
    for (int i = 0; i < 3; ++i)
        worker->AddCommand(PldSetPin, true, 0x01);
    // A pause takes three bytes and 6 + 3 = 9 exceeds the frame. A command is not split over two
    // frames, so the six waiting bytes go first and the pause starts the next batch.
    worker->AddCommand3(PldPause, 0x2C, 0x01);
    EXPECT_EQ(Batches(), (std::vector<Bytes>{{1, 1, 1, 1, 1, 1}}));
    EXPECT_EQ(worker->BatchCount(), 3);
    // 3 + 3 + 2: the buffer fills to 8 and goes.
    worker->AddCommand3(PldPause, 1, 0);
    worker->AddCommand(PldClock);
    worker->AddCommand(PldClock);
    // 3 + 3 + 1 + 1 bytes fill the frame exactly, so the second clock sends it.
    EXPECT_EQ(Batches().back(), (Bytes{4, 0x2C, 0x01, 4, 1, 0, 3, 3}));
}

TEST_F(PldBatchTest, ConfirmationsThatDoNotFitTheBatchFail)
{
    // One wrong confirmation, whether the batch ends with a read, and the error text it must lead
    // to.
    struct Case {
        std::function<std::unique_ptr<TCanMessage>(const Bytes &)> answer;
        bool read;
        std::string error;
    };
    // In turn: silence, a read without a byte, a read with two bytes, a byte nobody asked for
    // (even a 0 is refused), and a reply of the wrong type.
    const std::vector<Case> cases = {
        {nullptr, false, "Did not receive any reply"},
        {[](const Bytes &) { return Reply29(55, 0x31, {}); }, true, "Did not receive port value in command batch reply"},
        {[](const Bytes &) { return Reply29(55, 0x31, {1, 2}); }, true, "Did not receive port value in command batch reply"},
        {[](const Bytes &) { return Reply29(55, 0x31, {0}); }, false, "Unexpected payload in command batch reply"},
        {[](const Bytes &) { return Reply29(99, 0x31, {}); }, false, "Error processing command batch"},
    };
    for (const Case &c : cases) {
        Answer(c.answer);
        try {
            // A read sends its batch by itself; a single clock stays in the buffer until the
            // flush, so the failure appears there.
            if (c.read)
                worker->AddCommand(PldReadPin);
            else {
                worker->AddCommand(PldClock);
                worker->FlushBatch();
            }
            // Reached when nothing was thrown. The failure is recorded without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << "no failure for " << c.error;
        } catch (const std::exception &e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST_F(PldBatchTest, ABatchReplyOfAnotherSensorIsRefusedByTheWorkerItself)
{
    // A reply that would fit the batch reaches the worker's own queue directly, past the
    // dispatcher's sorting: the worker must still see that another sensor sent it.
    can.SetResponder([this](const TSentFrame &f) {
        if (f.Type() == 54)
            worker->PutReply(ClassifyCanReply(Reply29(55, 0x32, f.Data.back() == PldReadPin ? Bytes{1} : Bytes{})));
        // Nothing goes through the bus queue, so the reply put in directly is the one the worker
        // sees.
        return TReplies();
    });
    // Both kinds of batch are tried, each with a payload that would be right, so the sender is the
    // single thing wrong.
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "clock");
        try {
            if (read) {
                worker->AddCommand(PldReadPin);
            } else {
                worker->AddCommand(PldClock);
                worker->FlushBatch();
            }
            ADD_FAILURE() << "the reply of 0x32 was taken";
        } catch (const std::exception &e) {
            EXPECT_EQ(std::string(e.what()), "Error processing command batch");
        }
    }
}

TEST(PldFileNameTest, TheNameMustFitTypeAndHvClass)
{
    // The folder does not matter, and the type appears in the name without its dot: RNGE7.08
    // becomes RNGE708.
    EXPECT_TRUE(IsVmeFileNameValid("/x/PLD_RNGE708-01-HV2.VME", 2, "RNGE7.08"));
    EXPECT_TRUE(IsVmeFileNameValid("pld_rnge708-01-hv2.vme", 2, "RNGE7.08"));
    EXPECT_FALSE(IsVmeFileNameValid("PLD_RNGE708-01-HV3.VME", 2, "RNGE7.08"));
    EXPECT_FALSE(IsVmeFileNameValid("PLD_RNGE707-01-HV2.VME", 2, "RNGE7.08"));
    // The part between type and HV class must consist of digits.
    EXPECT_FALSE(IsVmeFileNameValid("PLD_RNGE708-0A-HV2.VME", 2, "RNGE7.08"));
    // The HV class in the name is a single digit, so HV12 is refused even for class 12.
    EXPECT_FALSE(IsVmeFileNameValid("PLD_RNGE708-01-HV12.VME", 12, "RNGE7.08"));
    EXPECT_FALSE(IsVmeFileNameValid("PLD_RNGE708-01-HV2.VM", 2, "RNGE7.08"));
    EXPECT_FALSE(IsVmeFileNameValid("PLD_RNGE708-01-HV2.VME", 2, "RNGE7"));
}

// ---------------------------------------------------------------- EEPROM image writer

namespace {

// Writes each sent frame as its type and data bytes in decimal: "98: 40 1" puts the value 1 at
// offset 40. The tests compare whole sequences, so an extra, missing or misplaced frame shows up
// as well.
std::vector<std::string> Pattern(TFakeCanThread &can)
{
    std::vector<std::string> p;
    for (const TSentFrame &f : can.Sent()) {
        std::string t = std::to_string(f.Type()) + ":";
        for (uint8_t b : f.Data)
            t += " " + std::to_string(b);
        p.push_back(t);
    }
    return p;
}

} // namespace

TEST(ConfigUpdateTest, ASpeedChangeOfATwoKImageSelectsEveryBlockAndWritesTwoGroups)
{
    TFakeCanThread can;
    can.SetResponder(EepromSensorResponder(5, true));
    Images img;
    img.read[0] = 2;
    img.read[1] = 16;
    // 2 + 16 + 255 + 238 = 511, which is 0x01FF. The 1 added at offset 40 makes it 0x0200, so both
    // checksum bytes change and both must be written.
    img.read[100] = 255;
    img.read[101] = 238;   // sum 0x01FF: the new speed code carries into the checksum's high byte
    StoreImageChecksum(img.read);
    img.work = img.read;
    img.work[40] = 1;   // 500 kbit/s
    StoreImageChecksum(img.work);
    TCOnfigUpdateThread worker(&can, img.Sensor(5));
    RunWorkers(can, {&worker}, {255});
    EXPECT_TRUE(worker.Success());
    // After the probe "104: 0" the blocks 0 to 7 of 256 bytes are selected as 128 + block. Offset
    // 40 lies in block 0; the checksum at 2046 and 2047 is at 254 and 255 of block 7. The empty 98
    // at the end is the reset.
    const std::vector<std::string> expected = {
        "104: 0",   "104: 128", "98: 40 1", "104: 129", "104: 130", "104: 131", "104: 132", "104: 133", "104: 134",
        "104: 135", "98: 254 " + std::to_string(img.work[2046]) + " 255 " + std::to_string(img.work[2047]), "98:"};
    EXPECT_EQ(Pattern(can), expected);
    // The read image took over the working image.
    EXPECT_EQ(img.read, img.work);
}

TEST(ConfigUpdateTest, AnUnchangedImageSelectsEachBlockAndOnlyResets)
{
    TFakeCanThread can;
    can.SetResponder(EepromSensorResponder(5, false));
    Images img;
    img.read[1] = 2;   // 256 bytes: one block
    StoreImageChecksum(img.read);
    img.work = img.read;
    TCOnfigUpdateThread worker(&can, img.Sensor(5));
    RunWorkers(can, {&worker}, {255});
    EXPECT_TRUE(worker.Success());
    // The first selection is the probe and the second selects the single block. With no byte
    // changed, the reset follows directly.
    EXPECT_EQ(Pattern(can), (std::vector<std::string>{"104: 0", "104: 0", "98:"}));
}

TEST(ConfigUpdateTest, ACorrectedSizeCodeGetsItsChecksumRecomputed)
{
    // The sensor has the small EEPROM, the image claims 2 KB: 512 bytes are written with
    // size code 4, and the checksum the sensor tests (at 510) covers what it now holds.
    TFakeCanThread can;
    // The second argument picks the size of the played EEPROM: false is the small one, whose
    // blocks are selected without the 128.
    can.SetResponder(EepromSensorResponder(6, false));
    Images img;
    img.read[0] = 1;
    img.read[1] = 16;
    img.read[100] = 0x55;
    StoreImageChecksum(img.read);
    img.work = img.read;
    TCOnfigUpdateThread worker(&can, img.Sensor(6));
    RunWorkers(can, {&worker}, {255});
    EXPECT_TRUE(worker.Success());
    // The expected checksum is computed independently, from the image with the size code the
    // sensor should end up with.
    TEepromImage corrected = img.read;
    corrected[1] = 4;
    const uint16_t sum = CalcImageChecksum(corrected);
    // The size code goes to offset 1 of block 0. The checksum at 510 and 511 is at 254 and 255 of
    // block 1, low byte first.
    const std::vector<std::string> expected = {"104: 0",  "104: 0", "98: 1 4", "104: 1",
                                               "98: 254 " + std::to_string(sum & 0xFF) + " 255 " + std::to_string(sum >> 8),
                                               "98:"};
    EXPECT_EQ(Pattern(can), expected);
}

TEST(ConfigUpdateTest, ASensorThatNeverConfirmsFailsAfterThreeTries)
{
    // Without a responder, the fake bus leaves each frame unanswered.
    TFakeCanThread can;
    Images img;
    img.read[1] = 2;
    img.work = img.read;
    img.work[41] = 3;
    TCOnfigUpdateThread worker(&can, img.Sensor(9));
    // Each try waits for the whole window, so a short one keeps the three tries quick.
    worker.ReplyWindowMs = 50;
    std::vector<int> statuses;
    worker.OnStatus = [&](TUpdateThread *, int s) { statuses.push_back(s); };
    RunWorkers(can, {&worker}, {255});
    EXPECT_FALSE(worker.Success());
    EXPECT_EQ(statuses.back(), UpdateStatusFailed);
    // Three probes and no reset: the very first block selection failed.
    EXPECT_EQ(Pattern(can), (std::vector<std::string>{"104: 0", "104: 0", "104: 0"}));
    // The read image stands for what the sensor holds, so an unconfirmed change must not appear in
    // it.
    EXPECT_EQ(img.read[41], 0);
}

// A sensor that confirms its first group twice and never takes the second: the repeated
// confirmation arrives while the second group waits for its own, and must not be taken for
// it (the dialog would report bytes as written that the sensor never holds).
TEST(ConfigUpdateTest, OnlyTheConfirmationOfTheGroupJustWrittenCounts)
{
    TFakeCanThread can;
    can.SetResponder([](const TSentFrame &f) {
        TReplies r;
        if (f.Node() != 5 || f.Standard)
            return r;
        // The block selection is confirmed with the block number, without the high bit that marks
        // the large EEPROM.
        if (f.Type() == 104)
            r.push_back(Reply29(105, 5, {uint8_t(f.Data[0] & 0x7F)}));
        else if (f.Type() == 98 && !f.Data.empty() && f.Data[0] == 41) {
            // The same confirmation is sent twice. The first ends the wait for this group; the
            // second is still around when the next group waits.
            r.push_back(Reply29(99, 5, f.Data));
            r.push_back(Reply29(99, 5, f.Data));
        }
        return r;
    });
    Images img;
    img.read[1] = 2;   // 256 bytes: one block
    img.work = img.read;
    img.work[41] = 3;    // the group of 40..43
    // Just byte 100 of its group differs, so the frame is "98: 100 7", the text counted below.
    img.work[100] = 7;   // the group of 100..103, which the sensor never confirms
    TCOnfigUpdateThread worker(&can, img.Sensor(5));
    worker.ReplyWindowMs = 50;
    RunWorkers(can, {&worker}, {255});
    EXPECT_FALSE(worker.Success());
    // The second group was sent three times, each waiting for its own confirmation.
    int second = 0;
    for (const std::string &p : Pattern(can))
        second += p == "98: 100 7";
    EXPECT_EQ(second, 3) << ::testing::PrintToString(Pattern(can));
    // A repeated confirmation taken for this group would have put the 7 into the read image.
    EXPECT_EQ(img.read[100], 0);
}
