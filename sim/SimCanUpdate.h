#pragma once
// Control commands for the CAN tools' sensor updates on the simulated bus (SimCan29.h,
// SimPld.h): the state of a sensor's boot loader and PLD, and faults of its boot loader.
//
//   CANBOOT <node>                OK <1 in its boot loader, else 0> NNB=<hex> CRIS=<hex> SBV=<hex>
//                                 EB=<hex> BTC1=<hex> BTC2=<hex> BTC3=<hex> HSB=<hex> SEGMENT=<hex>
//   CANBOOTFAULT <node> SILENT|PROGFAIL|OFF   its boot loader answers nothing, or every
//                                 PROG_DATA with status 1 (failed); OFF ends every fault
//   CANBOOTFAULT <node> NOSELECT [n]  the next n SELECT_NODE requests are lost (default 1)
//   CANBOOTHSB <node> <hex>       the hardware byte its boot loader reports from now on
//   CANPLD <node>                 OK <design hex or -> <batches, each as hex, separated by ",", or ->
//   CANPLDCLEAR <node>            forgets the batches received so far
// <node> is hexadecimal, as SENSORS and the state files give it.

namespace sim {

class Control;
class Can29Devices;

void AddCanUpdateCommands(Control &Commands, Can29Devices &Sensors);

} // namespace sim
