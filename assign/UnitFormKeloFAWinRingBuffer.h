#pragma once
// The invisible function-area window of the sensor assignment tool: it receives
// a serial function area's installation-mode values and events through the
// function-area registry, decodes each cycle, hands the newest cycle element by
// element to its owner, keeps the area's door and temperature states and, when a
// recording duration is given, the cycles in a signal ring.

#include "UnitKeloClLib.h"
#include "UnitKeloSignalRingBuffer.h"
#include "WinMessages.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TKeloFAQ60;

// Value, element index, element position within its sensor, sensor number in the
// analyzer, element number, the sensor's element in its first area, FA number.
using TFAWinValueEvent = std::function<void(uint16_t Value, uint16_t ElementIndex, uint16_t Position,
                                            uint8_t SensorNumber, uint8_t ElementNumber, uint8_t AreaElement,
                                            uint8_t FANumber)>;

class TFormKeloFAWinRingBuffer : public TFormKeloFAWinPrototype {
public:
    // Raises std::invalid_argument without a function area.
    TFormKeloFAWinRingBuffer(bool HalveValues, uint32_t DurationUs, uint32_t CountMessage, uint32_t DoorMessage,
                             HWND TargetWindow, TFAWinValueEvent OnValue, TKeloFAQ60 *FA);
    ~TFormKeloFAWinRingBuffer() override;

    void ShowCycleValues(int Count, std::string &Data) override;
    void HandleFAEvent(int Kind, std::string &Data) override;
    void StartReceiving();
    // The area forgets its window.
    void CloseWindow();

    std::array<uint16_t, 257> Values{};   // 1..256
    std::array<uint16_t, 257> HalvedValues{};
    bool DoorOpen = false;
    bool CountExpected = false;
    uint32_t Cycles = 0;
    uint32_t PostCloseCycles = 0;
    std::unique_ptr<TKeloSignalRingBuffer> Ring;
    std::vector<uint32_t> DoorChanges;
    std::vector<std::vector<std::pair<std::string, uint32_t>>> TemperatureLists;
    std::array<uint8_t, 3> CountBytes{};
    uint16_t CountIn = 0, CountOut = 0;
    HWND TargetWindow = 0;
    uint32_t DoorMessage = 0, CountMessage = 0;
    bool HalveValues = false;
    TFAWinValueEvent OnValue;

private:
    void Post(uint32_t Message, WPARAM W, LPARAM L);
    std::mutex lock_;
};
