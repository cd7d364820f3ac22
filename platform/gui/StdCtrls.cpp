/*
 * Implements the library's controls on top of Qt widgets. Each constructor builds a Qt widget,
 * hands it over with SetWidget, and connects only those Qt signals that come from the user to the
 * control's events, which run through DoEvent. Setters that change state call the same DoEvent
 * path themselves. Widgets hold line breaks as "\n", while Text and SetText outside the text box
 * use "\r\n". A page control and its tab sheets keep each other's page lists in step. A bitmap,
 * its canvas and the image box share one pixel buffer: the canvas's device context lies over the
 * bytes, and each change reaches the bitmap's OnChange, which repaints the image box.
 */
#include "StdCtrls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace {

// Reads the bytes as UTF-8, as QString::fromStdString does.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The text box keeps "\n"; its Text gives carriage return and line feed.
std::string ToCrLf(const std::string& s)
{
    // Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb". The input is
    // expected to hold bare "\n", as widget text and FromCrLf output do. The reserve allows one
    // extra byte per eight for the inserted returns.
    std::string r;
    r.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        if (c == '\n')
            r += '\r';
        r += c;
    }
    return r;
}

// Turns each "\r\n" pair and each lone "\r" into a single "\n", so "a\r\nb\rc" becomes "a\nb\nc".
// A lone "\n" is copied unchanged.
std::string FromCrLf(const std::string& s)
{
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            r += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
        } else {
            r += s[i];
        }
    }
    return r;
}

// A TStrings view that reads and writes the QComboBox's own item list, with no copy kept on this
// side.
class ComboItems : public TStrings {
public:
    explicit ComboItems(QComboBox* box) : FBox(box) {}
    int Count() const override { return FBox->count(); }
    std::string Strings(int index) const override { return FBox->itemText(index).toStdString(); }
    int Add(const std::string& s) override
    {
        FBox->addItem(Q(s));
        return FBox->count() - 1;
    }
    void Clear() override { FBox->clear(); }

private:
    QComboBox* FBox;
};

// The open list shows an item as the closed box does, a tab as a blank. The menu-like list of
// some styles would take the part after a tab for a shortcut and push it past the list's edge.
class ComboItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the displayed text changes; the item's stored text keeps its tab, so Strings still
        // returns it.
        option->text.replace(QChar('\t'), QChar(' '));
    }
};

// Line access over the text box. Every Count and Strings call splits the box's current Text again,
// so the result never lags behind an edit.
class RichEditLines : public TStrings {
public:
    explicit RichEditLines(TRichEdit* edit) : FEdit(edit) {}
    int Count() const override { return static_cast<int>(Split().size()); }
    std::string Strings(int index) const override { return Split().at(index); }
    int Add(const std::string& s) override
    {
        // Adds a line break first when the text does not already end with one, then the line and a
        // closing "\r\n". For example "a" becomes "a\r\nb\r\n". SetText fires the box's OnChange.
        std::string text = FEdit->Text();
        if (!text.empty() && text.back() != '\n')
            text += "\r\n";
        FEdit->SetText(text + s + "\r\n");
        // Split drops the empty piece after the closing break, so the new line is the last one.
        // For "a\r\nb\r\n" the lines are "a" and "b", and Add returns 1.
        return Count() - 1;
    }
    void Clear() override { FEdit->SetText(""); }
    std::string Text() const override { return FEdit->Text(); }
    void SetText(const std::string& text) override { FEdit->SetText(text); }

private:
    // Empty lines between breaks are kept ("a\n\nb" gives "a", "", "b"). A final break adds no
    // empty line, and empty text gives no lines.
    std::vector<std::string> Split() const
    {
        std::vector<std::string> lines;
        const std::string text = FromCrLf(FEdit->Text());
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    TRichEdit* FEdit;
};

class ImageWidget : public QWidget {
public:
    ImageWidget(TImage* image) : FImage(image) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        TBitmap* bmp = FImage->Picture()->Bitmap();
        if (bmp->Empty())
            return;
        // The QImage wraps the bitmap's bytes without copying them. Format_BGR888 matches the
        // bitmap's blue, green, red byte order, and the stride skips each row's padding.
        QImage view(bmp->Bits(), bmp->Width(), bmp->Height(), bmp->Stride(), QImage::Format_BGR888);
        QPainter painter(this);
        painter.drawImage(0, 0, view);
    }

private:
    TImage* FImage;
};

