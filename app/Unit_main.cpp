#include "Unit_main.h"

#include "AnsiText.h"
#include "FormDescription.h"
#include "SymbolFile.h"
#include "Unit_common.h"
#include "profile.h"

#include <cstdio>

// Taken once, before the application object exists.
std::string StartDir = GetCurrentDir();
TFormMain* FormMain = nullptr;

namespace {

// "自动", then "版本N<tab>(S x S)" with S = 17 + 4N for the versions 1 to 40.
std::vector<std::string> VersionItems()
{
    std::vector<std::string> items{"自动"};
    for (int n = 1; n <= 40; ++n) {
        const std::string side = IntToStr(17 + 4 * n);
        items.push_back("版本" + IntToStr(n) + "\t(" + side + " x " + side + ")");
    }
    return items;
}

} // namespace

TFormMain::TFormMain(TComponent* Owner) : TForm(Owner)
{
    BeginLoading();
    CreateComponents();
    EndLoading();
    BarcodeImage = nullptr;
    OutFileName = "out.png";
    Initialized = false;
}

TFormMain::~TFormMain()
{
    delete BarcodeImage;
    BarcodeImage = nullptr;
    if (FormMain == this)
        FormMain = nullptr;
}

// The window description. One line per component, children under their parent in the
// order of the tree; bounds are Left, Top, Width, Height in the parent's client area, and
// an aligned control's bounds are those its alignment gives it.
void TFormMain::CreateComponents()
{
    auto on = [this](auto handler) { return Handler(this, handler); };
    auto make = [this](auto*& member, TWinControl* parent, const char* name) {
        return Make(member, this, parent, name);
    };

    Describe<TFormMain>(this).Name("FormMain").Caption("蓝石二维码生成器 V2.3").Bounds(453, 241, 820, 552)
        .BorderStyle(bsDialog).ClientSize(820, 552).ScreenPosition(poScreenCenter)
        .OnPaint(on(&TFormMain::FormPaint)).OnShow(on(&TFormMain::FormShow));

    make(Panel1, this, "Panel1").Bounds(-60, -60, 941, 672).TabOrder(0);
      make(Panel3, Panel1, "Panel3").Align(alClient).Bounds(1, 1, 939, 511).BevelOuter(bvLowered).TabOrder(0);
        make(Image1, Panel3, "Image1").Bounds(373, 70, 497, 385);
        make(Panel9, Panel3, "Panel9").Align(alBottom).Bounds(1, 509, 937, 1).BevelOuter(bvLowered).TabOrder(0);
          make(AutoSize, Panel9, "AutoSize").Bounds(16, 8, 97, 17).Caption("自适应大小").TabOrder(0)
              .OnClick(on(&TFormMain::AutoSizeClick));
      make(Panel4, Panel1, "Panel4").Align(alBottom).Bounds(1, 512, 939, 159).BevelOuter(bvNone).TabOrder(1);
        make(Memo1, Panel4, "Memo1").Bounds(155, 49, 638, 33).Lines({"123"})
            .Hint("请在这里输入要编码的文本").ShowHint(true).ScrollBars(ssBoth).TabOrder(0).OnChange(on(&TFormMain::Memo1Change));
    make(Panel2, this, "Panel2").Bounds(-18, -12, 329, 501).BevelOuter(bvNone).TabOrder(1);
      make(PageControl1, Panel2, "PageControl1").Bounds(25, 9, 280, 454).MultiLine(true)
          .TabPosition(tpBottom).TabOrder(0);
        make(TabSheet1, PageControl1, "TabSheet1");
          make(Panel5, TabSheet1, "Panel5").Align(alTop).Bounds(0, 289, 272, 16).BevelOuter(bvNone).TabOrder(0);
            make(GroupBox1, Panel5, "GroupBox1").Bounds(0, 0, 9, 9).Caption("打印选项").Visible(false).TabOrder(0);
              make(Label1, GroupBox1, "Label1").Bounds(48, 26, 113, 13).AutoSize(false).Caption("打印大小：边长");
              make(Label5, GroupBox1, "Label5").Bounds(24, 26, 89, 13).AutoSize(false).Caption("打印位置： X");
              make(Label6, GroupBox1, "Label6").Bounds(176, 26, 17, 13).AutoSize(false).Caption("Y");
              make(EditX, GroupBox1, "EditX").Bounds(112, 47, 49, 21).Text("0").TabOrder(0);
              make(EditY, GroupBox1, "EditY").Bounds(192, 26, 49, 21).Text("0").TabOrder(1);
              make(ButtonPrinterSetup, GroupBox1, "ButtonPrinterSetup").Bounds(40, 8, 139, 25)
                  .Caption("打印机设置(&T)").Visible(false).TabOrder(3).OnClick(on(&TFormMain::ButtonPrinterSetupClick));
              make(EditSideLen, GroupBox1, "EditSideLen").Bounds(81, 26, 113, 21).Text("100").TabOrder(2);
          make(Panel6, TabSheet1, "Panel6").Align(alTop).Bounds(0, 0, 272, 289).BevelOuter(bvNone).TabOrder(1);
            make(GroupBox2, Panel6, "GroupBox2").Align(alClient).Bounds(0, 0, 272, 289).Caption("设置").TabOrder(0);
              make(Label3, GroupBox2, "Label3").Bounds(48, 62, 49, 13).AutoSize(false).Caption("纠错：");
              make(Label4, GroupBox2, "Label4").Bounds(40, 40, 41, 13).AutoSize(false).Caption("版本：");
              make(Label8, GroupBox2, "Label8").Bounds(48, 93, 49, 13).AutoSize(false).Caption("比例：");
              make(Label2, GroupBox2, "Label2").Bounds(48, 124, 49, 13).AutoSize(false).Caption("空白：");
              make(Label7, GroupBox2, "Label7").Bounds(48, 155, 49, 13).AutoSize(false).Caption("边框：");
              make(Label9, GroupBox2, "Label9").Bounds(24, 186, 65, 13).AutoSize(false).Caption("边框宽度：");
              make(Label10, GroupBox2, "Label10").Bounds(24, 217, 65, 13).AutoSize(false).Caption("图像颜色：");
              make(Label11, GroupBox2, "Label11").Bounds(24, 248, 65, 13).AutoSize(false).Caption("背景颜色：");
              make(CBVer, GroupBox2, "CBVer").Bounds(104, 30, 137, 21).Style(csDropDownList).ItemHeight(13)
                  .TabOrder(0).Items(VersionItems()).ItemIndex(0).OnChange(on(&TFormMain::EditBgColorChange));
              make(CBCorrect, GroupBox2, "CBCorrect").Bounds(104, 60, 137, 21).Style(csDropDownList).ItemHeight(13)
                  .TabOrder(1).Items({"20%", "37%", "55%", "65%"}).ItemIndex(0)
                  .OnChange(on(&TFormMain::EditBgColorChange));
              make(EditScale, GroupBox2, "EditScale").Bounds(104, 92, 121, 21).Text("1.0").TabOrder(2)
                  .OnChange(on(&TFormMain::EditBgColorChange));
              make(UpDown3, GroupBox2, "UpDown3").Bounds(225, 92, 17, 21).Min(0).Max(100).Increment(1).Position(1)
                  .Thousands(false).TabOrder(12).OnChangingEx(on(&TFormMain::UpDown3ChangingEx));
              make(EditWhitespaceWidth, GroupBox2, "EditWhitespaceWidth").Bounds(104, 124, 121, 21).Text("0")
                  .TabOrder(3).OnChange(on(&TFormMain::EditBgColorChange));
              make(UpDown2, GroupBox2, "UpDown2").Bounds(225, 124, 16, 21).Associate(EditWhitespaceWidth).TabOrder(11);
              make(CBBorderType, GroupBox2, "CBBorderType").Bounds(104, 155, 137, 21).Style(csDropDownList)
                  .ItemHeight(13).TabOrder(4).Items({"没有", "上下边框", "四周边框"}).ItemIndex(0)
                  .OnChange(on(&TFormMain::EditBgColorChange));
              make(EditBorderWidth, GroupBox2, "EditBorderWidth").Bounds(104, 186, 121, 21).Text("0").TabOrder(5)
                  .OnChange(on(&TFormMain::EditBgColorChange));
              make(UpDown1, GroupBox2, "UpDown1").Bounds(225, 186, 16, 21).Associate(EditBorderWidth).TabOrder(10);
              make(EditFgColor, GroupBox2, "EditFgColor").Bounds(104, 217, 113, 21).ReadOnly(true).Text("000000")
                  .TabOrder(6).OnChange(on(&TFormMain::EditFgColorChange));
              make(ButtonSelectFgColor, GroupBox2, "ButtonSelectFgColor").Bounds(216, 215, 25, 25).Caption("...")
                  .TabOrder(7).OnClick(on(&TFormMain::ButtonSelectFgColorClick));
              make(EditBgColor, GroupBox2, "EditBgColor").Bounds(104, 248, 113, 21).ReadOnly(true).Text("ffffff")
                  .TabOrder(8).OnChange(on(&TFormMain::EditBgColorChange));
              make(ButtonSelectBgColor, GroupBox2, "ButtonSelectBgColor").Bounds(216, 247, 25, 25).Caption("...")
                  .TabOrder(9).OnClick(on(&TFormMain::ButtonSelectBgColorClick));
          make(Panel7, TabSheet1, "Panel7").Align(alClient).Bounds(0, 305, 272, 123).BevelOuter(bvNone).TabOrder(2);
            make(GroupBox3, Panel7, "GroupBox3").Bounds(0, 4, 272, 104).TabOrder(0);
              make(ButtonPrint, GroupBox3, "ButtonPrint").Bounds(15, 20, 105, 25).Caption("打    印(&P)").TabOrder(0)
                  .OnClick(on(&TFormMain::ButtonPrintClick));
              make(ButtonSave, GroupBox3, "ButtonSave").Bounds(143, 20, 105, 25).Caption("保    存(&S)").TabOrder(1)
                  .OnClick(on(&TFormMain::ButtonSaveClick));
              make(ButtonResetInit, GroupBox3, "ButtonResetInit").Bounds(15, 60, 105, 25).Caption("恢复默认设置(&R)")
                  .TabOrder(2).OnClick(on(&TFormMain::ButtonResetInitClick));
              make(ButtonExit, GroupBox3, "ButtonExit").Bounds(143, 60, 105, 25).Caption("退    出(&X)").TabOrder(3)
                  .OnClick(on(&TFormMain::ButtonExitClick));
        Describe<TPageControl>(PageControl1).ActivePage(TabSheet1);
    make(PrintDialog1, nullptr, "PrintDialog1");
    make(ColorDialog1, nullptr, "ColorDialog1");
    make(SaveDialog1, nullptr, "SaveDialog1").DefaultExt("png").Filter("*.png|*.png");
}

