/*
 * Runs one PLD update on its own thread, from a private library copy to the final status. DoUpdate
 * hands the file data to the library, whose doProgramming then calls back into this object; the
 * pin, clock and pause call-backs pack commands into FBatch, and FlushBatch sends them and waits
 * for the sensor's confirmation. Errors are exceptions on the thread's side but are parked in
 * FCallbackError while library code is on the stack. The library has to be unloaded before its
 * copy is deleted, and the data has to outlive the run.
 */
#include "UnitPldUpdate.h"

#include "CommandLine.h"
#include "SysUtils.h"

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::string &Text) { throw EUpdateError(Text); }

// Copies From to To (created new, owner only); false on any failure, To removed then.
bool CopyFileTo(const std::string &From, const std::string &To)
{
    const int in = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes the open fail when the name already exists, a link included, so nothing is
    // overwritten.
    const int out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        ssize_t done = 0;
        // write may take fewer bytes than offered, so the loop resumes at done. A result of 0
        // counts as failure, as it would otherwise repeat without end.
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // A delayed write error may show up only at close, so its result decides too.
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlink(To.c_str());
    return ok;
}

} // namespace

// ---------------------------------------------------------------- TVmeDllInstance

TVmeDllInstance::TVmeDllInstance(const std::string &DllName, const std::string &Folder)
{
    std::string error;
    if (!FLibrary.Load(DllName, error, Folder))
        Fail("Cannot load VME ISP DLL " + DllName + ": " + error);
    doProgramming = reinterpret_cast<TVmeDoProgramming>(FLibrary.Symbol("doProgramming"));
    getErrorMessage = reinterpret_cast<TVmeGetErrorMessage>(FLibrary.Symbol("getErrorMessage"));
    prepareProgramming = reinterpret_cast<TVmePrepareProgramming>(FLibrary.Symbol("prepareProgramming"));
    setCallbacks = reinterpret_cast<TVmeSetCallbacks>(FLibrary.Symbol("setCallbacks"));
    // Names the first function not found, or stays null when all four are there. Callers can then
    // use the pointers without testing them. Throwing from here still destroys FLibrary.
    const char *missing = !doProgramming        ? "doProgramming"
                          : !getErrorMessage    ? "getErrorMessage"
                          : !prepareProgramming ? "prepareProgramming"
                          : !setCallbacks       ? "setCallbacks"
                                                : nullptr;
    if (missing != nullptr)
        Fail(std::string("Cannot locate function '") + missing + "' in VME ISP DLL " + DllName);
}

// ---------------------------------------------------------------- TPldUpdateThread

TPldUpdateThread::TPldUpdateThread(TCommunicationThread *CommThread,
                                   std::shared_ptr<const std::vector<uint8_t>> VmeData, int CopyNumber,
                                   TUpdateSensor Sensor)
    : TUpdateThread(CommThread, Sensor), ProgramFolder(ExtractFilePath(ExecutablePath())), FVmeData(std::move(VmeData)),
      FCopyNumber(CopyNumber)
{
}

TPldUpdateThread::~TPldUpdateThread()
{
    // The thread uses members of this class, which are gone by the time the base destructor runs,
    // so the wait has to happen here, before anything is released.
    WaitFor();
    FInstance.reset();
    DeleteLibraryCopy();
}

std::string TPldUpdateThread::LibraryCopyName() const { return "libvme2-" + std::to_string(FCopyNumber) + ".dll"; }

bool TPldUpdateThread::CopyLibrary()
{
    // Removes an earlier copy first; otherwise its folder name would be overwritten below and the
    // folder left behind.
    DeleteLibraryCopy();
    std::string pattern = QDir::tempPath().toStdString() + "/q60-pld-XXXXXX";
    // mkdtemp replaces the six X in place and so needs a writable buffer ending in a zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (::mkdtemp(name.data()) == nullptr)
        return false;
    // Set before the file is copied, so that DeleteLibraryCopy can find and remove the folder when
    // the copy fails.
    FCopyFolder = IncludeTrailingPathDelimiter(name.data());
    const std::string from = IncludeTrailingPathDelimiter(ProgramFolder) + SharedObjectName(LibraryName);
    if (!CopyFileTo(from, FCopyFolder + SharedObjectName(LibraryCopyName()))) {
        DeleteLibraryCopy();
        return false;
    }
    return true;
}