// The Up and Down keys in a bound edit step its up-down.
class ArrowKeyFilter : public QObject {
public:
    ArrowKeyFilter(TUpDown* upDown, QObject* parent) : QObject(parent), FUpDown(upDown) {}

protected:
    // Consumes Up and Down key presses by returning true, so the edit never sees them. Every other
    // event passes on.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Up && key != Qt::Key_Down)
            return false;
        FUpDown->Step(key == Qt::Key_Up);
        return true;
    }

private:
    TUpDown* FUpDown;
};

} // namespace

// ---- TPanel ----

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner)
{
    auto* frame = new QFrame;
    // The frame fills its background from the palette.
    frame->setAutoFillBackground(true);
    SetWidget(frame);
    UpdateFrame();
}

void TPanel::SetCaption(const std::string& caption)
{
    // Our panels carry no text of their own; the caption is kept for the description.
    FCaption = caption;
}

void TPanel::SetBevelOuter(TBevelCut bevel)
{
    // The outer bevel changes AlignRect's inset, so the children are aligned again, except while
    // loading.
    FBevelOuter = bevel;
    UpdateFrame();
    if (!Loading())
        AlignControls();
}

void TPanel::SetBevelInner(TBevelCut bevel)
{
    FBevelInner = bevel;
    UpdateFrame();
    if (!Loading())
        AlignControls();
}

void TPanel::SetBorderWidth(int width)
{
    FBorderWidth = width;
    if (!Loading())
        AlignControls();
}

// Only the outer bevel is drawn, as a one-pixel sunken or raised panel. The inner bevel only adds
// to the inset in AlignRect.
void TPanel::UpdateFrame()
{
    auto* frame = static_cast<QFrame*>(Widget());
    if (FBevelOuter == bvNone) {
        frame->setFrameStyle(QFrame::NoFrame);
        return;
    }
    frame->setFrameStyle(QFrame::Panel | (FBevelOuter == bvLowered ? QFrame::Sunken : QFrame::Raised));
    frame->setLineWidth(1);
}

RECT TPanel::AlignRect() const
{
    // One pixel for each bevel present, plus the border. With a raised outer bevel, no inner bevel
    // and border 2 on a 100x50 panel, the result is {3, 3, 97, 47}.
    const int inset = (FBevelOuter != bvNone ? 1 : 0) + (FBevelInner != bvNone ? 1 : 0) + FBorderWidth;
    return RECT{inset, inset, Width() - inset, Height() - inset};
}

// ---- TGroupBox ----

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner)
{
    SetWidget(new QGroupBox);
}

void TGroupBox::SetCaption(const std::string& caption)
{
    FCaption = caption;
    static_cast<QGroupBox*>(Widget())->setTitle(Q(caption));
}

RECT TGroupBox::AlignRect() const
{
    // Below the caption line, inside the frame.
    return RECT{2, 15, Width() - 2, Height() - 2};
}

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner)
{
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // As plain text, characters such as '<' in a caption are shown as typed rather than read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    SetWidget(label);
}

void TLabel::SetCaption(const std::string& caption)
{
    FCaption = caption;
    static_cast<QLabel*>(Widget())->setText(Q(caption));
}

// ---- TEdit ----

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner)
{
    auto* edit = new QLineEdit;
    // No limit of our own: Qt would otherwise cut a long text (from the settings file) short.
    edit->setMaxLength(std::numeric_limits<int>::max());
    // textEdited comes only from the user's editing.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this] { Change(); });
    SetWidget(edit);
    FTakesFocus = true;
    SetTabStop(true);
}

std::string TEdit::Text() const
{
    return static_cast<QLineEdit*>(Widget())->text().toStdString();
}

void TEdit::SetText(const std::string& text)
{
    // An unchanged text returns here without firing. QLineEdit::setText does not emit textEdited,
    // so OnChange is fired exactly once, by the Change call below.
    if (text == Text())
        return;
    static_cast<QLineEdit*>(Widget())->setText(Q(text));
    Change();
}

bool TEdit::ReadOnly() const
{
    return static_cast<QLineEdit*>(Widget())->isReadOnly();
}

void TEdit::SetReadOnly(bool readOnly)
{
    static_cast<QLineEdit*>(Widget())->setReadOnly(readOnly);
}

