// Every small hostile file, one list of its format's cases per header.
#pragma once

#include <vector>

#include "hostile/Gif.h"
#include "hostile/Jas.h"
#include "hostile/Jpeg.h"
#include "hostile/Other.h"
#include "hostile/Png.h"
#include "hostile/Tiff.h"
#include "hostile/Wmf.h"

inline std::vector<HostileCase> AllHostileCases()
{
    std::vector<HostileCase> all;
    for (auto cases : {HostileJpegCases(), HostileGifCases(), HostileJasCases(), HostileTiffCases(),
                       HostilePngCases(), HostileWmfCases(), HostileOtherCases()})
        for (auto& c : cases) all.push_back(std::move(c));
    return all;
}
