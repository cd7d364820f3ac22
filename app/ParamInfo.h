// The settings of one generation, gathered from the window's controls.
#pragma once

#include <string>

struct ParamInfo {
    int Ver = 0;             // 0 lets zint choose; 1 to 40 asks for at least that version
    int Correct = 1;         // error-correction level, 1 (L) to 4 (H)
    double Scale = 1.0;
    int Whitespace = 0;      // quiet zone left and right, in modules
    int BorderType = 0;      // 0 none, 2 bars above and below, 4 a box
    int BorderWidth = 0;     // in modules
    std::string FgColor;     // six hexadecimal digits, red first
    std::string BgColor;
    int PrintX = 0;          // the print fields are not passed to zint
    int PrintY = 0;
    int PrintSideLen = 0;
    bool AutoSize = false;
};
