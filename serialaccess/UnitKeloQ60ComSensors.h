#pragma once
// The sensors on an analyzer's CAN bus, searched and readdressed through its
// service port (TKeloQ60ComPort::SearchSensors, ChangeSensorAddresses): the CAN
// requests travel inside VKX datagrams and the analyzer puts them on its bus.

#include "UnitKeloQ60ComCl.h"

#include <cstdint>

// The time each embedded CAN exchange waits for the sensors' answers.
constexpr uint32_t SensorCanTimeoutMs = 100;
