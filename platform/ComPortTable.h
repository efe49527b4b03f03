#pragma once
// The ports table: the COM names the suite shows ("COM3") and the serial devices
// behind them, like Wine's dosdevices. A small ini file ("ComPorts.ini" in the data
// folder, section [Ports] with COMn=device path, section [Control] with COMn=control
// socket of the device simulator) that the user may edit. Devices found on the
// machine get the next free COM name once and keep it across restarts; USB adapters
// are recorded by their /dev/serial/by-id name, which survives replugging.

#include <string>
#include <string_view>
#include <vector>

struct TComPortMapping {
    std::string Name;          // "COM3"
    std::string Device;        // "/dev/serial/by-id/usb-...-if00-port0", "/dev/ttyS0", "/dev/pts/4"
    std::string ControlSocket; // local socket server name of the simulator; '' for real devices
};

// Where the scan looks; tests point these at a fake tree.
struct TComPortScanRoots {
    std::string DevFolder = "/dev";             // serial/by-id/*, ttyUSB*, ttyACM*, ttyS*
    std::string SysTtyFolder = "/sys/class/tty"; // <name>/type tells a real ttyS port (non-zero) from a placeholder
};

class TComPortTable {
public:
    explicit TComPortTable(std::string fileName, TComPortScanRoots roots = {});

    const std::string &FileName() const { return fileName_; }

    // Refresh, Register, Unregister and DropDeadSimulators change the file under a lock that
    // every program of the user takes. One that another process (a program stopped while it
    // changed the table) holds longer than a few seconds is given up: the call changes nothing
    // and its Error names the lock and its holder; Refresh still reads the table as it is.

    // Reads the file (a missing file is an empty table); false with Error when it cannot be read:
    // anything but a regular file (a link to one is followed) of at most 1 MiB is refused
    // without waiting.
    bool Load(std::string &Error);
    // Load, then give every device of the machine that no entry names yet the next free
    // COM name and write the file back when anything was added. Existing entries are never
    // renumbered or dropped. False with Error when the file cannot be read or written.
    bool Refresh(std::string &Error);
    // Writes the file (temporary file, then rename), keeping every line of the file as read
    // that is no entry of [Ports] or [Control]; false with Error on failure.
    bool Save(std::string &Error) const;

    const std::vector<TComPortMapping> &Entries() const { return entries_; }
    // The entry of a COM name (letter case ignored), nullptr when none.
    const TComPortMapping *Find(std::string_view Name) const;
    // COM names whose device exists now, in table order.
    std::vector<std::string> PresentNames() const;

    // Adds or replaces an entry. An empty Name reuses the name of an entry with the same
    // ControlSocket (else the same Device), else takes the next free one. The file is
    // read, changed and written under a lock, so several programs may register at once.
    // False with Error when the file cannot be written, or when Name belongs to another
    // simulator that is running.
    bool Register(const std::string &Name, const std::string &Device, const std::string &ControlSocket,
                  std::string &AssignedName, std::string &Error);
    // Removes the entry of Name (under the same lock); true when the file was written.
    bool Unregister(const std::string &Name, std::string &Error);
    // Removes the entries of simulators that no longer run (their control socket has no
    // listener of this user), which a killed simulator leaves behind; its terminal's name
    // may meanwhile belong to another program. False with Error when the file cannot be
    // read or written. Refresh and Register do the same.
    bool DropDeadSimulators(std::string &Error);

    // Serial devices of the machine in the order they get COM names: real ttyS ports, then
    // USB adapters by their by-id links, then ttyUSB/ttyACM devices that no by-id link names.
    static std::vector<std::string> ScanDevices(const TComPortScanRoots &Roots);

private:
    std::string NextFreeName() const;
    bool LoadLocked(std::string &Error);
    // Drops the dead simulators' entries from the table in memory; true when any went.
    bool DropDeadLocked();
    std::string fileName_;
    TComPortScanRoots roots_;
    std::vector<TComPortMapping> entries_;
    // The file's lines as read: a rewrite keeps the user's comments, commented-out
    // entries and other sections, and changes only the entries' own lines.
    std::vector<std::string> lines_;
};

// The table of this program: its file name is set by the serial unit from the program's data
// folder; until then it is "ComPorts.ini" in norv-Haus/ below the XDG data home.
void SetComPortTableFileName(const std::string &FileName);
std::string ComPortTableFileName();
void SetComPortScanRoots(const TComPortScanRoots &Roots);
// How long a change of the table waits for its lock (10 s; tests shorten it).
void SetComPortTableLockWait(int Ms);
TComPortScanRoots ComPortScanRoots();

// Looks a COM name up in the program's table (read anew). False with Error when the table
// cannot be read or holds no such name.
bool ResolveComPort(const std::string &Name, TComPortMapping &Mapping, std::string &Error);

// For the device simulator: registers its pseudo-terminal (slave path) and control socket in
// the program's table. Name '' picks one (see Register). True and the COM name on success.
bool RegisterSimulatorPort(const std::string &Device, const std::string &ControlSocket, std::string &Name,
                           std::string &Error, const std::string &PreferredName = std::string());
bool UnregisterSimulatorPort(const std::string &Name, std::string &Error);

// The file of a simulator's control socket: a name without a folder lies in this user's
// private runtime folder, where the simulator puts it, or else in the temporary folder
// ($TMPDIR, else /tmp), where a local server made under a bare name puts it.
std::string ControlSocketPath(const std::string &Name);
// Connects to the control socket Name only when it is a socket of this user and the process
// listening on it runs as this user: anyone may create a name in the temporary folder once
// the simulator that used it has gone. The connected descriptor (close-on-exec), or -1 with
// Error saying why.
int ConnectOwnControlSocket(const std::string &Name, std::string &Error);
// Whether a simulator of this user listens on the control socket Name.
bool IsLiveControlSocket(const std::string &Name);
