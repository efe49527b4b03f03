#pragma once
// The simulator's control channel: a local socket server that takes one text
// command per line and answers one line, "OK ..." or "ERR <reason>". A line is taken
// whole; one longer than 4096 bytes is answered "ERR line too long" and not run. A command of
// equipment that the scenario leaves out (the boot loader's, the CAN bus's) is answered
// "ERR <command>: this scenario has ..." with what is missing, not as an unknown one.
//
//   PING                          OK
//   PORT                          OK <COM name> <pseudo-terminal path>
//   SILENT 0|1                    analyzers stop or resume answering
//   SILENT AFTER <n>              the next n well-formed requests (to any address, on any link,
//                                 as FRAMES counts them) are answered as usual, then the
//                                 analyzers fall silent as with SILENT 1 (a link that fails
//                                 part-way through a run); SILENT 0 or RESET ends it
//   SLOW <ms>                     every answer is sent <ms> later (0: at once)
//   NOISE <hex bytes>|OFF         these bytes go in front of every answer, in the same write
//   ECHO 0|1                      every received byte goes straight back (a 2-wire bus)
//   DROP <letters>|OFF            requests of these type letters (VKX) or kinds (the letter after
//                                 "b" of an IBIS telegram) get no answer
//   ANSWER <letter> <hex bytes>   the next request of that letter gets these bytes as its
//                                 answer instead of the analyzer's (a crafted or foreign reply)
//   LOSE <letter> [n]             the answers to the next n requests of that VKX type letter
//                                 (also inside KTLP messages) are lost: the analyzer carries
//                                 the requests out, the PC hears nothing (default 1)
//   SEND <hex bytes>              these bytes go on the line at once, as they are (another
//                                 station's traffic, a foreign or damaged message)
//   RESET                         all of the above back to normal
//   FRAMES                        OK <number of well-formed requests received on any link>
//   LASTFRAME                     OK <hex bytes of the last one: VKX frame, IBIS telegram or J1708 message>
//   READMEM <addr> <start> <n>    OK <hex bytes>; start in hex, n decimal (at most 4096)
//   RUNLEVEL <addr>               OK <level>
//   LINESETTINGS <addr>           OK <hex bytes of the last 'B' request after type and version>
//   ELEMENTTABLE <addr>           OK <hex bytes of the last element table>
//   STREAM <addr>                 OK <0|1 streaming> <key> <D|S> <value datagrams sent>
//   STREAMSKIP <addr> <n>         the next value datagram's sequence number jumps n further
//   STREAMVALUES <addr> <v,v,...>|OFF  installation values (hex, 12 bits) sent from now on, value i
//                                 for element i (missing ones 0), before COVER; OFF: back to those
//   COVER <addr> <sensor> [value] in the stream over all areas the elements of that sensor of
//                                 the configuration report covered (SimCover.h: 40 for a
//                                 distance sensor, else 4000, or value); the others rest
//   UNCOVER <addr> <sensor>|*     back to resting values (distance 200, else 500)
//   COVERED <addr>                OK <covered sensors, comma-separated, or ->
//   DOOR <addr> <fa> <o1> <o2> [x]  sets the door's opening values (and 4th byte x); while
//                                 streaming, sends the door event ('D' 1.0, or 2.0 with x)
//   COUNT <addr> <fa> <status> <in> <out>  sets the counts; while streaming, sends 'C' 3.0
//                                 On J1708, DOOR puts the door controller's status (PID 379) and
//                                 COUNT the counting data (PID 447) on the bus
//   SENSORS <addr>                OK <node id of each sensor on its CAN bus, hex>
//   SENSORMEM <addr> <i> <start> <n>  OK <hex bytes of sensor i's EEPROM>; start hex, n decimal
//   SENSORCHECK <addr> <i>        OK <1 when sensor i's EEPROM checksum is right, else 0>
//   LINK <addr>                   OK <VKX|IBIS|IBIS8N1|J1708> <baud>: what its port listens on now
//   LINK <addr> <link> [baud]     moves its port to that link (baud default: the link's usual one)
//   COUNTSIM <addr>               OK <1 when the IBIS counting simulation is on, else 0>
//   MODEMLINES RTS=<0|1> DTR=<0|1>  sent by the programs' serial layer; recorded
//   GETMODEMLINES                 OK RTS=<0|1> DTR=<0|1>
//   FRAMELINES                    OK RTS=<0|1> DTR=<0|1> as they were when the last
//                                 well-formed request arrived
//   The serial layer does not wait for the answer to MODEMLINES: the simulator runs the
//   reports that have arrived before it reads the line, and before it answers any other
//   command it runs them and reads the line, so an answer reflects everything written
//   before its command.
//   FAILWRITE <addr> <n> [k]|OFF  memory writes n .. n+k-1 from now (1 = the next; k default 1)
//                                 are answered with error 21 and write nothing
//   FAILERASE <addr> <n> [k]|OFF  the same for sector erases
//   FAILRESTART <addr> <n> [k]|OFF  run-level 0 requests n .. n+k-1 from now are lost: no
//                                 restart, no answer; a running update module runs on and
//                                 answers at run level 3, as after a restart that never came
//   CUT <n>|OFF                   the line is cut after n more bytes from the PC: later bytes
//                                 are lost and nothing is sent, until CUT OFF or RESET
//   FLASHCHIP <addr> [name]       OK <flash type name of the kernel data>; with a name (at
//                                 most 14 characters) writes it there, sector 0's CRC kept right
//   UPDATEMODULE <addr>           OK <1 when an update module runs, else 0> <its start, hex>
//   READMEM also reads the RAM window 0x80000..0x9FFFF; RESET also ends the faults and the cut
//   CONFIGBLOCK <addr> <kernel> <parameter> [fa count | sensors per area [sensor type no
//               [system interface [start-up protocol]]]]
//                                 writes a configuration of that kernel data and parameter
//                                 version, that many areas of one sensor each or, for a list
//                                 "2,1", areas of that many sensors, its sensors of that type number (0 by default), the
//                                 system interface text given ("ASC0-RS232" by default), the
//                                 start-up protocol number (0 by default)
//                                 (SimConfigBlock.h); OK <record size>
//   TELEMATICS ON <addr> [name]   a telematics module behind analyzer <addr>, at VKX address 253,
//                                 running its application <name> (default ZMS0100) (SimTelematics.h)
//   TELEMATICS OFF                no module any more
//   TELEMATICS STATE              OK <APP|LOADER|CUT> name=<name> erases=<n> writes=<n> resets=<n>
//   TELEMATICS FLASH <start> <n>  OK <hex bytes of the module's flash>; start hex, n decimal (<= 4096)
//   TELEMATICS CUT <n>|OFF        the module is cut off after n more accepted writes: it hears and
//                                 answers nothing until CUT OFF, and keeps what was written
//   QUIT                          OK, then the simulator ends
//
// The simulated CAN bus (when the scenario puts devices on it, SimCanBus.h):
//   CANFRAMES                     OK <frames received from the bus> <frames sent>
//   CANQUIET                      OK <1 while the shut-up frame keeps the sensors quiet>
//   CANVKX <letter>               OK <VKX-over-CAN requests of that type answered> <answer frames sent>
//   CANMEMREADS <start hex> <n>   OK <'M' reads inside start .. start + n - 1> <bytes they read>
//   CANEEPROM <node>              OK <hex bytes of the sensor's 256-byte EEPROM image>
//   CANTEMP <node> <raw>          the raw temperature its status element reports
//   CANDOOR <node> 0|1            the door state its status element reports (1 open)
//   CANCOVER <node> 0|1           covers the sensor: every element value becomes 4000
//   CANCYCLES <node>|* <n> [<k>]  n cycles of cycle data now, as after a poll (8 per poll), k
//                                 of them every 8 ms (default 1; polls then send as many)
//   CANSEND <id hex> <hex bytes>  any frame on the bus (bytes without blanks, at most 8)
//   CANFAULT DUPKEY <node>        the next device query gets a second answer under that node
//   CANFAULT DROP <code> <packet> the next answer of that function code and packet number
//                                 (0: any) is left out
//   CANFAULT PACKET <node> <p>    the sensor's next cycle goes out with packet number p first
//   CANFAULT EXTRAEEPROM <node> <n>  n more code-101 frames after its image's last one
//   CANFAULT NOREAD <start hex>   the next VKX memory read ('M') over CAN from that address
//                                 gets no answer
//   CANFAULT STRAYEEPROM <node> <k>  a block answer (code 105) right after its answer to the
//                                 k-th read of its image (1..32), once
//   CANFAULT ERRORFRAMES 0|1      an error frame goes on the bus before every frame sent
//   CANFAULT OFF                  all CAN faults back to normal
// Application-mode sensors of the CAN address tool (a [CanSensor] with Image=, SimCanTool.h);
// CANCOVER also lowers their installation-mode live values (type 9) into the covered range:
//   CANAPP <node> STATE           OK block=<b> writes=<n> resets=<n> bulk=<n> installs=<n>
//   CANAPP <node> IMAGE           OK <hex bytes of its whole EEPROM image>
//   CANAPP <node> POKE <offset> <hex>  sets image bytes (the checksum is left as it is)
//   CANAPP <node> SUM | BADSUM    stores the right checksum | spoils it
//   CANAPP <node> OLDSW <name>    the software name (bytes 6..13) and the one its controller data
//                                 reports, checksum kept right
//   CANAPP <node> NOBULK 0|1      bulk reads (106) are not answered
//   CANAPP <node> STALL <n>       the next bulk read stops after n bytes
//   CANAPP <node> ECHO <n> [VALUE|FEWER|MORE]  the next n write confirmations repeat a wrong
//                                 value, the pairs written without the last one, or those
//                                 pairs and the next address with its value
//   CANAPP <node> DUPLICATE <n> [k]  its n-th EEPROM answer from now (block select 105, byte
//                                 read 101, bulk frame 107) goes on the bus twice, and every
//                                 k-th after it when k is given; 0 ends it
//   CANAPP <node> PROBLEMS <bits> the error status reports these problem bits (0 = none)
//   CANAPP <node> SILENT 0|1      unplugged: it answers nothing, not even the device query
//   CANAPP <node> LATE <ms>       it answers the next device query <ms> late, sending a live
//                                 value (type 9) every 50 ms until then, and nothing else
//   CANAPP OTHERTOOL              another service tool's device query (type 0 to all analyzers)
//
// The CAN tools' sensor updates on the simulated bus (SimCanUpdate.h; <node> in hex):
//   CANBOOT <node>                OK <1 in its boot loader, else 0> NNB=.. CRIS=.. SBV=.. EB=..
//                                 BTC1=.. BTC2=.. BTC3=.. HSB=.. SEGMENT=.. (registers in hex)
//   CANBOOTFAULT <node> SILENT|PROGFAIL|OFF  its boot loader answers nothing, or every PROG_DATA
//                                 with status 1 (failed)
//   CANBOOTFAULT <node> NOSELECT [n]  the next n SELECT_NODE requests are lost (default 1)
//   CANBOOTHSB <node> <hex>       the hardware byte its boot loader reports from now on
//   CANPLD <node>                 OK <PLD design hex or -> <PLD batches received, hex, "," between, or ->
//   CANPLDCLEAR <node>            forgets the PLD batches received so far
//
// With a [Boot] section in the scenario (SimBoot.h):
//   BOOTSTATE                     OK <RUNNING|OFF|BOOTSTRAP|LOADER|MONITORLOADING|MONITOR|CRASHED>
//                                 sync=<0x93 commands> commands=<monitor commands> since power-on
//   POWERCYCLE                    the user switches the power off and on: bootstrap mode
//   POWERLINES                    OK RTS=<0|1> DTR=<0|1> of the separate power-control port
//   POWERPORT                     OK <COM name> <pseudo-terminal> <control socket> of that port
//   BOOTREG <address>             OK <decimal word at that register or RAM address>
//   BOOTFAULT XOR [n]             the next n checksum answers (0x33) are wrong
//   BOOTFAULT NODONE [n]          the next n monitor commands leave out their 0xEA
//   BOOTFAULT SHORTREAD [n]       the next n block reads send one byte less
//   BOOTFAULT DRIVER <code> [n]   the next n erase or program calls return code in R7
//   BOOTFAULT STUCK <address>     the next program call over that flash address reports success
//                                 and leaves the byte there as it was (a dead cell)
//   BOOTFAULT OFF                 no more faults

