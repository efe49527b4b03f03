#pragma once
// The sensor configuration run of the main window ("Configure Sensor"): the selected
// sensor's new address, role, speed, height range, mode, device number and offsets, from
// the configuration dialog, the automatic-mode parameters or the production settings,
// written into its EEPROM; a new speed is carried to every other listed sensor.

#include "UnitEepromImage.h"

#include <string>

class TCanAddressForm;
class TConfigureForm;

// The production settings, kept for the window's lifetime so that successive sensors get
// consecutive addresses.
struct TProductionSettings {
    int Address = -1;   // none
    std::string TypeName;
    bool Master = true;
    bool EightAddresses = false;
    int Height = -1;    // none
};
TProductionSettings &ProductionSettingsOf(const TCanAddressForm &Window);

void ConfigureButtonClick(TCanAddressForm &Window);

// The new working image from the configuration dialog's values as they stand (the
// steps of the image build without production mode and automatic parameters); the
// speed-changed flag tells whether byte 40 changed.
void BuildConfiguredImage(const TConfigureForm &Dialog, TEepromImage &Image, bool &SpeedChanged);
// Byte 40 := Code and the checksum at the place of the size code.
void SetSpeedCode(TEepromImage &Image, uint8_t Code);