void TFormMain::ButtonExitClick(TObject* /*Sender*/)
{
    Close();
}

// ======== Generation: the symbol from the text and the settings ========

namespace {

// Deletes the preview image and has the window repaint without it.
void DropPreview(RasterImage*& image, TForm* form)
{
    delete image;
    image = nullptr;
    form->Invalidate();
}

// The characters after the last "." of the path's file name, at most three, lower-cased;
// false when the file name has no ".".
bool FileNameExtension(const std::string& path, std::string& ext)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    ext = LowerCase(name.substr(dot + 1, 3));
    return true;
}

// Trimmed, not empty, the digits 0 to 9 only: no sign, no separator.
bool IsIntegerText(const std::string& s)
{
    const std::string t = Trim(s);
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

bool IsNumberText(const std::string& s)
{
    try {
        StrToFloat(s);
        return true;
    } catch (...) {
        return false;
    }
}

// Shows the warning about a field and moves the focus there. A field that cannot take the
// focus (those of the hidden print group) keeps it where it is: asking would only bring the
// library's refusal as a second box.
void WarnAbout(TForm* form, TEdit* field, const char* message)
{
    MessageBoxA(form->Handle(), message, "错误提示", MB_OK | MB_ICONWARNING);
    if (field->CanFocus())
        field->SetFocus();
}

} // namespace