void TEdit::SelectAll()
{
    static_cast<QLineEdit*>(Widget())->selectAll();
}

// The user's edits and SetText both reach OnChange through here.
void TEdit::Change()
{
    DoEvent([this] {
        if (OnChange)
            OnChange(this);
    });
}

// ---- TRichEdit ----

TRichEdit::TRichEdit(TComponent* AOwner) : TWinControl(AOwner), FLines(new RichEditLines(this))
{
    auto* edit = new QPlainTextEdit;
    // Tab moves the focus instead of typing a tab. Both scroll bars stay off until SetScrollBars
    // allows them.
    edit->setTabChangesFocus(true);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // textChanged is emitted for setPlainText too; UserChanged filters those calls out with
    // FSettingText.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this] { UserChanged(); });
    SetWidget(edit);
    FTakesFocus = true;
    SetTabStop(true);
}

TRichEdit::~TRichEdit() = default;

void TRichEdit::SetScrollBars(TScrollStyle style)
{
    FScrollBars = style;
    auto* edit = static_cast<QPlainTextEdit*>(Widget());
    const bool horizontal = style == ssHorizontal || style == ssBoth;
    const bool vertical = style == ssVertical || style == ssBoth;
    // An allowed scroll bar appears only when the content needs it.
    edit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

std::string TRichEdit::Text() const
{
    return ToCrLf(static_cast<QPlainTextEdit*>(Widget())->toPlainText().toStdString());
}

void TRichEdit::SetText(const std::string& text)
{
    // Normalizes any mix of "\r", "\n" and "\r\n" to "\r\n" before comparing, so "a\nb" and
    // "a\r\nb" both count as equal to a box showing that text, and neither fires.
    const std::string wanted = ToCrLf(FromCrLf(text));
    if (wanted == Text())
        return;
    // The flag stops UserChanged from firing during setPlainText, so OnChange fires once, below.
    // FLastText is updated so the next user edit compares against the new text.
    FSettingText = true;
    static_cast<QPlainTextEdit*>(Widget())->setPlainText(Q(FromCrLf(text)));
    FSettingText = false;
    FLastText = Text();
    DoEvent([this] {
        if (OnChange)
            OnChange(this);
    });
}

void TRichEdit::UserChanged()
{
    if (FSettingText)
        return;
    // Fires only when the text differs from the last text seen, whether that came from SetText or
    // from an earlier edit.
    std::string now = Text();
    if (now == FLastText)
        return;
    FLastText = now;
    DoEvent([this] {
        if (OnChange)
            OnChange(this);
    });
}

void TRichEdit::SelectAll()
{
    static_cast<QPlainTextEdit*>(Widget())->selectAll();
}

std::string TRichEdit::SelText() const
{
    // selectedText marks line breaks with U+2029. They become "\n" here and then "\r\n".
    QString s = static_cast<QPlainTextEdit*>(Widget())->textCursor().selectedText();
    s.replace(QChar::ParagraphSeparator, QChar('\n'));
    return ToCrLf(s.toStdString());
}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner)
{
    auto* box = new QComboBox;
    // Editable from the start, matching the default style csDropDown.
    box->setEditable(true);
    // The delegate is parented to the box, so the box deletes it.
    box->setItemDelegate(new ComboItemDelegate(box));
    FItems.reset(new ComboItems(box));
    // activated comes only from the user's choice, never from setCurrentIndex.
    QObject::connect(box, &QComboBox::activated, box, [this] {
        DoEvent([this] {
            if (OnChange)
                OnChange(this);
        });
    });
    SetWidget(box);
    FTakesFocus = true;
    SetTabStop(true);
}

TComboBox::~TComboBox() = default;

int TComboBox::ItemIndex() const
{
    return static_cast<QComboBox*>(Widget())->currentIndex();
}

