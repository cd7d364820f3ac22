// The GUI class library's base classes: components with an owner and a name, controls with
// bounds, alignment and visibility, and windowed controls with a tab order and the focus.
// Each control owns one Qt widget; the widget's geometry always follows the control's
// bounds (no Qt layouts). No Qt header is needed to use these classes.
#pragma once

#include "Sysutils.h"
#include "gdi.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TComponent;
class TControl;
class TWinControl;
class TForm;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Binds an event to a member function of a form, as the library's closures do:
//   Memo1->OnChange = Handler(this, &TFormMain::Memo1Change);
template <class C, class... Args>
std::function<void(TObject*, Args...)> Handler(C* object, void (C::*method)(TObject*, Args...))
{
    return [object, method](TObject* sender, Args... args) { (object->*method)(sender, args...); };
}

// The system's colour value: red in the lowest byte, then green, then blue.
typedef int TColor;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// A list of strings shown by a control (combo box items, text box lines).
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    virtual std::string Strings(int index) const = 0;
    virtual int Add(const std::string& s) = 0;
    virtual void Clear() = 0;
    // Every line followed by a carriage return and line feed.
    virtual std::string Text() const;
    virtual void SetText(const std::string& text);
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(index); }
    TComponent* FindComponent(const std::string& name) const;

    // While the component or its owner loads its description or is being destroyed, no
    // event fires.
    bool Loading() const;
    bool Destroying() const;
    void BeginLoading() { ++FLoading; }
    void EndLoading();

    // Runs an event handler the way the library's message dispatch does: nothing while
    // loading or destroying; an exception that escapes is shown and ends there.
    void DoEvent(const std::function<void()>& call);

protected:
    virtual void Loaded() {}
    void DestroyComponents();
    bool FDestroying = false;

private:
    TComponent* FOwner;
    std::string FName;
    std::vector<TComponent*> FComponents; // owned, in creation order
    int FLoading = 0;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    virtual void SetParent(TWinControl* parent);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    void SetBounds(int left, int top, int width, int height);
    // Left and top in the client coordinates of the form.
    void ClientOriginInForm(int& x, int& y) const;

    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign align);

    bool Visible() const { return FVisible; }
    virtual void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);

    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& hint);
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool show);

    virtual void Invalidate();
    virtual void Repaint();

    // The form this control lies on (itself for a form), or null.
    TForm* ParentForm() const;
    // The control's Qt widget, for the layer and its tests.
    QWidget* Widget() const;

protected:
    // Takes ownership of the control's widget.
    void SetWidget(QWidget* widget);
    virtual void BoundsChanged() {}

private:
    void ApplyGeometry();
    void ApplyVisibility();
    void RealignParent();

    struct WidgetHolder;
    std::unique_ptr<WidgetHolder> FWidget;
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = alNone;
    bool FVisible = true;
    bool FEnabled = true;
    std::string FHint;
    bool FShowHint = false;

    friend class TWinControl;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const { return FControls.at(index); }

    // The position among the windowed siblings, 0 first.
    int TabOrder() const;
    void SetTabOrder(int order);
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool tabStop);

    // Raises Exception("Cannot focus a disabled or invisible window") when this control or
    // any parent up to the form is hidden or disabled.
    virtual void SetFocus();
    bool CanFocus() const;
    bool Focused() const;

    // The window handle; message boxes and dialogs take it as their owner.
    HWND Handle() const;

    // Places the aligned children in the client area less the borders: top, bottom, left,
    // right, then client, each kind in the order of their position.
    void AlignControls();
    // The client area less borders and bevels, in this control's coordinates.
    virtual RECT AlignRect() const;

    // The windowed controls of this one and its children, in keyboard (tab) order.
    void CollectTabOrder(std::vector<TWinControl*>& out) const;
    // The widget that takes the keyboard focus for this control, or null if none.
    virtual QWidget* FocusWidget() const;

protected:
    void BoundsChanged() override;
    void UpdateFocusPolicy();
    // Set by controls that take the keyboard focus (edits, buttons ...), not by containers.
    bool FTakesFocus = false;

private:
    friend class TControl;
    std::vector<TControl*> FControls;     // children, in the order they were placed
    std::vector<TWinControl*> FTabList;   // windowed children, in tab order
    int FPendingTabOrder = -1;            // set while loading, applied when loading ends
    bool FTabStop = false;
    bool FAligning = false;
    void SortTabList();
    friend class TForm;
};

// Shows the exception being handled as the library does for one escaping an event
// handler; used inside a catch block.
void ShowCurrentException();
