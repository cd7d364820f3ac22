// The application object for GUI tests (offscreen Qt), created once per test program and
// destroyed before it exits; TempDir for a fresh temporary directory.
#pragma once

#include "Forms.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = new TApplication(argc, argv);
    }
    void TearDown() override
    {
        delete app;
        app = nullptr;
    }

private:
    int argc = 1;
    char arg0[16] = "gui_test";
    char* argv[2] = {arg0, nullptr};
    TApplication* app = nullptr;
};

// Include once per test program.
inline ::testing::Environment* const guiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
