// Forms and the application object: the message loop, the main window, and the display of
// exceptions that escape event handlers.
#pragma once

#include "Controls.h"

#include <memory>

class QApplication;
class QEventLoop;

enum TFormBorderStyle { bsSizeable, bsDialog };
enum TPosition { poDesigned, poScreenCenter };

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    void SetClientWidth(int width) { SetClientSize(width, Height()); }
    void SetClientHeight(int height) { SetClientSize(Width(), height); }
    void SetClientSize(int width, int height);
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle style);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition position) { FPosition = position; }

    // Showing fires OnShow (before the window appears on screen) and then a paint.
    void SetVisible(bool visible) override;
    // Closes the window; closing the main window ends the application's message loop.
    // The window's close button and Alt+F4 do the same.
    void Close();

    // The control that has, or will get when the window is shown, the keyboard focus.
    TWinControl* ActiveControl() const { return FActiveControl; }
    void FocusControl(TWinControl* control);

    // Invalidate asks for OnPaint once the pending messages are handled; Repaint runs it now.
    void Invalidate() override;
    void Repaint() override;

    TNotifyEvent OnShow;
    TNotifyEvent OnPaint;

protected:
    // Call around building the components: no event fires until it ends; then the aligned
    // controls are placed and the keyboard order is set.
    void Loaded() override;

private:
    friend class FormWidget;
    friend class TWinControl;
    void DoPaint();
    void ApplyTabChain();
    void PlaceOnScreen();
    std::string FCaption;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TPosition FPosition = poDesigned;
    TWinControl* FActiveControl = nullptr;
    bool FPaintPending = false;
    bool FShowing = false;
};

class TApplication : public TComponent {
public:
    // Creates the Qt application; argc and argv must outlive this object.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    void Initialize() {}
    // Creates a form owned by the application; the first becomes the main form.
    template <class T>
    void CreateForm(T*& reference)
    {
        T* form = new T(this);
        reference = form;
        if (!FMainForm)
            FMainForm = form;
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and handles messages until it closes. Meanwhile SIGTERM (the end of
    // a desktop session), SIGINT and SIGHUP close it as its close button does, and so end the
    // program through its usual clean-up, whatever box or dialog is open: each is answered
    // with its refusal (No, Cancel), as are any the interrupted handler opens after it.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Handles the pending messages (paints, posted events) and returns.
    void ProcessMessages();

    // The executable's file name unless set.
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& title) { FTitle = title; }
    HWND Handle() const { return nullptr; }

    // A message box with the message ("." appended when its last character sorts after "."),
    // the stop icon and OK, titled with Title.
    void ShowException(const Exception* E);

private:
    friend class TForm;
    void FormDestroyed(TForm* form);
    void EndOnSignal();
    std::unique_ptr<QApplication> FQtApp;
    QEventLoop* FLoop = nullptr;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    std::string FTitle;
};

extern TApplication* Application;