void TFormMain::Memo1Change(TObject* /*Sender*/)
{
    GenerateBarcode(StartDir + "/" + OutFileName);
}

bool TFormMain::GenerateBarcode(std::string outPath)
{
    // The working file exists only while the last generation succeeded; a file the user
    // chose is replaced only by a symbol actually written.
    const OutputMode mode =
        outPath == StartDir + "/" + OutFileName ? OutputMode::DeleteFirst : OutputMode::ReplaceOnSuccess;
    PrepareOutputFile(outPath, mode);

    const std::string text = Memo1->Text();
    if (text.empty() || !CheckParams()) {
        DropPreview(BarcodeImage, this);
        return false;
    }
    ParamInfo p;
    GetParamInfo(&p);
    // After a failed save the user's older file still stands at the path, so only the
    // writer knows whether a symbol was written. The working file, written on every
    // keystroke, keeps its folder; a save makes one beside the chosen file for the call.
    const bool written = mode == OutputMode::DeleteFirst
                             ? WriteSymbolFile(p, ToAnsiText(text), outPath, mode, WorkingFolder)
                             : WriteSymbolFile(p, ToAnsiText(text), outPath, mode);
    if (!written || !FileExists(outPath)) {
        DropPreview(BarcodeImage, this);
        return false;
    }

    std::string ext;
    if (!FileNameExtension(outPath, ext))
        return true;
    const DWORD type = RasterImage::GetTypeFromExtension(ext.c_str());
    if (type == 0)
        return true;
    delete BarcodeImage;
    BarcodeImage = nullptr; // nothing dangles if the new image cannot be had
    BarcodeImage = new RasterImage(0);
    // An image that fails to load stays as the preview and draws nothing.
    BarcodeImage->LoadFile(outPath.c_str(), type);
    Invalidate();
    return true;
}