void TComboBox::SetItemIndex(int index)
{
    auto* box = static_cast<QComboBox*>(Widget());
    // An index outside 0 to count minus 1 becomes -1, which clears the selection. setCurrentIndex
    // does not emit activated, so no OnChange fires.
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

void TComboBox::SetStyle(TComboBoxStyle style)
{
    FStyle = style;
    auto* box = static_cast<QComboBox*>(Widget());
    // The index is read before setEditable and set again after it, so the selection survives the
    // switch.
    const int index = box->currentIndex();
    box->setEditable(style == csDropDown);
    box->setCurrentIndex(index);
}

std::string TComboBox::Text() const
{
    return static_cast<QComboBox*>(Widget())->currentText().toStdString();
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner)
{
    auto* box = new QCheckBox;
    // clicked comes from the user's click or space bar, not from setChecked.
    QObject::connect(box, &QCheckBox::clicked, box, [this] {
        DoEvent([this] {
            if (OnClick)
                OnClick(this);
        });
    });
    SetWidget(box);
    FTakesFocus = true;
    SetTabStop(true);
}

void TCheckBox::SetCaption(const std::string& caption)
{
    FCaption = caption;
    static_cast<QCheckBox*>(Widget())->setText(Q(caption));
}

bool TCheckBox::Checked() const
{
    return static_cast<QCheckBox*>(Widget())->isChecked();
}

void TCheckBox::SetChecked(bool checked)
{
    // An unchanged state fires nothing. setChecked does not emit clicked, so OnClick is fired
    // here, once.
    if (checked == Checked())
        return;
    static_cast<QCheckBox*>(Widget())->setChecked(checked);
    DoEvent([this] {
        if (OnClick)
            OnClick(this);
    });
}

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner)
{
    auto* button = new QPushButton;
    // Enter presses the focused button, as the space bar does.
    button->setAutoDefault(true);
    // A user click and a call to Click take the same path to OnClick.
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
    SetWidget(button);
    FTakesFocus = true;
    SetTabStop(true);
}

void TButton::SetCaption(const std::string& caption)
{
    FCaption = caption;
    static_cast<QPushButton*>(Widget())->setText(Q(caption));
}

void TButton::Click()
{
    DoEvent([this] {
        if (OnClick)
            OnClick(this);
    });
}

// ---- TUpDown ----

namespace {

class UpDownWidget : public QWidget {
public:
    explicit UpDownWidget(TUpDown* owner)
    {
        // Button 0 is the up arrow and button 1 the down arrow. Auto-repeat steps again while a
        // button is held, and NoFocus keeps the focus in the bound edit.
        for (int i = 0; i < 2; ++i) {
            auto* b = new QToolButton(this);
            b->setArrowType(i == 0 ? Qt::UpArrow : Qt::DownArrow);
            b->setAutoRepeat(true);
            b->setFocusPolicy(Qt::NoFocus);
            QObject::connect(b, &QToolButton::clicked, b, [owner, i] { owner->Step(i == 0); });
            buttons[i] = b;
        }
    }
    QToolButton* buttons[2];

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The lower button gets the odd pixel: a height of 21 gives 10 for the up arrow and 11 for
        // the down arrow.
        const int half = height() / 2;
        buttons[0]->setGeometry(0, 0, width(), half);
        buttons[1]->setGeometry(0, half, width(), height() - half);
    }
};

// The integer in an edit as the arrows read it: blanks around digits with an optional sign.
bool ReadEditInteger(const std::string& text, int& value)
{
    // After Trim, accepts one optional sign and at least one digit, with no more than 10
    // characters in all. That keeps stoll within range. The result is clamped to plus or minus
    // 2147483647. For example "+12" gives 12, "9999999999" gives 2147483647, and "", "-" and "12a"
    // are rejected.
    const std::string t = Trim(text);
    size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i == t.size() || t.size() > 10)
        return false;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            return false;
    value = static_cast<int>(std::clamp(std::stoll(t), -2147483647LL, 2147483647LL));
    return true;
}

} // namespace

TUpDown::TUpDown(TComponent* AOwner) : TWinControl(AOwner)
{
    SetWidget(new UpDownWidget(this));
}

void TUpDown::SetPosition(int v)
{
    // Clamps between the smaller and the larger bound, so a reversed pair still works. With Min 10
    // and Max 0, a value of 20 becomes 10.
    FPosition = std::clamp(v, std::min(FMin, FMax), std::max(FMin, FMax));
}

void TUpDown::SetAssociate(TEdit* edit)
{
    FAssociate = edit;
    if (edit) {
        // The filter is parented to the edit's widget, so it is deleted along with it.
        auto* filter = new ArrowKeyFilter(this, edit->Widget());
        edit->Widget()->installEventFilter(filter);
    }
}

