#pragma once
// The simulator's control channel: a local socket server that takes one text
// command per line and answers one line, "OK ..." or "ERR <reason>". A line is taken
// whole; one longer than 4096 bytes is answered "ERR line too long" and not run.
//
//   PING                          OK
//   PORT                          OK <COM name> <pseudo-terminal path>
//   SILENT 0|1                    analyzers stop or resume answering
//   SLOW <ms>                     every answer is sent <ms> later (0: at once)
//   NOISE <hex bytes>|OFF         these bytes go in front of every answer, in the same write
//   ECHO 0|1                      every received byte goes straight back (a 2-wire bus)
//   DROP <letters>|OFF            requests of these type letters (VKX) or kinds (the letter after
//                                 "b" of an IBIS telegram) get no answer
//   ANSWER <letter> <hex bytes>   the next request of that letter gets these bytes as its
//                                 answer instead of the analyzer's (a crafted or foreign reply)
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
//   QUIT                          OK, then the simulator ends

#include "SimLink.h"

#include <QObject>

#include <string>

class QLocalServer;

namespace sim {

std::string HexBytes(const std::string &bytes);

class Control : public QObject {
    Q_OBJECT
public:
    Control(Link &link, std::string comName, QObject *parent = nullptr);
    // Listens under Name; false with a message when the name cannot be taken.
    bool Listen(const std::string &Name, std::string &error);
    std::string ServerName() const;
    void SetComName(const std::string &Name) { comName_ = Name; }
    std::string Execute(const std::string &line);

signals:
    void quitRequested();

private:
    Link &link_;
    std::string comName_;
    QLocalServer *server_ = nullptr;
};

} // namespace sim
