#pragma once
// The PLD update of RNGE7 sensors: the programming library interprets the programming
// file and drives the PLD's port through call-backs; the worker turns every call-back
// into a short command, collects them in batches of up to eight bytes and sends each
// batch to its sensor (CAN type 54), whose confirmation (type 55) carries the byte read
// back when the batch ends with a read. Every worker loads a copy of its own of the
// library file, because the library keeps its state in globals.

#include "UnitUpdateThread.h"
#include "VmeLibApi.h"

#include "DynLib.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One loaded copy of the library with its four functions; raises EUpdateError when the
// copy cannot be loaded or lacks a function. Destroying it unloads the copy.
class TVmeDllInstance {
public:
    TVmeDllInstance(const std::string &DllName, const std::string &Folder);
    TVmeDllInstance(const TVmeDllInstance &) = delete;
    TVmeDllInstance &operator=(const TVmeDllInstance &) = delete;

    TVmeDoProgramming doProgramming = nullptr;
    TVmeGetErrorMessage getErrorMessage = nullptr;
    TVmePrepareProgramming prepareProgramming = nullptr;
    TVmeSetCallbacks setCallbacks = nullptr;

private:
    TDynLib FLibrary;
};

// The batch command codes.
enum : uint8_t {
    PldSetPin = 1,
    PldReadPin = 2,
    PldClock = 3,
    PldPause = 4,
    PldBeginProgramming = 5,
    PldEndProgramming = 6
};

class TPldUpdateThread : public TUpdateThread {
public:
    // The library file in the program folder, by its Windows name (mapped to the shared
    // object beside the program when it is loaded).
    static constexpr const char *LibraryName = "libvme2.dll";

    TPldUpdateThread(TCommunicationThread *CommThread, std::shared_ptr<const std::vector<uint8_t>> VmeData,
                     int CopyNumber, TUpdateSensor Sensor);
    ~TPldUpdateThread() override;

    // The folder of libvme2 (the program's folder unless a test sets another), with a
    // trailing delimiter.
    std::string ProgramFolder;

    // "libvme2-" + copy number + ".dll"; loaded as the shared object of that name.
    std::string LibraryCopyName() const;
    // Copies the library into a folder of this user's own (made for the worker, mode
    // 0700) rather than into the program folder, which is often not writable and where
    // another user could plant a file; the copy is loaded by its full path.
    bool CopyLibrary();
    void DeleteLibraryCopy();
    const std::string &CopyFolder() const { return FCopyFolder; }

    // The batch road. AddCommand returns the byte read when the command ended a batch
    // that ends in a read, else 0.
    uint8_t AddCommand(uint8_t Code, bool HasArgument = false, uint8_t Argument = 0);
    uint8_t AddCommand3(uint8_t Code, uint8_t First, uint8_t Second);
    uint8_t FlushBatch();
    int BatchCount() const { return FCount; }

    // Progress as the library reports its place in the data.
    void ReportPosition(const uint8_t *Position);

protected:
    void DoUpdate() override;

private:
    static uint8_t CallbackA(void *Context, uint8_t Pin, uint8_t Level);
    static uint8_t CallbackB(void *Context);
    static uint8_t CallbackC(void *Context);
    static uint8_t CallbackD(void *Context, uint16_t Count);
    static void CallbackE(void *Context, const uint8_t *Position);
    // Runs a call-back's work; a failure is kept (the library cannot carry it) and every
    // later call-back does nothing, so the run ends without further traffic.
    template <class F> uint8_t Guarded(F &&Work);

    std::shared_ptr<const std::vector<uint8_t>> FVmeData;
    int FCopyNumber;
    uint8_t FBatch[8] = {};
    int FCount = 0;
    uint8_t FLastCode = 0;
    const uint8_t *FDataStart = nullptr;
    std::unique_ptr<TVmeDllInstance> FInstance;
    std::string FCopyFolder;
    std::string FCallbackError;
    int FLastProgress = -1;
};

// The file-name rule of the VME file: the name without its folder, upper-cased, is
// "PLD_RNGE7" + the two version digits of the type name (its characters 7 and 8) + "-"
// + two digits + "-HV" + the HV class (one digit) + ".VME".
bool IsVmeFileNameValid(const std::string &FileName, int HvClass, const std::string &TypeName);