void TUpDown::Step(bool up)
{
    // Takes the edit's current integer, clamped, as the starting position. Unreadable text leaves
    // FPosition as it was.
    if (FAssociate) {
        int v;
        if (ReadEditInteger(FAssociate->Text(), v))
            SetPosition(v);
    }
    const int newValue = FPosition + (up ? FIncrement : -FIncrement);
    const bool inRange = newValue >= FMin && newValue <= FMax;
    // A target outside Min to Max is still offered to the handler, with direction updNone. For
    // example, Position 100 with Max 100 and Increment 1 stepping up gives 101, updNone, and no
    // change.
    const TUpDownDirection direction = inRange ? (up ? updUp : updDown) : updNone;
    bool allowChange = true;
    bool completed = false;
    DoEvent([&] {
        if (OnChangingEx)
            OnChangingEx(this, allowChange, static_cast<short>(newValue), direction);
        completed = true;
    });
    // Nothing changes unless the handler call ran to the end (completed), the handler left
    // AllowChange true, and the target is in range.
    if (!completed || !allowChange || !inRange)
        return;
    FPosition = newValue;
    if (FAssociate)
        FAssociate->SetText(IntToStr(FPosition));
}

// ---- TTabSheet and TPageControl ----

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner)
{
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    SetWidget(page);
}

TTabSheet::~TTabSheet()
{
    // Leaves the page control's list so it keeps no pointer to a deleted sheet.
    if (FPageControl)
        FPageControl->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* pageControl)
{
    // Returning early on the same control keeps a sheet from being listed twice. Otherwise the
    // sheet leaves the old control, is reparented, and joins the new one. Null detaches it.
    if (FPageControl == pageControl)
        return;
    if (FPageControl)
        FPageControl->RemovePage(this);
    FPageControl = pageControl;
    SetParent(pageControl);
    if (pageControl)
        pageControl->InsertPage(this);
}

void TTabSheet::SetCaption(const std::string& caption)
{
    FCaption = caption;
    // Refreshes the tab captions when the sheet belongs to a page control.
    if (FPageControl)
        FPageControl->UpdateTabs();
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner)
{
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* tabs = new QTabBar(frame);
    // FocusWidget finds the tab bar by this object name. tabBarClicked reports -1 for a press
    // outside any tab, which the guard below ignores.
    tabs->setObjectName("tabs");
    QObject::connect(tabs, &QTabBar::tabBarClicked, tabs, [this](int index) {
        if (index >= 0 && index < PageCount())
            SetActivePage(FPages[index]);
    });
    SetWidget(frame);
    SetTabStop(true);
}

QWidget* TPageControl::FocusWidget() const
{
    return Widget() ? Widget()->findChild<QTabBar*>("tabs") : nullptr;
}

// For a 200x100 control: tabs on top give {4, 22, 196, 96}; tabs at the bottom give {4, 4, 196,
// 78}.
RECT TPageControl::DisplayRect() const
{
    if (FTabPosition == tpBottom)
        return RECT{4, 4, Width() - 4, Height() - TabHeight};
    return RECT{4, TabHeight, Width() - 4, Height() - 4};
}

void TPageControl::SetTabPosition(TTabPosition position)
{
    FTabPosition = position;
    static_cast<QTabBar*>(FocusWidget())->setShape(position == tpBottom ? QTabBar::RoundedSouth
                                                                        : QTabBar::RoundedNorth);
    // Moves the pages and the tab bar to suit the new side.
    BoundsChanged();
}

void TPageControl::SetActivePage(TTabSheet* page)
{
    FActivePage = page;
    // Only the matching sheet stays visible and its tab is selected. A null page, or one not in
    // the list, hides every sheet and leaves the tab bar's index as it was.
    for (size_t i = 0; i < FPages.size(); ++i) {
        FPages[i]->SetVisible(FPages[i] == page);
        if (FPages[i] == page)
            static_cast<QTabBar*>(FocusWidget())->setCurrentIndex(static_cast<int>(i));
    }
}

void TPageControl::InsertPage(TTabSheet* page)
{
    FPages.push_back(page);
    UpdateTabs();
    BoundsChanged();
    // The first page inserted becomes active; each later one starts hidden.
    if (!FActivePage)
        SetActivePage(page);
    else
        page->SetVisible(false);
}

