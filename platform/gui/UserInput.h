// The user's actions, simulated through Qt's event system for tests: what reaches the
// controls is what a real keystroke or click would deliver. Each returns false, doing
// nothing, when the user could not do it (the control is hidden, disabled or clipped away).
#pragma once

#include "StdCtrls.h"

#include <string>

namespace UserInput {

// Keys other than text.
enum class Key { Tab, BackTab, Space, Backspace, Delete, Up, Down, Home, End, Enter, Escape, SelectAll };

// Types text into an edit or the text box, one key press per character ("\n" as Enter).
bool Type(TWinControl* control, const std::string& text);
// One key on the control (the one that has the focus when control is null).
bool Press(TWinControl* control, Key key);
// Pastes text at the cursor, replacing the selection, as one change.
bool Paste(TWinControl* control, const std::string& text);
// A mouse click in the middle of a button or check box.
bool Click(TWinControl* control);
// Chooses an item of a combo box from its list.
bool Choose(TComboBox* combo, int index);
// A click on the up or down arrow.
bool ClickArrow(TUpDown* upDown, bool up);
// The mouse button pressed on the arrow and held: the arrow repeats while events are
// handled, until the button is released.
bool PressArrow(TUpDown* upDown, bool up);
bool ReleaseArrow(TUpDown* upDown, bool up);
// The same on a button.
bool PressMouse(TWinControl* control);
bool ReleaseMouse(TWinControl* control);
// The control that has the keyboard focus, if any of those under form.
TWinControl* FocusedControl(TWinControl* form);

} // namespace UserInput
