// The library's controls: panels, group boxes, labels, edits, the text box, combo boxes,
// check boxes, buttons, up-down arrows, the page control and the image box.
//
// Firing rules the handlers rely on:
//  - SetText fires OnChange only when the text differs; the user's editing fires it on every
//    change of the text.
//  - SetItemIndex never fires OnChange; the user's choice of an item does.
//  - SetChecked fires OnClick when the state changes; so does the user's click.
//  - Nothing fires while the owner loads its description.
#pragma once

#include "Controls.h"

#include <cstdint>

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* AOwner);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut bevel);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut bevel);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int width);
    RECT AlignRect() const override;

private:
    void UpdateFrame();
    std::string FCaption;
    TBevelCut FBevelOuter = bvRaised;
    TBevelCut FBevelInner = bvNone;
    int FBorderWidth = 0;
};

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* AOwner);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    RECT AlignRect() const override;

private:
    std::string FCaption;
};

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool autoSize) { FAutoSize = autoSize; }

private:
    std::string FCaption;
    bool FAutoSize = true; // kept for the description; labels are never resized here
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* AOwner);
    std::string Text() const;
    void SetText(const std::string& text);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    void SelectAll();
    TNotifyEvent OnChange;

private:
    void Change();
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// The multi-line text box. Its text holds each line break as carriage return and line feed.
// Lines wrap at the box's width; the scroll bars allowed by ScrollBars show when needed.
class TRichEdit : public TWinControl {
public:
    explicit TRichEdit(TComponent* AOwner);
    ~TRichEdit() override;
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle style);
    std::string Text() const;
    void SetText(const std::string& text);
    TStrings* Lines() const { return FLines.get(); }
    void SelectAll();
    // The selected text, with line breaks as in Text.
    std::string SelText() const;
    TNotifyEvent OnChange;

private:
    void UserChanged();
    std::unique_ptr<TStrings> FLines;
    TScrollStyle FScrollBars = ssNone;
    std::string FLastText;
    bool FSettingText = false;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* AOwner);
    ~TComboBox() override;
    TStrings* Items() const { return FItems.get(); }
    // -1 when no item is selected; an index outside the list selects none.
    int ItemIndex() const;
    void SetItemIndex(int index);
    TComboBoxStyle Style() const { return FStyle; }
    void SetStyle(TComboBoxStyle style);
    std::string Text() const;
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int height) { FItemHeight = height; }
    TNotifyEvent OnChange;

private:
    std::unique_ptr<TStrings> FItems;
    TComboBoxStyle FStyle = csDropDown;
    int FItemHeight = 13;
};

class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* AOwner);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    bool Checked() const;
    void SetChecked(bool checked);
    TNotifyEvent OnClick;

private:
    std::string FCaption;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    // As a click of the user.
    void Click();
    TNotifyEvent OnClick;

private:
    std::string FCaption;
};

// A button that may carry a glyph; ours carry captions only.
class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* AOwner) : TButton(AOwner) {}
};

enum TUpDownDirection { updNone, updUp, updDown };
using TUDChangingEventEx =
    std::function<void(TObject* Sender, bool& AllowChange, short NewValue, TUpDownDirection Direction)>;

// Up and down arrows. Bound to an edit (Associate), they read the edit's integer, step it
// within Min to Max and write it back into the edit (which fires the edit's OnChange when
// the text changes); the Up and Down keys in the edit step it too. A step that would leave
// Min to Max is still announced to OnChangingEx, with the direction updNone, and changes
// nothing.
class TUpDown : public TWinControl {
public:
    explicit TUpDown(TComponent* AOwner);
    int Min() const { return FMin; }
    void SetMin(int v) { FMin = v; }
    int Max() const { return FMax; }
    void SetMax(int v) { FMax = v; }
    int Position() const { return FPosition; }
    void SetPosition(int v);
    int Increment() const { return FIncrement; }
    void SetIncrement(int v) { FIncrement = v; }
    bool Thousands() const { return FThousands; }
    void SetThousands(bool v) { FThousands = v; }
    TWinControl* Associate() const { return FAssociate; }
    void SetAssociate(TEdit* edit);
    // What a click on an arrow does.
    void Step(bool up);
    TUDChangingEventEx OnChangingEx;

private:
    int FMin = 0, FMax = 100, FPosition = 0, FIncrement = 1;
    bool FThousands = true;
    TEdit* FAssociate = nullptr;
};

