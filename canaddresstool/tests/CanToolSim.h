#pragma once
// The device simulator for the CAN address tool's tests.

#include "SimChild.h"

using TCanToolSim = TSimChild;