void TPageControl::RemovePage(TTabSheet* page)
{
    FPages.erase(std::remove(FPages.begin(), FPages.end(), page), FPages.end());
    // Removing the active page leaves no active page; no other page is chosen in its place.
    if (FActivePage == page)
        FActivePage = nullptr;
    UpdateTabs();
}

void TPageControl::UpdateTabs()
{
    auto* tabs = static_cast<QTabBar*>(FocusWidget());
    // Without a widget there is no tab bar to update.
    if (!tabs)
        return;
    // Trims extra tabs from the end and adds blank ones until the tab count matches the pages,
    // then sets every tab's caption from its page.
    while (tabs->count() > PageCount())
        tabs->removeTab(tabs->count() - 1);
    for (int i = 0; i < PageCount(); ++i) {
        if (i >= tabs->count())
            tabs->addTab(QString());
        tabs->setTabText(i, Q(FPages[i]->Caption()));
    }
}

void TPageControl::BoundsChanged()
{
    const RECT r = DisplayRect();
    for (TTabSheet* page : FPages)
        page->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (QWidget* tabs = FocusWidget()) {
        // The tab bar sits at y 2 on top, or at the display area's bottom when the tabs are at the
        // bottom. It is 4 pixels narrower than the control, with the width floored at 0.
        const int y = FTabPosition == tpBottom ? r.bottom : 2;
        tabs->setGeometry(2, y, std::max(0, Width() - 4), TabHeight);
    }
    TWinControl::BoundsChanged();
}

// ---- TBitmap and TImage ----

TBitmap::TBitmap() : FCanvas(new TCanvas(this)) {}

TBitmap::~TBitmap()
{
    // Deletes the context while the pixels it lies over still exist; afterwards the canvas's own
    // destructor finds nothing left to delete.
    FCanvas->FreeHandle();
}

void TBitmap::SetSize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // The context lies over the old pixels.
    FCanvas->FreeHandle();
    FWidth = width;
    FHeight = height;
    // Negative sizes become 0. Each row is padded to a multiple of 4 bytes, so a width of 5 gives
    // 15 bytes, rounded to 16. Filling with 0xFF makes every pixel white, and an empty size leaves
    // no bytes.
    FStride = (width * 3 + 3) & ~3;
    FBits.assign(static_cast<size_t>(FStride) * height, 0xFF);
    Changed();
}

void TBitmap::Changed()
{
    if (OnChange)
        OnChange();
}

TCanvas::~TCanvas()
{
    FreeHandle();
}

HDC TCanvas::Handle()
{
    // A canvas without a bitmap returns whatever context SetHandle handed it.
    if (!FBitmap)
        return FHandle;
    // The context is created on first use, never for an empty bitmap. Each call that returns a
    // context counts as a change.
    if (!FHandle && !FBitmap->Empty()) {
        FHandle = CreateSurfaceDC(FBitmap->Bits(), FBitmap->Width(), FBitmap->Height(), FBitmap->Stride(), 24);
        FOwnsHandle = true;
    }
    if (FHandle)
        Changed();
    return FHandle;
}

void TCanvas::FillRect(const RECT& rect)
{
    HDC dc = Handle();
    if (!dc)
        return;
    // A brush is made for this fill alone and deleted after it.
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(FBrush.Color()));
    ::FillRect(dc, &rect, brush);
    DeleteObject(brush);
    Changed();
}

void TCanvas::Changed()
{
    if (FBitmap)
        FBitmap->Changed();
}

void TCanvas::FreeHandle()
{
    // Deletes only a context this canvas created. A context handed in through SetHandle belongs to
    // the code that handed it over.
    if (FOwnsHandle)
        DeleteDC(FHandle);
    FHandle = nullptr;
    FOwnsHandle = false;
}

void TCanvas::SetHandle(HDC dc)
{
    FreeHandle();
    FHandle = dc;
}

TImage::TImage(TComponent* AOwner) : TControl(AOwner)
{
    SetWidget(new ImageWidget(this));
    // Each change to the bitmap schedules a repaint of the image box.
    FPicture.Bitmap()->OnChange = [this] { Invalidate(); };
}

TCanvas* TImage::Canvas()
{
    TBitmap* bmp = FPicture.Bitmap();
    // The bitmap takes the box's size on first use. A box of zero size leaves it empty, so the
    // canvas's Handle returns null.
    if (bmp->Empty())
        bmp->SetSize(Width(), Height());
    return bmp->Canvas();
}