class TPageControl;

class TTabSheet : public TWinControl {
public:
    explicit TTabSheet(TComponent* AOwner);
    ~TTabSheet() override;
    TPageControl* PageControl() const { return FPageControl; }
    void SetPageControl(TPageControl* pageControl);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);

private:
    TPageControl* FPageControl = nullptr;
    std::string FCaption;
};

enum TTabPosition { tpTop, tpBottom };

// Pages with tabs; each page fills the display area inside the page control's border.
class TPageControl : public TWinControl {
public:
    explicit TPageControl(TComponent* AOwner);
    int PageCount() const { return static_cast<int>(FPages.size()); }
    TTabSheet* Pages(int index) const { return FPages.at(index); }
    TTabSheet* ActivePage() const { return FActivePage; }
    void SetActivePage(TTabSheet* page);
    TTabPosition TabPosition() const { return FTabPosition; }
    void SetTabPosition(TTabPosition position);
    bool MultiLine() const { return FMultiLine; }
    void SetMultiLine(bool multiLine) { FMultiLine = multiLine; }
    // The page area: 4 pixels in from the border; on the tabs' side the tab row, TabHeight high.
    RECT DisplayRect() const;
    QWidget* FocusWidget() const override;
    static constexpr int TabHeight = 22;

protected:
    void BoundsChanged() override;

private:
    friend class TTabSheet;
    void InsertPage(TTabSheet* page);
    void RemovePage(TTabSheet* page);
    void UpdateTabs();
    std::vector<TTabSheet*> FPages;
    TTabSheet* FActivePage = nullptr;
    TTabPosition FTabPosition = tpTop;
    bool FMultiLine = false;
};

class TCanvas;

// A 24-bit bitmap: rows run top-down, Stride() bytes apart (a multiple of 4), each pixel blue,
// green, red.
class TBitmap {
public:
    TBitmap();
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Resizes to width x height, all white.
    void SetSize(int width, int height);
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    int Stride() const { return FStride; }
    uint8_t* Bits() { return FBits.data(); }
    const uint8_t* Bits() const { return FBits.data(); }
    TCanvas* Canvas() const { return FCanvas.get(); }
    // Called after the pixels changed, so that whatever shows the bitmap shows them again.
    void Changed();
    std::function<void()> OnChange;

private:
    int FWidth = 0, FHeight = 0, FStride = 0;
    std::vector<uint8_t> FBits;
    std::unique_ptr<TCanvas> FCanvas;
};

class TBrush {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor color) { FColor = color; }

private:
    TColor FColor = clWhite;
};

class TPen {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor color) { FColor = color; }

private:
    TColor FColor = clBlack;
};

// The drawing surface of a bitmap or of a printer's page, with its brush and pen.
class TCanvas {
public:
    // A canvas whose device context its owner hands it (a printer's page).
    TCanvas() = default;
    // A bitmap's canvas: its device context lies over the bitmap's pixels.
    explicit TCanvas(TBitmap* bitmap) : FBitmap(bitmap) {}
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // The device context, null when there is no surface (a printer that is not printing,
    // an empty bitmap). A bitmap's canvas makes it on first use. What is drawn through it
    // goes straight to the pixels, past the canvas, so each request counts as a change:
    // whatever shows the bitmap shows it again once the pending messages are handled.
    HDC Handle();
    TBitmap* Bitmap() const { return FBitmap; }
    TBrush* Brush() { return &FBrush; }
    TPen* Pen() { return &FPen; }
    // Fills with the brush's colour; no outline.
    void FillRect(const RECT& rect);
    void Changed();

    // For the surface's owner: a bitmap's canvas lets go of its context before the pixels
    // move or go; a printer hands over its page's context and takes it back (null).
    void FreeHandle();
    void SetHandle(HDC dc);

private:
    TBitmap* FBitmap = nullptr;
    HDC FHandle = nullptr;
    bool FOwnsHandle = false;
    TBrush FBrush;
    TPen FPen;
};

class TPicture {
public:
    TBitmap* Bitmap() { return &FBitmap; }

private:
    TBitmap FBitmap;
};

// The image box: shows its picture's bitmap at its top-left corner. Its canvas is the
// bitmap's; the first request creates a white bitmap of the box's size.
class TImage : public TControl {
public:
    explicit TImage(TComponent* AOwner);
    TPicture* Picture() { return &FPicture; }
    TCanvas* Canvas();

private:
    TPicture FPicture;
};
