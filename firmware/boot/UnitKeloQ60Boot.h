#pragma once
// TKeloQ60Boot: programs, compares and checks the whole flash of a Q60 analyzer
// through the processor's bootstrap mode, so that also an analyzer with an
// empty or damaged flash can be revived. One engine serves one connection:
// power cycle, monitor and flash driver (UnitNorvMiniMon), identification of
// the flash and of what it holds, preparation of the firmware image, and then
// program, compare or CRC check sector by sector.
//
// The engine reports through message boxes, or into the serial log in automatic
// execution; its progress goes to the boot dialog through TKeloQ60BootView.

#include "UnitKeloQ60Cl.h"
#include "UnitNorvMiniMon.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QWidget;

constexpr int BootSectorCount = 11;

// What the boot dialog starts with.
struct TBootDialogSetup {
    std::string ProductText;     // "Q60 product: ..." or ''
    std::string DeviceNoText;    // "Q60 device no.: ..." or ''
    std::string FirmwareText;    // "Q60 firmware #1: ..." or ''
    std::string Firmware2Text;   // "Q60 firmware #2: ..." or ''
    std::string HexFileName;
    uint32_t ChipId = 0;
    bool AutoExec = false;
    bool Expert = false;
    int Address = 0;             // 1..239, or 0 for none
    int SizeClass = 1;
};

enum class TBootAction { None, Program, Compare, Check };

struct TBootChoice {
    TBootAction Action = TBootAction::None;
    std::array<bool, BootSectorCount> Selected{};
    int Address = 0;             // the address box's entry; 0 when none is selected
};

// The boot dialog as the engine drives it.
class TKeloQ60BootView {
public:
    virtual ~TKeloQ60BootView() = default;
    virtual void SetSector(int Sector, bool Loaded, bool Enabled, uint32_t ByteCount,
                           const std::vector<std::string> &Segments) = 0;
    virtual void SetProgramAllowed(bool Allowed) = 0;
    // Runs until Program, Compare, Check, Abort, Escape or closing; in automatic
    // execution Program is pressed on every pass.
    virtual TBootChoice WaitForChoice() = 0;
    virtual void Lock() = 0;
    virtual void ShowErasure(const std::string &Text) = 0;
    virtual void ShowProgram(const std::string &Text) = 0;
    virtual void ShowVerify(const std::string &Text) = 0;
    virtual void SetProgramBar(uint32_t Position, uint32_t Max) = 0;
    virtual void SetVerifyBar(uint32_t Position, uint32_t Max) = 0;
    virtual void SetSectorResult(int Sector, bool Ok, const std::string &Text) = 0;
    virtual void CloseView() = 0;
};
using TBootViewFactory = std::function<std::unique_ptr<TKeloQ60BootView>(const TBootDialogSetup &, QWidget *Owner)>;
// The differences window: caption and lines.
using TBootDifferencesShow = std::function<void(const std::string &Caption, const std::vector<std::string> &Lines,
                                                QWidget *Owner)>;

// The HEX file dialog: its settings, and the call that shows it (true with FileName
// when a file was accepted).
struct TBootOpenDialog {
    std::string Title;
    std::string DefaultExt;
    std::string Filter;
    std::string InitialDir;
    std::string FileName;
    std::function<bool(TBootOpenDialog &)> Execute;
};

// Waits of the engine that tests may shorten.
struct TKeloQ60BootTimings {
    int PowerOffMs = 3000;
    int PowerOnMs = 1000;
    int EraseTimeoutMs = 8000;
    int ProgramTimeoutMs = 1000;
};
extern TKeloQ60BootTimings KeloQ60BootTimings;

class TKeloQ60Boot {
public:
    TKeloQ60Boot(QWidget *Owner, bool Expert, bool Logging, const std::string &PortName, int BaudRate,
                 uint16_t PresetAddress, const std::string &PresetHexFile, const std::string &PowerCtrlPort,
                 bool AutoExec);
    ~TKeloQ60Boot();
    TKeloQ60Boot(const TKeloQ60Boot &) = delete;
    TKeloQ60Boot &operator=(const TKeloQ60Boot &) = delete;

