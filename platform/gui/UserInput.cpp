/*
 * Acts for the user on the Qt widgets behind the controls, sending key and mouse events
 * synchronously through QApplication::sendEvent so that each handler has run before the call
 * returns. Keyboard actions go to the control's focus widget, and mouse actions only to a widget
 * whose centre is showing. Paste, Choose and ClickArrow call widget methods rather than sending
 * raw events. FocusedControl searches the control tree instead of asking Qt.
 */
#include "UserInput.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QToolButton>

namespace UserInput {

namespace {

// Reachable by the keyboard: shown on screen (not merely Visible) and enabled.
QWidget* KeyboardTarget(TWinControl* control)
{
    // With a null control, the application's focus widget is used, so Press(nullptr, ...) acts
    // wherever the focus is.
    QWidget* w = control ? control->FocusWidget() : QApplication::focusWidget();
    if (!w || !w->isVisible() || !w->isEnabled())
        return nullptr;
    return w;
}

// Reachable by the mouse: the middle of the widget is not clipped away.
QWidget* MouseTarget(QWidget* w)
{
    if (!w || !w->isVisible() || !w->isEnabled())
        return nullptr;
    // Integer halves: a 101x21 widget is tested at (50, 10).
    const QPoint middle(w->width() / 2, w->height() / 2);
    // A widget covered by a sibling, or scrolled out of its parent's view, has its centre outside
    // the visible region and so counts as unreachable.
    return w->visibleRegion().contains(middle) ? w : nullptr;
}

void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text)
{
    // Press, then release, like a real keystroke; widgets that act on either one see both.
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

// The left mouse button pressed or released in the middle of the widget.
bool SendMouseButton(QWidget* target, bool press)
{
    QWidget* w = MouseTarget(target);
    if (!w)
        return false;
    const QPointF middle(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(middle);
    // On a press the held buttons include the left one; on the release none is held any more,
    // which is how Qt reports a button let go.
    QMouseEvent event(press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, middle, global, Qt::LeftButton,
                      press ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
    return true;
}

QToolButton* ArrowButton(TUpDown* upDown, bool up)
{
    if (!upDown || !MouseTarget(upDown->Widget()))
        return nullptr;
    // The arrows are the up-down widget's QToolButton children, told apart by arrow type; the
    // first match is used.
    for (QToolButton* b : upDown->Widget()->findChildren<QToolButton*>())
        if (b->arrowType() == (up ? Qt::UpArrow : Qt::DownArrow))
            return b;
    return nullptr;
}

} // namespace

bool Type(TWinControl* control, const std::string& text)
{
    QWidget* w = KeyboardTarget(control);
    if (!w)
        return false;
    for (QChar ch : QString::fromStdString(text)) {
        // A newline becomes Return with "\r". Any other character goes as key code 0 carrying only
        // its text, which an editor inserts.
        if (ch == '\n')
            SendKey(w, Qt::Key_Return, Qt::NoModifier, "\r");
        else
            SendKey(w, 0, Qt::NoModifier, QString(ch));
    }
    return true;
}

bool Press(TWinControl* control, Key key)
{
    QWidget* w = KeyboardTarget(control);
    if (!w)
        return false;
    switch (key) {
    case Key::Tab: SendKey(w, Qt::Key_Tab, Qt::NoModifier, "\t"); break;
    case Key::BackTab: SendKey(w, Qt::Key_Backtab, Qt::ShiftModifier, QString()); break;
    case Key::Space: SendKey(w, Qt::Key_Space, Qt::NoModifier, " "); break;
    case Key::Backspace: SendKey(w, Qt::Key_Backspace, Qt::NoModifier, QString()); break;
    case Key::Delete: SendKey(w, Qt::Key_Delete, Qt::NoModifier, QString()); break;
    case Key::Up: SendKey(w, Qt::Key_Up, Qt::NoModifier, QString()); break;
    case Key::Down: SendKey(w, Qt::Key_Down, Qt::NoModifier, QString()); break;
    case Key::Home: SendKey(w, Qt::Key_Home, Qt::NoModifier, QString()); break;
    case Key::End: SendKey(w, Qt::Key_End, Qt::NoModifier, QString()); break;
    case Key::Enter: SendKey(w, Qt::Key_Return, Qt::NoModifier, "\r"); break;
    case Key::Escape: SendKey(w, Qt::Key_Escape, Qt::NoModifier, QString()); break;
    // Ctrl+A with no text, so the key is not inserted as a letter.
    case Key::SelectAll: SendKey(w, Qt::Key_A, Qt::ControlModifier, QString()); break;
    }
    return true;
}

bool Paste(TWinControl* control, const std::string& text)
{
    QWidget* w = KeyboardTarget(control);
    if (!w)
        return false;
    const QString q = QString::fromStdString(text);
    // The text goes straight into the editor in one call, not through the clipboard. A read-only
    // editor, or any other kind of widget such as a combo box, gives false.
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        if (line->isReadOnly())
            return false;
        line->insert(q);
        return true;
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
        if (edit->isReadOnly())
            return false;
        edit->insertPlainText(q);
        return true;
    }
    return false;
}

bool Click(TWinControl* control)
{
    QWidget* w = control ? control->Widget() : nullptr;
    // The release is sent only when the press got through, since && stops at the first false.
    return SendMouseButton(w, true) && SendMouseButton(w, false);
}

bool PressMouse(TWinControl* control)
{
    return SendMouseButton(control ? control->Widget() : nullptr, true);
}

bool ReleaseMouse(TWinControl* control)
{
    return SendMouseButton(control ? control->Widget() : nullptr, false);
}

bool PressArrow(TUpDown* upDown, bool up)
{
    return SendMouseButton(ArrowButton(upDown, up), true);
}

bool ReleaseArrow(TUpDown* upDown, bool up)
{
    return SendMouseButton(ArrowButton(upDown, up), false);
}

bool Choose(TComboBox* combo, int index)
{
    auto* box = combo ? qobject_cast<QComboBox*>(MouseTarget(combo->Widget())) : nullptr;
    // With 3 items, only 0 to 2 are accepted.
    if (!box || index < 0 || index >= box->count())
        return false;
    // What picking an item from the open list does.
    box->setCurrentIndex(index);
    // setCurrentIndex emits only the change of index, so activated, which signals a user's pick,
    // is emitted here as well.
    emit box->activated(index);
    return true;
}

bool ClickArrow(TUpDown* upDown, bool up)
{
    QToolButton* b = ArrowButton(upDown, up);
    if (!b)
        return false;
    // QAbstractButton::click gives a whole press-and-release, emitting pressed, released and
    // clicked.
    b->click();
    return true;
}

TWinControl* FocusedControl(TWinControl* root)
{
    if (!root)
        return nullptr;
    // Depth first, with the root before its children, in child order. Children that are not
    // TWinControl are skipped, and the first focused control found is returned.
    if (root->Focused())
        return root;
    for (int i = 0; i < root->ControlCount(); ++i)
        if (auto* win = dynamic_cast<TWinControl*>(root->Controls(i)))
            if (TWinControl* found = FocusedControl(win))
                return found;
    return nullptr;
}

} // namespace UserInput
