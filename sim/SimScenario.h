#pragma once
// The scenario file: which COM name the simulator takes and which analyzers
// answer behind it. Ini-style text, one key per line, ";" starts a comment, one
// [Analyzer] section per analyzer. The example below is read as it stands (a test
// keeps it so); the comments name the fields of each value:
//
//   [Port]
//   Name=COM40
//   Echo=1                    ; 1: every byte goes back as on a 2-wire bus (default 0)
//   [Analyzer]
//   Address=1
//   Name=KELO-Q60C            ; identification name
//   Year=7
//   Serial=1234
//   Number=0x4000
//   Pairs=1:65,2:66           ; identification pairs first:second
//   Flags17=1,1,0,1,0,0,1
//   Product1=Q60C|FW0512|BOOT0102|0,7,0,0,4,210,0,0  ; name|firmware 1|firmware 2|8 bytes device number
//   StatusWords=1,0,0,0,0
//   StatusValues=0x3130
//   FeatureFlags=0
//   RunLevel=3
//   BusProducts=0             ; 1: product records 1..n describe the sensor on the bus at the
//                             ; address of configured sensor n (type, device number, firmware)
//   RestartRunLevel=0         ; the run level it is back at after a restart (run level 0);
//                             ; 0 (default) leaves it at 0
//   Door=1,0,0,0,0,12,7       ; fa,open1,open2,extra,countstatus,boarding,alighting; repeatable
//   Image=flash.bin           ; raw image used when the state folder has none
//   ConfigBlock=1.2 1.7       ; kernel data and parameter version [fa count or sensors per area
//                             ; ("2,1") [sensor type no ...]] of
//                             ; a configuration written into the image at start (SimConfigBlock.h)
//                             ; when the state folder holds no image yet (then that one is kept);
//                             ; without a type number its sensors have none (0), which no program
//                             ; can name
//   Sensor=1000,1,4,7         ; devno,type,sizecode,address[,config version,product,software name]
//                             ; (EEPROM bytes 2..5, 14..29, 6..13); repeatable;
//                             ; "none" for no sensors
//   StreamValues=8            ; installation mode: values per datagram,
//   StreamIntervalMs=40       ; the time between two of them,
//   StreamKeepAliveMs=3000    ; and how long a start lasts unless repeated
//   Resting=0                 ; 1: the configured sensors stream their resting values from the
//                             ; start instead of the test ramp, as after an UNCOVER (SimCover.h)
//   Link=VKX                  ; what the port listens on at start: VKX, IBIS (7E2), IBIS8N1, J1708
//   LinkBaud=38400            ; that link's baud rate (default 38400 VKX, 1200 IBIS, 9600 J1708)
//   IbisAddress=1             ; 1..63, default the Address
//   J1708Number=1             ; 1..3 (MID 197, 239, 240), default the Address when 1..3, else 1
//   J1708Protocol=U1          ; protocol text of the 'I' 2.0 answer: K_, U1..U4, X_ (any two characters)
//   Class=Q60                 ; class text of the 'I' 2.0 answer
//   AnyAddress=0              ; 1: answers VKX requests to any device address no other analyzer
//                             ; has (from its own address), as one whose address filter is broken
//
// Sections whose name begins with "Can" describe the simulated CAN bus and are
// read by their own readers (SimCanBus.h): the scenario keeps them as they stand.
//
//   [CanBus]
//   BitRate=500               ; kbit/s the simulator joins the simulated bus at (default 500)
//   Hub=/tmp/q60canbus-demo.sock   ; the bus's hub socket (default: where the adapter stand-in looks)
//   [CanAnalyzer]             ; repeatable: an analyzer on the bus
//   Analyzer=1                ; the [Analyzer] (VKX address) whose image, identification and doors it answers from
//   Node=0x123                ; its node field
//   SubKind=1
//   FA=0x21,0,1,1,8000        ; repeatable, FA index 1, 2, ... in order: number, function bits,
//                             ; door type, sensor count, cycle time (µs)
//   [CanSensor]               ; repeatable: a sensor on the bus
//   Node=0x2A5F3              ; its node field (address 1..31 or device number)
//   Direct=1                  ; answers the device query itself (codes 64 and 82)
//   Reported=1                ; the first [CanAnalyzer] reports it (code 67), sensor index in section order
//   Address=5                 ; packet 1: logical address
//   Master=1                  ; packet 1: the master bit
//   Slots=0x21:1              ; packet 1: up to 3 FA address:element position pairs
//   Flags=0x7A                ; packet 2: flag byte (type code, bit 7 turned by 180 degrees)
//   BusId=0x123456            ; packet 2: 24-bit bus identifier
//   Config=0                  ; packet 2: configuration byte
//   CycleTime=8000            ; packet 2: cycle time (µs)
//   Elements=0x80,1,2,3       ; packets 3 and 4: element addresses (1..11)
//   Type=RNGE7.08             ; EEPROM texts: type name (bytes 14..29),
//   Firmware=V2.31            ; firmware (bytes 6..13)
//   IdText=10_09715           ; and id text (bytes 32..39)
//   Temperature=0x40          ; raw temperature in its status element (element address 0x80)
//   Resting=0x800             ; element values: this plus a ripple of 0..7 (the cycle counter)
//                             ; instead of the test pattern (default: none, the pattern)
//   Covered=4000              ; the value of its elements while CANCOVERed
//   Image=ATMEL               ; application mode of the CAN address tool (SimCanTool.h): a full
//                             ; configuration EEPROM, ATMEL or RXYO (2048 bytes), M950 (512);
//                             ; Firmware then names the software (atm_10, rxyo_05, can_4d31)
//   Logical=0                 ; with Image: the logical address in image byte 41
//                             ; every [CanSensor] also has a boot loader (on its CRIS segment) and a
//                             ; PLD behind the batches of type 54 (SimCan29.h, SimPld.h); no keys
//
//   [Boot]                    ; the analyzer's processor can be started in its bootstrap mode
//   PowerControl=RTS          ; RTS of its own port switches its power (on = off), or COMn: a
//                             ; second pseudo-terminal under that name, whose RTS or DTR on
//                             ; switches the power off
//   FlashChip=AM29F400BB      ; the flash part (the six Q60 parts by name, or an identifier)
//   Analyzer=1                ; the analyzer that boots (default the first)
//   PowerOffMinMs=200         ; shorter interruptions do not restart the processor
//   EraseMs=0                 ; how long a sector erase takes
//
// Ready-made scenarios for the test programs are in sim/scenarios/.

#include "SimAnalyzer.h"
#include "SimBoot.h"

#include <string>
#include <vector>

namespace sim {

// A section the scenario reader leaves to another reader: its keys in file order.
struct ScenarioSection {
    std::string name;
    int line = 0;
    struct Key {
        std::string key, value;
        int line = 0;
    };
    std::vector<Key> keys;
};

struct Scenario {
    std::string portName;   // empty: the first free name from COM40 on
    bool echo = false;      // the line echoes every byte (a 2-wire bus)
    std::vector<AnalyzerSetting> analyzers;
    std::vector<ScenarioSection> otherSections;   // the "Can..." sections
    BootSetting boot;       // [Boot]: the analyzer that can be booted (SimBoot.h)
};

// One analyzer at address 1 with the defaults of AnalyzerSetting.
Scenario DefaultScenario();
// False with a message naming the line for a file that cannot be read or a bad value.
bool LoadScenario(const std::string &fileName, Scenario &out, std::string &error);
bool ParseScenario(const std::string &text, const std::string &baseDir, Scenario &out, std::string &error);

} // namespace sim
