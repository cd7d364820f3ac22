// Writing a window description as code: one line per component, in the order of the tree,
// each with the properties that differ from the defaults.
//
//   Make(Panel3, Panel1, "Panel3").Align(alClient).BevelOuter(bvLowered).TabOrder(0);
//   Make(Memo1, Panel4, "Memo1").Bounds(155, 49, 638, 33).OnChange(on(&TFormMain::Memo1Change));
//
// Build it between the form's BeginLoading and EndLoading: no event fires meanwhile, and
// at the end the aligned controls are placed and the keyboard order is set.
#pragma once

#include "Dialogs.h"
#include "Forms.h"
#include "StdCtrls.h"

#include <string>
#include <type_traits>
#include <vector>

template <class T>
class Describe {
public:
    explicit Describe(T* component) : c(component) {}
    T* operator->() const { return c; }

    Describe& Name(const std::string& v) { c->SetName(v); return *this; }
    Describe& Bounds(int l, int t, int w, int h) { c->SetBounds(l, t, w, h); return *this; }
    Describe& Align(TAlign v) { c->SetAlign(v); return *this; }
    Describe& Visible(bool v) { c->SetVisible(v); return *this; }
    Describe& Enabled(bool v) { c->SetEnabled(v); return *this; }
    Describe& TabOrder(int v) { c->SetTabOrder(v); return *this; }
    Describe& TabStop(bool v) { c->SetTabStop(v); return *this; }
    Describe& Hint(const std::string& v) { c->SetHint(v); return *this; }
    Describe& ShowHint(bool v) { c->SetShowHint(v); return *this; }
    Describe& Caption(const std::string& v) { c->SetCaption(v); return *this; }
    Describe& Text(const std::string& v) { c->SetText(v); return *this; }
    Describe& Lines(const std::vector<std::string>& v)
    {
        for (const std::string& line : v)
            c->Lines()->Add(line);
        return *this;
    }
    Describe& ScrollBars(TScrollStyle v) { c->SetScrollBars(v); return *this; }
    Describe& ReadOnly(bool v) { c->SetReadOnly(v); return *this; }
    Describe& AutoSize(bool v) { c->SetAutoSize(v); return *this; }
    Describe& BevelOuter(TBevelCut v) { c->SetBevelOuter(v); return *this; }
    Describe& Style(TComboBoxStyle v) { c->SetStyle(v); return *this; }
    Describe& ItemHeight(int v) { c->SetItemHeight(v); return *this; }
    Describe& Items(const std::vector<std::string>& v)
    {
        for (const std::string& item : v)
            c->Items()->Add(item);
        return *this;
    }
    Describe& ItemIndex(int v) { c->SetItemIndex(v); return *this; }
    Describe& Min(int v) { c->SetMin(v); return *this; }
    Describe& Max(int v) { c->SetMax(v); return *this; }
    Describe& Increment(int v) { c->SetIncrement(v); return *this; }
    Describe& Position(int v) { c->SetPosition(v); return *this; }
    Describe& Thousands(bool v) { c->SetThousands(v); return *this; }
    Describe& Associate(TEdit* v) { c->SetAssociate(v); return *this; }
    Describe& MultiLine(bool v) { c->SetMultiLine(v); return *this; }
    Describe& TabPosition(TTabPosition v) { c->SetTabPosition(v); return *this; }
    Describe& ActivePage(TTabSheet* v) { c->SetActivePage(v); return *this; }
    Describe& DefaultExt(const std::string& v) { c->SetDefaultExt(v); return *this; }
    Describe& Filter(const std::string& v) { c->SetFilter(v); return *this; }
    Describe& BorderStyle(TFormBorderStyle v) { c->SetBorderStyle(v); return *this; }
    Describe& ClientSize(int w, int h) { c->SetClientSize(w, h); return *this; }
    Describe& ScreenPosition(TPosition v) { c->SetPosition(v); return *this; }

    template <class F> Describe& OnChange(F f) { c->OnChange = f; return *this; }
    template <class F> Describe& OnClick(F f) { c->OnClick = f; return *this; }
    template <class F> Describe& OnChangingEx(F f) { c->OnChangingEx = f; return *this; }
    template <class F> Describe& OnShow(F f) { c->OnShow = f; return *this; }
    template <class F> Describe& OnPaint(F f) { c->OnPaint = f; return *this; }

private:
    T* c;
};

// Creates member as a component of owner, named name, on parent (null for a component that
// is not a control; a tab sheet's parent is its page control).
template <class T>
Describe<T> Make(T*& member, TComponent* owner, TWinControl* parent, const std::string& name)
{
    member = new T(owner);
    member->SetName(name);
    if constexpr (std::is_same_v<T, TTabSheet>)
        member->SetPageControl(dynamic_cast<TPageControl*>(parent));
    else if constexpr (std::is_base_of_v<TControl, T>)
        member->SetParent(parent);
    return Describe<T>(member);
}
