#pragma once
// Everything the DXR chunk-file library exports.

#include "ArrayList.h"
#include "ChunkBuilder.h"
#include "ChunkDecoder.h"
#include "CycleDecoder.h"
#include "CycleProcessor.h"
#include "DxrMessages.h"
#include "DxrRecords.h"
#include "FileBuilder.h"
#include "FileDecoder.h"
#include "HostInfo.h"
#include "WriteCache.h"
