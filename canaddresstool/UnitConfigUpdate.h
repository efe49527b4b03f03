#pragma once
// The EEPROM image writer of the sensor update dialogs (bus speed, addresses, emulation
// offsets): per sensor it writes the bytes in which the working image differs from the
// read image, four at a time, switching the EEPROM's 256-byte blocks as needed, and
// then asks the sensor to take over its new configuration.

#include "UnitUpdateThread.h"

#include <utility>
#include <vector>

class TCOnfigUpdateThread : public TUpdateThread {
public:
    TCOnfigUpdateThread(TCommunicationThread *CommThread, TUpdateSensor Sensor);

    bool WriteChangedImage(uint32_t Node, const TEepromImage &Working, const TEepromImage &Read);
    // BlockStructured receives bit 7 of the confirmation.
    bool SelectEepromBlock(uint32_t Node, uint8_t Block, bool Bit, bool &BlockStructured);
    bool WriteEepromPairsConfirmed(uint32_t Node, const std::vector<std::pair<uint8_t, uint8_t>> &Pairs);

    // How long a try waits for its confirmation, times the queue's time unit.
    int ReplyWindowMs = 500;

protected:
    void DoUpdate() override;

private:
    // Polls the reply queue every 5 ms until Accept takes a message or the window ends;
    // every message taken is freed.
    template <class Accept> bool PollFor(uint32_t Node, Accept &&Take);
};