void TFormMain::GetParamInfo(ParamInfo* p)
{
    p->Ver = CBVer->ItemIndex();
    p->Correct = CBCorrect->ItemIndex() + 1;
    p->Scale = StrToFloat(EditScale->Text());
    p->Whitespace = StrToInt(EditWhitespaceWidth->Text());
    p->BorderType = CBBorderType->ItemIndex() * 2;
    p->BorderWidth = StrToInt(EditBorderWidth->Text());
    p->FgColor = EditFgColor->Text();
    p->BgColor = EditBgColor->Text();
    p->PrintX = StrToInt(EditX->Text());
    p->PrintY = StrToInt(EditY->Text());
    p->PrintSideLen = StrToInt(EditSideLen->Text());
    p->AutoSize = AutoSize->Checked();
}

bool TFormMain::CheckParams()
{
    struct Check {
        TEdit* field;
        bool (TFormMain::*test)(std::string);
        const char* message;
    };
    const Check checks[] = {
        {EditScale, &TFormMain::IsNumber, "比例必须是一个数字！"},
        {EditWhitespaceWidth, &TFormMain::IsInteger, "空白必须是一个整数！"},
        {EditBorderWidth, &TFormMain::IsInteger, "边框宽度必须是一个整数！"},
        {EditX, &TFormMain::IsInteger, "打印位置X必须是一个整数！"},
        {EditY, &TFormMain::IsInteger, "打印位置Y必须是一个整数！"},
        {EditSideLen, &TFormMain::IsInteger, "打印大小必须是一个整数！"},
    };
    for (const Check& c : checks) {
        if ((this->*c.test)(c.field->Text()))
            continue;
        WarnAbout(this, c.field, c.message);
        return false;
    }
    return true;
}

