/*
 * Implements component ownership, the control tree and child layout for the GUI library. Each
 * component registers with its owner when constructed, and an owner deletes its components newest
 * first. A control keeps its bounds itself, pushes them to its Qt widget, and holds a place in its
 * parent's child list and, if windowed, its tab list. Changing a control's bounds, alignment,
 * visibility or parent re-runs the parent's AlignControls unless the parent is loading;
 * AlignControls in turn calls SetBounds on the children. Events go through DoEvent, which drops
 * them while loading or destroying and hands escaping exceptions to ShowCurrentException.
 */
#include "Controls.h"

#include "Dialogs.h"
#include "Forms.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>

// ---- TStrings ----

std::string TStrings::Text() const
{
    // Each line ends with "\r\n", so ["a","b"] gives "a\r\nb\r\n" and an empty list gives "".
    std::string text;
    for (int i = 0; i < Count(); ++i)
        text += Strings(i) + "\r\n";
    return text;
}

// Splits on "\r\n", a lone "\r" or a lone "\n": "a\r\nb\nc" gives a, b, c, and a final break adds
// no empty line.
void TStrings::SetText(const std::string& text)
{
    Clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            Add(text.substr(start));
            break;
        }
        Add(text.substr(start, end - start));
        // Only a "\r\n" pair is skipped as one break; "\n\r" counts as two breaks and yields an
        // empty line between them.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    // Registering here is what makes the owner delete this component in DestroyComponents.
    if (FOwner)
        FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    // Set before the children go, so that Destroying(), which walks the owner chain, is true for
    // each of them while they are torn down.
    FDestroying = true;
    DestroyComponents();
    if (FOwner) {
        auto& list = FOwner->FComponents;
        // DestroyComponents keeps deleting back() until the list is empty, so each component must
        // remove itself here or that loop would delete it again.
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TComponent::DestroyComponents()
{
    FDestroying = true;
    // Last created first, so children go before the controls they lie on.
    while (!FComponents.empty())
        delete FComponents.back();
}

TComponent* TComponent::FindComponent(const std::string& name) const
{
    for (TComponent* c : FComponents)
        if (c->FName == name)
            return c;
    return nullptr;
}

// Walks the owner chain, so BeginLoading on a form silences every component it owns, however deep.
bool TComponent::Loading() const
{
    for (const TComponent* c = this; c; c = c->FOwner)
        if (c->FLoading > 0)
            return true;
    return false;
}

bool TComponent::Destroying() const
{
    for (const TComponent* c = this; c; c = c->FOwner)
        if (c->FDestroying)
            return true;
    return false;
}

void TComponent::EndLoading()
{
    // Nested BeginLoading and EndLoading calls are counted and Loaded runs only on the last one;
    // an extra EndLoading does nothing.
    if (FLoading > 0 && --FLoading == 0)
        Loaded();
}

void TComponent::DoEvent(const std::function<void()>& call)
{
    if (!call || Loading() || Destroying())
        return;
    try {
        call();
    } catch (...) {
        ShowCurrentException();
    }
}

void ShowCurrentException()
{
    // Handlers report through the application; an exception must never reach Qt's loop.
    try {
        // Rethrows the exception being handled, so this only works inside a catch block. With no
        // Application the exception is still swallowed.
        throw;
    } catch (const Exception& e) {
        if (Application)
            Application->ShowException(&e);
    } catch (const std::exception& e) {
        Exception wrapped(e.what());
        if (Application)
            Application->ShowException(&wrapped);
    } catch (...) {
        Exception wrapped("");
        if (Application)
            Application->ShowException(&wrapped);
    }
}

// ---- TControl ----

struct TControl::WidgetHolder {
    // QPointer turns null when Qt deletes the widget with its parent widget.
    QPointer<QWidget> widget;
};

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FWidget(new WidgetHolder) {}

TControl::~TControl()
{
    // Leaving the parent's lists keeps AlignControls and the tab chain from reaching a deleted
    // control.
    if (FParent) {
        auto& list = FParent->FControls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        auto& tabs = FParent->FTabList;
        tabs.erase(std::remove(tabs.begin(), tabs.end(), this), tabs.end());
    }
    // Qt deletes a widget with its parent widget; the guard knows if that already happened.
    delete FWidget->widget.data();
}

QWidget* TControl::Widget() const
{
    return FWidget->widget.data();
}

void TControl::SetWidget(QWidget* widget)
{
    FWidget->widget = widget;
    // Bounds set before the widget existed take effect now.
    ApplyGeometry();
}

TForm* TControl::ParentForm() const
{
    const TControl* c = this;
    // Climbs to the topmost control; the result is null when that control is not a TForm.
    while (c->FParent)
        c = c->FParent;
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent == FParent)
        return;
    if (FParent) {
        auto& list = FParent->FControls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        auto& tabs = FParent->FTabList;
        tabs.erase(std::remove(tabs.begin(), tabs.end(), this), tabs.end());
    }
    TWinControl* old = FParent;
    FParent = parent;
    if (parent) {
        // Joins the end of the child list; a windowed control also goes last in the tab order.
        parent->FControls.push_back(this);
        if (auto* win = dynamic_cast<TWinControl*>(this))
            parent->FTabList.push_back(win);
    }
    if (QWidget* w = Widget()) {
        // A parent without a widget leaves this widget top-level.
        w->setParent(parent ? parent->Widget() : nullptr);
        ApplyGeometry();
        ApplyVisibility();
    }
    // The old parent closes the gap and the new parent, through RealignParent, makes room.
    if (old && !old->Loading())
        old->AlignControls();
    RealignParent();
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    if (left == FLeft && top == FTop && width == FWidth && height == FHeight)
        return;
    FLeft = left;
    FTop = top;
    FWidth = width;
    FHeight = height;
    ApplyGeometry();
    // A windowed control lays out its own children before its parent places it again.
    BoundsChanged();
    RealignParent();
}