void TPldUpdateThread::DeleteLibraryCopy()
{
    // An empty name means there is no copy, so repeated calls do nothing. Below, the file goes
    // first because rmdir removes only an empty folder.
    if (FCopyFolder.empty())
        return;
    ::unlink((FCopyFolder + SharedObjectName(LibraryCopyName())).c_str());
    ::rmdir(FCopyFolder.c_str());
    FCopyFolder.clear();
}

uint8_t TPldUpdateThread::AddCommand(uint8_t Code, bool HasArgument, uint8_t Argument)
{
    // Setting this before the flush below does not mislead it: a full batch is sent at once, so at
    // most seven bytes wait here, and a one-byte read always fits behind them.
    FLastCode = Code;
    const int size = HasArgument ? 2 : 1;
    // A command is never split over two batches: with seven bytes waiting, a two-byte command
    // sends those seven first.
    if (FCount + size > 8)
        FlushBatch();
    FBatch[FCount++] = Code;
    if (HasArgument)
        FBatch[FCount++] = Argument;
    // A read has to end its batch, because the reply carries one value and the library needs it
    // before it can go on.
    if (Code == PldReadPin || FCount == 8)
        return FlushBatch();
    return 0;
}

uint8_t TPldUpdateThread::AddCommand3(uint8_t Code, uint8_t First, uint8_t Second)
{
    FLastCode = Code;
    // Three bytes fit behind at most five; exactly five fills the batch, which is then sent below.
    if (FCount > 5)
        FlushBatch();
    FBatch[FCount++] = Code;
    FBatch[FCount++] = First;
    FBatch[FCount++] = Second;
    if (FCount == 8)
        FlushBatch();
    return 0;
}

uint8_t TPldUpdateThread::FlushBatch()
{
    if (FCount == 0)
        return 0;
    const uint32_t a = FSensor.NodeAddress;
    const int count = FCount;
    // Reset before sending, so that a batch whose reply fails is not sent again by a later flush.
    FCount = 0;
    auto reply = SendAndWait(new TCanPldBatchCommand(a, FBatch, count), 2000, false);
    if (!reply)
        Fail("Did not receive any reply");
    auto batch = ReplyAs<TCanPldBatchReply>(reply);
    if (!batch || batch->Address != a)
        Fail("Error processing command batch");
    // The last command decides what the reply must hold: one byte after a read, none otherwise.
    // Any other length ends the update.
    if (FLastCode == PldReadPin) {
        if (batch->DataCount() != 1)
            Fail("Did not receive port value in command batch reply");
        return batch->Byte(0);
    }
    if (batch->DataCount() != 0)
        Fail("Unexpected payload in command batch reply");
    return 0;
}

template <class F> uint8_t TPldUpdateThread::Guarded(F &&Work)
{
    // Only the first failure is kept. The 0 returned from then on is a filler, not a pin level, so
    // the library's result means nothing once FCallbackError is set.
    if (!FCallbackError.empty())
        return 0;
    try {
        return Work();
    } catch (const std::exception &e) {
        FCallbackError = e.what();
    } catch (...) {
        FCallbackError = "Unknown error";
    }
    return 0;
}

uint8_t TPldUpdateThread::CallbackA(void *Context, uint8_t Pin, uint8_t Level)
{
    auto *t = static_cast<TPldUpdateThread *>(Context);
    // Bit 7 carries the level and the lower seven bits the pin: pin 3 high is 0x83, pin 3 low is
    // 0x03.
    return t->Guarded([&] { return t->AddCommand(PldSetPin, true, uint8_t((Pin & 0x7F) | (Level != 0 ? 0x80 : 0))); });
}

uint8_t TPldUpdateThread::CallbackB(void *Context)
{
    auto *t = static_cast<TPldUpdateThread *>(Context);
    return t->Guarded([&] { return t->AddCommand(PldReadPin); });
}

uint8_t TPldUpdateThread::CallbackC(void *Context)
{
    auto *t = static_cast<TPldUpdateThread *>(Context);
    return t->Guarded([&] { return t->AddCommand(PldClock); });
}

uint8_t TPldUpdateThread::CallbackD(void *Context, uint16_t Count)
{
    auto *t = static_cast<TPldUpdateThread *>(Context);
    // The count travels low byte first: 1000 = 0x03E8 is sent as E8 03.
    return t->Guarded([&] { return t->AddCommand3(PldPause, uint8_t(Count & 0xFF), uint8_t(Count >> 8)); });
}