bool TFormMain::IsInteger(std::string s)
{
    return IsIntegerText(s);
}

bool TFormMain::IsNumber(std::string s)
{
    return IsNumberText(s);
}

// ======== Preview and printing ========

void TFormMain::FormPaint(TObject* /*Sender*/)
{
    const int w = Image1->Width();
    const int h = Image1->Height();
    TCanvas* canvas = Image1->Canvas();
    canvas->Brush()->SetColor(clWhite);
    canvas->Pen()->SetColor(clWhite);
    canvas->FillRect(RECT{0, 0, w, h});
    if (!BarcodeImage)
        return;
    if (AutoSize->Checked()) {
        const int side = (h < w ? h : w) - 20;
        BarcodeImage->DrawStretchedWithMask(canvas->Handle(), (w - side) / 2, (h - side) / 2, side, side);
        return;
    }
    // A larger image gets negative offsets and shows only its middle.
    const long long x = (w - static_cast<long long>(BarcodeImage->GetWidth())) / 2;
    const long long y = (h - static_cast<long long>(BarcodeImage->GetHeight())) / 2;
    BarcodeImage->Draw(canvas->Handle(), static_cast<LONG>(x), static_cast<LONG>(y), -1, -1, nullptr, false);
}

void TFormMain::ButtonPrintClick(TObject* /*Sender*/)
{
    if (!BarcodeImage) {
        MessageBoxA(Handle(), "没有要打印的二维码！", "提示", MB_OK | MB_ICONWARNING);
        return;
    }
    TPrinter* printer = Printer();
    if (!printer) {
        MessageBoxA(Handle(), "没有打印机！", "提示", MB_OK | MB_ICONWARNING);
        return;
    }
    if (!CheckPrintPos())
        return;
    // Printer pixels from the printable area's corner; the side is not checked, and a
    // text the conversion refuses ends the print here.
    const int x = StrToInt(EditX->Text());
    const int y = StrToInt(EditY->Text());
    const int side = StrToInt(EditSideLen->Text());
    printer->BeginDoc();
    try {
        BarcodeImage->DrawStretchedWithMask(printer->Canvas()->Handle(), x, y, side, side);
    } catch (...) {
        // A job left open would refuse every later print.
        printer->Abort();
        throw;
    }
    printer->EndDoc();
}

void TFormMain::ButtonPrinterSetupClick(TObject* /*Sender*/)
{
    PrintDialog1->Execute();
}

bool TFormMain::CheckPrintPos()
{
    const std::string x = EditX->Text();
    const std::string y = EditY->Text();
    struct Check {
        bool fails;
        const char* message;
        TEdit* field;
    };
    const Check checks[] = {
        {Trim(x).empty(), "打印位置X坐标不能为空！", EditX},
        {Trim(y).empty(), "打印位置Y坐标不能为空！", EditY},
        {!IsInteger(x), "打印位置X坐标必须是一个整数！", EditX},
        {!IsInteger(y), "打印位置Y坐标必须是一个整数！", EditY},
    };
    for (const Check& c : checks) {
        if (!c.fails)
            continue;
        WarnAbout(this, c.field, c.message);
        return false;
    }
    return true;
}

// ======== Settings file: loading, storing, restoring ========

std::string SettingsFile()
{
    return StartDir + "/cfg.ini";
}

