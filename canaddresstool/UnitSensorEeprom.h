#pragma once
// Reading and writing one sensor's configuration EEPROM over the sensor bus (through the CAN
// adapter or CAN over VKX): block select, byte and bulk reads, pair writes, the whole image
// and the difference write, and the sensor entry that the main window keeps per listed
// sensor. All requests follow one pattern: send with free-after, then take replies from the
// CAN protocol's queue until one of the expected class comes from the sensor to the PC,
// four tries, then a question whether to go on. The answers carry no positions, so a
// repeated answer would be taken for the next request's: a whole image counts only when no
// surplus answer came while it was read and its checksum holds, or when a second read gives
// the same bytes. Runs on the GUI thread, which it keeps responsive while it waits.

#include "UnitEepromImage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TCommunicationThread;
class TMessageQueue;
class TCanMessage;
class TMessage;
class TCanWriteEepromConfirmation;

// Whether a write confirmation repeats exactly the (address, value) pairs just written, no
// more and no fewer: a late or repeated confirmation of another group, one naming other
// values, or one that repeats part of the pairs or adds to them, does not confirm this write.
bool ConfirmsWrite(const TCanWriteEepromConfirmation &Confirmation,
                   const std::vector<std::pair<uint8_t, uint8_t>> &Pairs);

// The main window's record of one listed sensor.
struct TSensorEntry {
    TSensorEntry() { ReadTables.fill(0xFF); WorkTables.fill(0xFF); }
    TEepromImage ReadImage{};   // the EEPROM as last read
    TEepromImage WorkImage{};   // the image to be written; edits go here
    uint32_t NodeId = 0;        // CAN address 1..31 or device-number identifier
    uint8_t Atmel = 0;          // block-structured 2 KB EEPROM of the ATMEL controller
    uint8_t HardwareVersion = 0;
    uint8_t Bulk = 0;           // read in bulk: the sensor also answers flash reads
    uint8_t TablesRead = 0;
    std::array<uint8_t, 4 * 1024> ReadTables;
    std::array<uint8_t, 4 * 1024> WorkTables;
    uint8_t ChecksumValid = 0;
    // The problem bits of its error-status report (a configuration error), 0 for none.
    uint16_t ReportedProblems = 0;
    // Its configuration could not be read: the images hold nothing of the sensor.
    bool ConfigReadFailed = false;
    // Automatic mode: write even when nothing differs (the image was found invalid).
    bool MarkedForWrite = false;
};

class TSensorEepromAccess {
public:
    // What the window shows while the routines run; every call may be left empty.
    struct THost {
        // The question after four failed tries (Yes = go on).
        std::function<bool(const std::string &Question)> AskRetry;
        std::function<void(bool Visible, int Maximum)> ProgressShow;
        std::function<void(int Position)> Progress;
        std::function<void(const std::string &Text)> SubAction;   // empty text hides it
        std::function<void(const std::string &Text)> Action;      // empty text hides it
        std::function<void()> Beep;
        // Why an image is read again or not taken (for the event log).
        std::function<void(const std::string &Text)> Report;
        // The image just written could not be saved as LogWrite asks (the reason names the file).
        std::function<void(const std::string &Error)> LogSaveFailed;
    };

    // CanThread must have the CAN protocol bound; it stays the caller's.
    explicit TSensorEepromAccess(TCommunicationThread *CanThread);

    THost Host;
    bool ViaServicePort = false;   // bulk reads in pieces of 512 bytes
    bool LogWrite = false;         // save every image written (a failed save goes to Host.LogSaveFailed)
    std::string ExportFolder;      // where SaveImageFile writes

    // The write record of the last WriteSensorConfig.
    TEepromImage OldImage{};
    TEepromImage NewImage{};
    bool ConfigurationDone = false;
    std::string LastSavedBaseName;

    // Time base of the request pattern (tests may shorten them); scaled by the queue's time unit.
    int ReplyWindowMs = 300;
    int QueueWaitMs = 200;

    bool EnableEepromBlock(uint32_t Sensor, uint8_t Block, bool &BlockMode, bool Enable);
    bool ReadEepromBytes(uint32_t Sensor, const std::vector<uint8_t> &Addresses, std::vector<uint8_t> &Values, bool Retry);
    // Up to four pairs; the confirmation must repeat them, else the try fails.
    bool WriteEepromPairs(uint32_t Sensor, const std::vector<uint8_t> &Addresses, const std::vector<uint8_t> &Values);
    // Count bytes from Start into Buffer; a try that stalls is continued where it stopped.
    // Fails at once (no question) when nothing at all came, so that the caller can fall back.
    bool BulkReadEeprom(uint32_t Sensor, uint8_t *Buffer, bool Retry, int Count, int Start);
    // The whole image, read until it can be trusted (at most MaxImageReads times); on failure
    // Buffer and Image are left as they were.
    bool ReadSensorConfig(uint32_t Sensor, TEepromImage &Buffer, bool &Bulk, TEepromImage &Image);
    int MaxImageReads = 4;
    // Writes the bytes in which NewImage differs from OldImage, then the configuration reset.
    bool WriteSensorConfig(uint32_t Sensor, const TEepromImage &NewImage, const TEepromImage &OldImage);
    // ExportFolder / ImageFileBaseName + ".bin", the image's size in bytes, replacing a
    // file of that name only when complete (a link there is replaced, never followed);
    // false with the reason in LastSaveError.
    bool SaveImageFile(const TEepromImage &Image);
    std::string LastSaveError;

    // Number of requests sent so far (every try counts).
    int RequestsSent() const { return FRequests; }

    TMessageQueue *Queue() const;
    int TimeUnit() const;
    // The next message of the queue within Ms (scaled); none on a time-out.
    std::unique_ptr<TMessage> Take(int Ms);
    // Takes messages until none is left.
    void EmptyQueue();
    // The next message already in the queue; none when it is empty.
    std::unique_ptr<TMessage> Poll();
    // Sends with free-after; the message belongs to the thread from here on.
    void Send(TCanMessage *Message);
    // EEPROM answers of Sensor that were not taken for a request since the last image read
    // began (stale ones found in the queue, repeated bulk frames, answers of another block).
    int SurplusAnswers() const { return FSurplus; }

private:
    // One try: send Make(), then wait for a reply Accept takes from Sensor to the PC.
    bool Try(const std::function<TCanMessage *()> &Make, uint32_t Sensor,
             const std::function<bool(const TCanMessage &)> &Accept);
    bool Ask(const std::string &Question);
    // Reads the image once, as the sensor answers.
    bool ReadImageOnce(uint32_t Sensor, TEepromImage &Image, bool &Bulk);
    // Takes what the queue holds without waiting; counts the EEPROM answers of Sensor.
    int DiscardStale(uint32_t Sensor);
    // After a broken bulk stream: takes messages until the sensor's frames have stopped.
    void SettleBulkStream(uint32_t Sensor);
    void Report(const std::string &Text);
    void ShowProgress(bool Visible, int Maximum);
    void SetProgress(int Position);

    TCommunicationThread *FThread;
    int FRequests = 0;
    int FSurplus = 0;
};

// Lets the GUI run pending events (no effect without an application object).
void ProcessPendingEvents();