void TPldUpdateThread::CallbackE(void *Context, const uint8_t *Position)
{
    static_cast<TPldUpdateThread *>(Context)->ReportPosition(Position);
}

void TPldUpdateThread::ReportPosition(const uint8_t *Position)
{
    // Position has to point into the buffer given to prepareProgramming, as the progress is its
    // distance from the start.
    if (FDataStart == nullptr || Position < FDataStart)
        return;
    const int p = static_cast<int>(Position - FDataStart);
    // Repeated positions are not reported again; the initial -1 lets position 0 through.
    if (p != FLastProgress) {
        FLastProgress = p;
        NotifyProgress(p);
    }
}

void TPldUpdateThread::DoUpdate()
{
    bool copied = false;
    try {
        NotifyStatus(UpdateStatusRunning);
        NotifyTask("Preparing update...");
        if (!CopyLibrary())
            Fail("Cannot create instance of VME ISP DLL");
        copied = true;
        // The library takes the length as 16 bits; 65536 would arrive as 0.
        if (!FVmeData || FVmeData->size() > 65535)
            Fail("The VME file is longer than 65535 bytes and cannot be handed to the VME ISP DLL");
        FInstance = std::make_unique<TVmeDllInstance>(LibraryCopyName(), FCopyFolder);
        FCount = 0;
        FCallbackError.clear();
        // Set before any call-back can run, since ReportPosition measures from it. FVmeData keeps
        // the buffer alive throughout.
        FDataStart = FVmeData->data();
        FInstance->prepareProgramming(FDataStart, static_cast<uint16_t>(FVmeData->size()));
        NotifyMax(static_cast<int>(FVmeData->size()));
        FInstance->setCallbacks(this, CallbackA, CallbackB, CallbackC, CallbackD, CallbackE);
        AddCommand(PldBeginProgramming);
        // Sent alone, so a sensor that does not confirm ends the update before the library starts.
        FlushBatch();
        NotifyTask("Programming firmware ...");
        const int result = FInstance->doProgramming();
        // Checked ahead of result, which may only reflect the filler zeros. Nothing more is sent
        // to the sensor in this case.
        if (!FCallbackError.empty())
            Fail(FCallbackError);
        // Sends the commands still waiting in a part-filled batch, then the end command on its
        // own. This happens for a non-zero result too, before the error is raised.
        FlushBatch();
        AddCommand(PldEndProgramming);
        FlushBatch();
        if (result != 0) {
            char text[VmeErrorBufferSize] = {};
            FInstance->getErrorMessage(static_cast<int8_t>(result), text);
            // Guarantees an end to the text even if the library fills the whole buffer.
            text[VmeErrorBufferSize - 1] = 0;
            Fail(text);
        }
        SetSuccess();
        NotifyStatus(UpdateStatusSuccess);
    } catch (const std::exception &e) {
        NotifyStatus(UpdateStatusFailed);
        NotifyError(e.what());
    }
    // Reached after success and failure alike. Unloading comes before deletion, and copied is
    // false only when CopyLibrary has failed and cleaned up itself.
    FInstance.reset();
    if (copied)
        DeleteLibraryCopy();
    NotifyTask("");
}

bool IsVmeFileNameValid(const std::string &FileName, int HvClass, const std::string &TypeName)
{
    const std::string name = UpperCase(ExtractFileName(FileName));
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // 22 is 9 + 2 + 1 + 2 + 4 + 4, the lengths of the parts compared below. The other limits keep
    // the TypeName indexes valid and the HV class to one digit.
    if (name.size() != 22 || TypeName.size() < 8 || HvClass < 0 || HvClass > 9)
        return false;
    // With "12" as the type's version digits and HV class 3, "pld_rnge712-05-hv3.vme" is accepted.
    // TypeName is not upper-cased, so a lower-case letter in those two places never matches.
    return name.compare(0, 9, "PLD_RNGE7") == 0 && name[9] == TypeName[6] && name[10] == TypeName[7] &&
           name[11] == '-' && digit(name[12]) && digit(name[13]) &&
           name.compare(14, 4, "-HV" + std::to_string(HvClass)) == 0 && name.compare(18, 4, ".VME") == 0;
}