namespace {

// The keys in the file's order, the order of SettingsOf.
const char* const SettingKeys[] = {"Ver",       "Correct", "Scale",  "Whitespace", "BorderType",   "BorderWidth",
                                   "FgColor",   "BgColor", "printX", "printY",     "printSideLen", "AutoSize"};

// The twelve settings as they are written: list indexes as decimal text (the border type's
// doubled), edit texts as they stand, the fit option as "true" or "false".
std::vector<std::string> SettingsOf(TFormMain* f)
{
    return {IntToStr(f->CBVer->ItemIndex()), IntToStr(f->CBCorrect->ItemIndex()), f->EditScale->Text(),
            f->EditWhitespaceWidth->Text(), IntToStr(f->CBBorderType->ItemIndex() * 2), f->EditBorderWidth->Text(),
            f->EditFgColor->Text(), f->EditBgColor->Text(), f->EditX->Text(), f->EditY->Text(),
            f->EditSideLen->Text(), f->AutoSize->Checked() ? "true" : "false"};
}

// No value holds a line break: read as a key's default, it comes back only for a missing key;
// as what the window last stored, it has the setting stored with the next store.
const char NoValue[] = "\n";

bool HasKey(const std::string& file, const std::string& section, const char* key)
{
    return IniReadString(file, section, key, NoValue) != NoValue;
}

// An integer that the checks and the conversion both take.
bool IsIntegerValue(const std::string& s)
{
    if (!IsIntegerText(s))
        return false;
    try {
        StrToInt(s);
        return true;
    } catch (...) {
        return false;
    }
}

// A value from the file that its field would refuse on every generation (a hidden print
// field cannot even be mended from the window) takes the key's default.
std::string ReadText(const std::string& file, const std::string& section, const char* key,
                     const char* defaultValue, bool (*usable)(const std::string&))
{
    const std::string value = IniReadString(file, section, key, defaultValue);
    return usable(value) ? value : defaultValue;
}

// A list index from the file that names no item (such a border type would write no symbol)
// takes the key's default, the first item.
int ReadIndex(const std::string& file, const std::string& section, const char* key, int divisor,
              const TComboBox* list)
{
    const int index = IniReadInteger(file, section, key, 0) / divisor;
    return index >= 0 && index < list->Items()->Count() ? index : 0;
}

// Reads the twelve keys of section into the controls, one at a time and in the file's key
// order: each edit whose text changes fires its change handler before the next key is read.
void LoadSettings(TFormMain* f, const std::string& section)
{
    const std::string file = SettingsFile();
    const ProfileBatch batch(file);
    f->CBVer->SetItemIndex(ReadIndex(file, section, "Ver", 1, f->CBVer));
    f->CBCorrect->SetItemIndex(ReadIndex(file, section, "Correct", 1, f->CBCorrect));
    f->EditScale->SetText(ReadText(file, section, "Scale", "1.0", IsNumberText));
    f->EditWhitespaceWidth->SetText(ReadText(file, section, "Whitespace", "0", IsIntegerValue));
    f->CBBorderType->SetItemIndex(ReadIndex(file, section, "BorderType", 2, f->CBBorderType));
    f->EditBorderWidth->SetText(ReadText(file, section, "BorderWidth", "0", IsIntegerValue));
    f->EditFgColor->SetText(ReadText(file, section, "FgColor", "000000", IsColorText));
    f->EditBgColor->SetText(ReadText(file, section, "BgColor", "ffffff", IsColorText));
    f->EditX->SetText(ReadText(file, section, "printX", "0", IsIntegerValue));
    f->EditY->SetText(ReadText(file, section, "printY", "0", IsIntegerValue));
    f->EditSideLen->SetText(ReadText(file, section, "printSideLen", "100", IsIntegerValue));
    f->AutoSize->SetChecked(LowerCase(IniReadString(file, section, "AutoSize", "false")) != "false");
}

} // namespace

void TFormMain::FormShow(TObject* /*Sender*/)
{
    Memo1->SelectAll();
    Memo1->SetFocus();
    LoadSettings(this, "barCode");
    // A value replaced by its default is no change of this window's: the file keeps it
    // until the user changes that setting.
    StoredSettings = SettingsOf(this);
    Initialized = true;
}