#include "SimLink.h"

#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace sim {

std::string HexBytes(const std::string &bytes);

// A local server of this user only, listening on the socket Path (a path, not a bare
// name). A socket left there by a killed simulator makes way; anything else at Path is
// left, and false comes with Error naming Path and why.
bool ListenOnSocket(QLocalServer *&Server, QObject *Owner, const std::string &Path, std::string &Error);

class Control : public QObject {
    Q_OBJECT
public:
    Control(Link &link, std::string comName, QObject *parent = nullptr);
    // Listens on the socket Name (a path); false with a message when the name cannot be taken.
    bool Listen(const std::string &Name, std::string &error);
    std::string ServerName() const;
    void SetComName(const std::string &Name) { comName_ = Name; }
    std::string Execute(const std::string &line);
    // Further command sets (the CAN bus devices, the boot loader, ...): the first
    // that answers a line wins; tried before a line is refused as unknown.
    using Extension = std::function<std::optional<std::string>(const std::string &line)>;
    void AddExtension(Extension e) { extensions_.push_back(std::move(e)); }
    // The same for a handler that gives '' for the lines that are not its own.
    void AddCommands(std::function<std::string(const std::string &)> handler)
    {
        AddExtension([h = std::move(handler)](const std::string &line) -> std::optional<std::string> {
            std::string answer = h(line);
            if (answer.empty())
                return std::nullopt;
            return answer;
        });
    }

signals:
    void quitRequested();

private:
    // Runs the complete lines that have arrived on s; with reportsOnly only the
    // modem-line reports at their front (the rest runs from the event loop).
    void Pump(QLocalSocket *s, bool reportsOnly, bool answer);
    // Runs the reports that have arrived on every connection.
    void TakeReports();

    Link &link_;
    std::string comName_;
    QLocalServer *server_ = nullptr;
    QList<QPointer<QLocalSocket>> connections_;
    QLocalSocket *current_ = nullptr; // whose lines run now
    bool reportsOnly_ = false;
    std::vector<Extension> extensions_;
};

} // namespace sim
