#include "Unit_main.h"

#include "FormDescription.h"
#include "Unit_common.h"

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

void TFormMain::Memo1Change(TObject* /*Sender*/) {}

bool TFormMain::GenerateBarcode(std::string /*outPath*/)
{
    return false;
}

void TFormMain::GetParamInfo(ParamInfo* /*p*/) {}

bool TFormMain::CheckParams()
{
    return false;
}

bool TFormMain::IsInteger(std::string /*s*/)
{
    return false;
}

bool TFormMain::IsNumber(std::string /*s*/)
{
    return false;
}

// ======== Preview and printing ========

void TFormMain::FormPaint(TObject* /*Sender*/) {}

void TFormMain::ButtonPrintClick(TObject* /*Sender*/) {}

void TFormMain::ButtonPrinterSetupClick(TObject* /*Sender*/) {}

bool TFormMain::CheckPrintPos()
{
    return false;
}

// ======== Settings file: loading, storing, restoring ========

void TFormMain::FormShow(TObject* /*Sender*/) {}

void TFormMain::SaveParams() {}

void TFormMain::ButtonResetInitClick(TObject* /*Sender*/) {}

// ======== Saving, colours, scale arrows and the settings controls' changes ========

void TFormMain::EditBgColorChange(TObject* /*Sender*/) {}

void TFormMain::EditFgColorChange(TObject* /*Sender*/) {}

void TFormMain::AutoSizeClick(TObject* /*Sender*/) {}

void TFormMain::ButtonSaveClick(TObject* /*Sender*/) {}

std::string TFormMain::ColorToHex(TColor /*color*/)
{
    return std::string();
}

void TFormMain::ButtonSelectFgColorClick(TObject* /*Sender*/) {}

void TFormMain::ButtonSelectBgColorClick(TObject* /*Sender*/) {}

void TFormMain::UpDown3ChangingEx(TObject* /*Sender*/, bool& /*AllowChange*/, short /*NewValue*/,
                                  TUpDownDirection /*Direction*/)
{
}
