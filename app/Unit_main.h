// The main window: its components, its event handlers and the start directory.
#pragma once

#include "Dialogs.h"
#include "Forms.h"
#include "ParamInfo.h"
#include "RasterImage.h"
#include "StdCtrls.h"
#include "SymbolFile.h"

#include <string>
#include <vector>

class TFormMain : public TForm {
public: // published: the components, in declaration order
    TPanel* Panel1;
    TPanel* Panel2;
    TPanel* Panel3;
    TImage* Image1;
    TPanel* Panel4;
    TRichEdit* Memo1;
    TPageControl* PageControl1;
    TTabSheet* TabSheet1;
    TPanel* Panel5;
    TGroupBox* GroupBox1;
    TLabel* Label1;
    TPanel* Panel6;
    TGroupBox* GroupBox2;
    TLabel* Label3;
    TLabel* Label4;
    TComboBox* CBVer;
    TComboBox* CBCorrect;
    TPanel* Panel7;
    TGroupBox* GroupBox3;
    TLabel* Label5;
    TEdit* EditX;
    TEdit* EditY;
    TLabel* Label6;
    TButton* ButtonPrinterSetup;
    TBitBtn* ButtonPrint;
    TBitBtn* ButtonSave;
    TBitBtn* ButtonResetInit;
    TBitBtn* ButtonExit;
    TPrintDialog* PrintDialog1;
    TPanel* Panel9;
    TCheckBox* AutoSize;
    TLabel* Label8;
    TEdit* EditSideLen;
    TLabel* Label2;
    TLabel* Label7;
    TComboBox* CBBorderType;
    TLabel* Label9;
    TUpDown* UpDown1;
    TEdit* EditBorderWidth;
    TEdit* EditWhitespaceWidth;
    TUpDown* UpDown2;
    TEdit* EditFgColor;
    TLabel* Label10;
    TLabel* Label11;
    TEdit* EditBgColor;
    TButton* ButtonSelectFgColor;
    TButton* ButtonSelectBgColor;
    TEdit* EditScale;
    TUpDown* UpDown3;
    TColorDialog* ColorDialog1;
    TSaveDialog* SaveDialog1;

    // Event handlers.
    void FormShow(TObject* Sender);
    void FormPaint(TObject* Sender);
    void Memo1Change(TObject* Sender);
    void EditBgColorChange(TObject* Sender);
    void EditFgColorChange(TObject* Sender);
    void UpDown3ChangingEx(TObject* Sender, bool& AllowChange, short NewValue, TUpDownDirection Direction);
    void AutoSizeClick(TObject* Sender);
    void ButtonSelectFgColorClick(TObject* Sender);
    void ButtonSelectBgColorClick(TObject* Sender);
    void ButtonPrintClick(TObject* Sender);
    void ButtonPrinterSetupClick(TObject* Sender);
    void ButtonSaveClick(TObject* Sender);
    void ButtonResetInitClick(TObject* Sender);
    void ButtonExitClick(TObject* Sender);

private:
    RasterImage* BarcodeImage; // the preview image, null when there is none
    std::string OutFileName;   // the working symbol file, relative to StartDir
    bool Initialized;          // the settings have been loaded; until then nothing is stored
    SymbolFolder WorkingFolder; // where zint writes the working file, kept for the window's life
    // The settings as this window last read them from the file or wrote them there, in the
    // file's key order: a store writes only those that the window changed since, so that
    // another window's changes of the others stay.
    std::vector<std::string> StoredSettings;

    bool GenerateBarcode(std::string outPath);
    void GetParamInfo(ParamInfo* p);
    bool CheckParams();
    bool CheckPrintPos();
    bool IsInteger(std::string s);
    bool IsNumber(std::string s);
    std::string ColorToHex(TColor color);
    void SaveParams();

    void CreateComponents();

public:
    explicit TFormMain(TComponent* Owner);
    ~TFormMain() override;

    friend class FormMainInspector; // tests look at the private state through this
};

// The directory that was current when the process started; the settings file and the
// working symbol file live there.
extern std::string StartDir;
// The settings file, cfg.ini in the start directory.
std::string SettingsFile();
extern TFormMain* FormMain;