void TControl::ClientOriginInForm(int& x, int& y) const
{
    x = 0;
    y = 0;
    // Adds the offsets of every control except the topmost: a button at (5,6) on a panel at
    // (10,20) on a form gives (15,26).
    for (const TControl* c = this; c->FParent; c = c->FParent) {
        x += c->FLeft;
        y += c->FTop;
    }
}

void TControl::SetAlign(TAlign align)
{
    if (align == FAlign)
        return;
    FAlign = align;
    RealignParent();
}

void TControl::SetVisible(bool visible)
{
    if (visible == FVisible)
        return;
    FVisible = visible;
    ApplyVisibility();
    RealignParent();
}

void TControl::SetEnabled(bool enabled)
{
    FEnabled = enabled;
    if (QWidget* w = Widget())
        w->setEnabled(enabled);
}

void TControl::SetHint(const std::string& hint)
{
    FHint = hint;
    SetShowHint(FShowHint);
}

void TControl::SetShowHint(bool show)
{
    FShowHint = show;
    if (QWidget* w = Widget())
        w->setToolTip(show ? QString::fromStdString(FHint) : QString());
}

void TControl::Invalidate()
{
    if (QWidget* w = Widget())
        w->update();
}

void TControl::Repaint()
{
    if (QWidget* w = Widget())
        w->repaint();
}

void TControl::ApplyGeometry()
{
    if (QWidget* w = Widget())
        w->setGeometry(FLeft, FTop, std::max(FWidth, 0), std::max(FHeight, 0));
}

void TControl::ApplyVisibility()
{
    QWidget* w = Widget();
    // A form is shown by its own means; a child follows its Visible property.
    if (!w || !FParent)
        return;
    w->setVisible(FVisible);
}