    bool Initialize(QLabel *MessageLabel, QLineEdit *ResponseEdit);
    bool SelectHexFile(TBootOpenDialog &OpenDialog, std::string &DefaultFolder);
    bool ReadQ60FirmwareAndPrepareBoot();
    bool ExecuteBoot(bool &ProgramChosen, bool &CompareChosen, bool &CheckChosen);
    void CloseAndReport();

    // Settings.
    std::string PortName;
    int BaudRate = 0;
    bool Logging = false;
    bool Expert = false;
    bool AutoExec = false;
    std::string PowerCtrlPort;
    std::string PresetHexFile;
    uint16_t PresetAddress = 0;
    QWidget *Owner = nullptr;

    std::unique_ptr<TNorvComPortMiniMon> MiniMon;

    // Results of the initialisation.
    std::string ResponseText;
    // Why the last Initialize failed, and how to go on ('' after a success).
    std::string InitFailure;
    uint16_t OldSyscon = 0;
    uint16_t OldBuscon0 = 0;
    uint16_t Word3 = 0;
    uint32_t ChipId = 0;
    int FlashSizeClass = -1;
    bool Sector0CrcOk = false;
    bool SignatureOk = false;
    bool KernelOk = false;
    TKeloQ60KernelInfo KernelInfo;
    bool AdaptedCrcOk = false;
    bool InherentCrcOk = false;
    std::string AdaptedName;
    std::string InherentName;

    // The image of the chosen file.
    std::unique_ptr<TKeloQ60Mem> Image;
    std::string HexFileName;
    std::string HexBaseName;
    bool ImageValid = false;
    std::array<TNorvMemSegmentTable, BootSectorCount> SectorTables{};
    std::array<uint32_t, BootSectorCount> SectorBytes{};
    uint32_t TotalBytes = 0;
    std::array<bool, BootSectorCount> Selected{};
    std::array<bool, BootSectorCount> OddStart{};
    std::array<bool, BootSectorCount> BadSignature{};
    bool ImageBad = false;
    bool KernelPrepared = false;
    // Product and device number of the file's kernel data when the analyzer had none.
    std::string FileProductText;
    std::string FileDeviceNoText;

    bool AutoExecSucceeded = false;
    std::vector<std::string> Differences;

    // Hooks of the program (the boot dialog, the differences window); tests replace them.
    TBootViewFactory CreateView;
    TBootDifferencesShow ShowDifferences;
    // The message box wrapper's texts as they were shown or logged, for the result checks.
    std::vector<std::string> Messages;

    int LastSector() const { return FlashSizeClass == 0 ? 6 : 10; }

private:
    enum class TMsgKind { Info, Warning, Error };
    void Message(const std::string &Text, TMsgKind Kind);
    void Log(const std::string &Text);
    void ResetResults();
    void ClearImageResults();
    bool LoadImage(bool Prepare);
    // False when an automatic run could not switch the power: the run then ends at once.
    bool PowerCycle();
    // "COM41's control lines" or "COM40's RTS line": what switches the power in automatic execution.
    std::string PowerSwitchText() const;
    bool ProgramFlash();
    bool EraseAndProgramSector(int Sector);
    bool CompareFlash();
    bool CheckFlashCrcs();
    bool EraseSector(int Sector, int &Code);
    // EraseSector with its progress and its time on the dialog's erase line.
    bool EraseSectorShown(int Sector, int &Code);

    TKeloQ60BootView *View = nullptr;
};

// The success mark of an automatic run: <data folder>"AutoExecSuccess.txt".
std::string AutoExecSuccessFileName();
// Leaves the result file FileName holding Content, or none when Content is empty. Only a
// regular file of that name (or none) is replaced or removed, and a new one is written under
// a temporary name and renamed into place; a folder, a link, a pipe or a device there is left
// as it is and nothing is written through it. False with Error naming the file and why when
// the result could not be left.
bool LeaveResultFile(const std::string &FileName, const std::string &Content, std::string &Error);
// Why File cannot be programmed, as far as the file alone tells (it is not a regular file,
// cannot be read, or holds no valid Q60 firmware), naming it; '' when nothing is wrong with it.
std::string FirmwareFileFault(const std::string &File);

// "$" and six upper-case hexadecimal digits.
std::string BootAddressText(uint32_t Address);
// The byte of a difference line: "$" + two hexadecimal digits + " [" + character + "]",
// the middle dot for values below 32.
std::string BootDifferenceByteText(uint8_t Value);