void TFormMain::SaveParams()
{
    // The load that showing the window runs must not write back what it reads.
    if (!Initialized)
        return;
    const std::string file = SettingsFile();
    const std::string section = "barCode";
    const std::vector<std::string> values = SettingsOf(this);
    // One replacement of the file for all the keys. A failed write is not reported, and is
    // tried again with the next store.
    const ProfileBatch batch(file);
    for (size_t i = 0; i < values.size(); ++i) {
        // Only what this window changed: writing the rest as it last saw them would undo
        // another window's changes. A key the file lacks is written, so it holds all twelve.
        if (values[i] == StoredSettings[i] && HasKey(file, section, SettingKeys[i]))
            continue;
        if (IniWriteString(file, section, SettingKeys[i], values[i]))
            StoredSettings[i] = values[i];
    }
}

void TFormMain::ButtonResetInitClick(TObject* /*Sender*/)
{
    if (MessageBoxA(Handle(), "您真的要恢复默认设置吗？", "提示", MB_YESNO) != IDYES)
        return;
    // Initialized is already true: every edit the restore changes regenerates and stores.
    // A restore is the user's latest word on all twelve settings, also on those that this
    // window never changed and another window did: all are stored, in one replacement.
    const ProfileBatch batch(SettingsFile());
    LoadSettings(this, "default");
    StoredSettings.assign(StoredSettings.size(), NoValue);
    SaveParams();
}

// ======== Saving, colours, scale arrows and the settings controls' changes ========

void TFormMain::EditBgColorChange(TObject* /*Sender*/)
{
    if (GenerateBarcode(StartDir + "/" + OutFileName))
        SaveParams();
}

void TFormMain::EditFgColorChange(TObject* Sender)
{
    EditBgColorChange(Sender);
}

void TFormMain::AutoSizeClick(TObject* /*Sender*/)
{
    // Only the drawing changes; the symbol stays as it is.
    Invalidate();
    SaveParams();
}

void TFormMain::ButtonSaveClick(TObject* /*Sender*/)
{
    if (!SaveDialog1->Execute())
        return;
    if (GenerateBarcode(SaveDialog1->FileName()))
        MessageBoxA(Handle(), "保存成功！", "提示", MB_OK);
    else
        MessageBoxA(Handle(), "保存失败！", "提示", MB_OK | MB_ICONWARNING);
}

std::string TFormMain::ColorToHex(TColor color)
{
    // The colour value holds red in its lowest byte; zint wants red first.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06x", static_cast<unsigned>(color));
    const std::string bgr = digits;
    return bgr.substr(4, 2) + bgr.substr(2, 2) + bgr.substr(0, 2);
}

void TFormMain::ButtonSelectFgColorClick(TObject* /*Sender*/)
{
    if (ColorDialog1->Execute())
        EditFgColor->SetText(ColorToHex(ColorDialog1->Color()));
}

void TFormMain::ButtonSelectBgColorClick(TObject* /*Sender*/)
{
    if (ColorDialog1->Execute())
        EditBgColor->SetText(ColorToHex(ColorDialog1->Color()));
}

void TFormMain::UpDown3ChangingEx(TObject* /*Sender*/, bool& AllowChange, short /*NewValue*/,
                                  TUpDownDirection Direction)
{
    const std::string text = EditScale->Text();
    if (!IsNumber(text)) {
        EditScale->SetText("1.0");
        return;
    }
    // The arrows' own position is bounded, the scale is not: an up-click beyond the upper
    // bound comes without a direction and still raises the scale.
    const bool up = Direction == updUp || (Direction == updNone && UpDown3->Position() == UpDown3->Max());
    double v = StrToFloat(text) + (up ? 0.5 : -0.5);
    if (v < 0)
        v = 0;
    EditScale->SetText(FloatToStr(v));
    AllowChange = true;
}
