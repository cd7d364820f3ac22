// Small hostile files of the other formats (BMP, ICO, TGA, PCX, WBMP, SKA, PNM) for the rows of the hostile-file table.
#pragma once

#include <vector>

#include "HostileRun.h"

inline std::vector<HostileCase> HostileOtherCases()
{
    return {};
}