void TControl::RealignParent()
{
    if (FParent && !FParent->Loading())
        FParent->AlignControls();
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl()
{
    // The children outlive this destructor, because DestroyComponents runs later in ~TComponent,
    // so they must not touch this control's lists when they go.
    for (TControl* c : FControls)
        c->FParent = nullptr;
}

int TWinControl::TabOrder() const
{
    // While loading, the recorded value is returned; otherwise the index in the parent's tab list,
    // or -1 with no parent.
    if (FPendingTabOrder >= 0 && Loading())
        return FPendingTabOrder;
    if (!Parent())
        return -1;
    const auto& tabs = Parent()->FTabList;
    return static_cast<int>(std::find(tabs.begin(), tabs.end(), this) - tabs.begin());
}

void TWinControl::SetTabOrder(int order)
{
    // While loading, the value is only recorded; SortTabList later orders the controls by it.
    if (Loading()) {
        FPendingTabOrder = order;
        return;
    }
    FPendingTabOrder = order;
    if (!Parent())
        return;
    auto& tabs = Parent()->FTabList;
    tabs.erase(std::remove(tabs.begin(), tabs.end(), this), tabs.end());
    // With three other siblings, 10 becomes 3 (last) and -2 becomes 0.
    order = std::clamp(order, 0, static_cast<int>(tabs.size()));
    tabs.insert(tabs.begin() + order, this);
    if (TForm* form = ParentForm())
        form->ApplyTabChain();
}

void TWinControl::SortTabList()
{
    // Controls without a tab order keep their place after those with one.
    std::stable_sort(FTabList.begin(), FTabList.end(), [](TWinControl* a, TWinControl* b) {
        int ka = a->FPendingTabOrder < 0 ? INT32_MAX : a->FPendingTabOrder;
        int kb = b->FPendingTabOrder < 0 ? INT32_MAX : b->FPendingTabOrder;
        return ka < kb;
    });
    // Every windowed descendant sorts its own tab list the same way.
    for (TControl* c : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(c))
            win->SortTabList();
}

void TWinControl::SetTabStop(bool tabStop)
{
    FTabStop = tabStop;
    UpdateFocusPolicy();
    // During loading the chain is not rebuilt for each property.
    if (TForm* form = ParentForm(); form && !Loading())
        form->ApplyTabChain();
}

void TWinControl::UpdateFocusPolicy()
{
    QWidget* w = FocusWidget();
    if (!w)
        return;
    // A control that is not a tab stop can still take the focus by a click.
    w->setFocusPolicy(FTabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

QWidget* TWinControl::FocusWidget() const
{
    // Containers return null, so they never count as focusable or focused.
    return FTakesFocus ? Widget() : nullptr;
}

bool TWinControl::CanFocus() const
{
    // The walk includes the form itself, so a hidden form makes every control on it unfocusable.
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Visible() || !c->Enabled())
            return false;
    return true;
}

void TWinControl::SetFocus()
{
    if (!CanFocus())
        throw Exception("Cannot focus a disabled or invisible window");
    if (TForm* form = ParentForm())
        form->FocusControl(this);
}

bool TWinControl::Focused() const
{
    QWidget* w = FocusWidget();
    return w && QApplication::focusWidget() == w;
}

HWND TWinControl::Handle() const
{
    // The widget stands for the window; the dialog seam turns it back into the owner.
    return reinterpret_cast<HWND>(Widget());
}

RECT TWinControl::AlignRect() const
{
    // By default the whole client area, from its origin.
    return RECT{0, 0, Width(), Height()};
}

void TWinControl::BoundsChanged()
{
    if (!Loading())
        AlignControls();
}

void TWinControl::AlignControls()
{
    // Placing a child would ask for the same placing again.
    if (FAligning)
        return;
    FAligning = true;
    RECT r = AlignRect();
    auto placed = [&](TAlign align) {
        std::vector<TControl*> list;
        for (TControl* c : FControls)
            if (c->Align() == align && c->Visible())
                list.push_back(c);
        // Same alignment: in the order of their position; ties keep the order of placing.
        std::stable_sort(list.begin(), list.end(), [align](TControl* a, TControl* b) {
            switch (align) {
            case alTop: return a->Top() < b->Top();
            // Sorted by bottom edge, lowest first, so the lowest control is placed against the
            // bottom.
            case alBottom: return a->Top() + a->Height() > b->Top() + b->Height();
            case alLeft: return a->Left() < b->Left();
            case alRight: return a->Left() + a->Width() > b->Left() + b->Width();
            default: return false;
            }
        });
        return list;
    };
    // Client 200x100, top child of height 20 at (0,0,200,20) and r.top 20; bottom child of height
    // 10 at (0,90,200,10) and r.bottom 90; left child of width 30 at (0,20,30,70); a client child
    // gets (30,20,170,70).
    for (TControl* c : placed(alTop)) {
        c->SetBounds(r.left, r.top, r.right - r.left, c->Height());
        r.top += c->Height();
    }
    for (TControl* c : placed(alBottom)) {
        r.bottom -= c->Height();
        c->SetBounds(r.left, r.bottom, r.right - r.left, c->Height());
    }
    for (TControl* c : placed(alLeft)) {
        c->SetBounds(r.left, r.top, c->Width(), r.bottom - r.top);
        r.left += c->Width();
    }
    for (TControl* c : placed(alRight)) {
        r.right -= c->Width();
        c->SetBounds(r.right, r.top, c->Width(), r.bottom - r.top);
    }
    // Every client-aligned control gets the same remaining rectangle, so they overlap.
    for (TControl* c : placed(alClient))
        c->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    FAligning = false;
}

void TWinControl::CollectTabOrder(std::vector<TWinControl*>& out) const
{
    for (TWinControl* c : FTabList) {
        // A container is not added itself but is still searched, depth first, so its children
        // follow in the parent's tab order.
        if (c->TabStop() && c->FocusWidget())
            out.push_back(c);
        c->CollectTabOrder(out);
    }
}
