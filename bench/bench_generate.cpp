// One keystroke's generation (delete out.png, check, encode, write, read the symbol back as
// the preview) for a 100-character text, against zint alone writing the same symbol to the
// same folder. Goal: at most 1.3 times zint alone. Prints the ratio of the median times after
// the table; the repetitions of the two run interleaved, so that a busy moment of the shared
// machine does not fall on one side.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <zint.h>

#include "BenchRatios.h"
#include "TempDir.h"
#include "Unit_main.h"

class FormMainInspector {
public:
    static bool GenerateBarcode(TFormMain* f, const std::string& path) { return f->GenerateBarcode(path); }
};

namespace {

// 100 characters of a typical text: an address with a query.
const std::string kText =
    "https://example.com/products/qr-code-generator/download?version=2.3&lang=zh-CN&ref=keyboard1#section";

TempDir& Folder()
{
    static TempDir folder;
    return folder;
}

void BM_GenerateBarcode(benchmark::State& state)
{
    const std::string saved = StartDir;
    StartDir = Folder().path;
    std::unique_ptr<TFormMain> form(new TFormMain(Application));
    form->Memo1->SetText(kText);  // the form is not shown: the text's change is all that runs
    const std::string out = StartDir + "/out.png";
    for (auto _ : state)
        if (!FormMainInspector::GenerateBarcode(form.get(), out))
            state.SkipWithError("no symbol written");
    StartDir = saved;
}

// What the window asks of zint for the default settings, nothing else.
void BM_ZintAlone(benchmark::State& state)
{
    const std::string out = Folder().path + "/zint.png";
    for (auto _ : state) {
        // Writes a new file each time, as the window does after deleting out.png: replacing
        // a file's contents costs the file system more than writing a new one.
        state.PauseTiming();
        std::remove(out.c_str());
        state.ResumeTiming();
        zint_symbol* symbol = ZBarcode_Create();
        symbol->symbology = BARCODE_QRCODE;
        symbol->option_1 = 1;
        symbol->option_2 = 0;
        symbol->scale = 1.0f;
        std::snprintf(symbol->fgcolour, sizeof symbol->fgcolour, "000000");
        std::snprintf(symbol->bgcolour, sizeof symbol->bgcolour, "ffffff");
        std::snprintf(symbol->outfile, sizeof symbol->outfile, "%s", out.c_str());
        const int encoded = ZBarcode_Encode(symbol, reinterpret_cast<const unsigned char*>(kText.c_str()), 0);
        const int printed = ZBarcode_Print(symbol, 0);
        ZBarcode_Delete(symbol);
        if (encoded >= ZINT_ERROR || printed >= ZINT_ERROR)
            state.SkipWithError("zint failed");
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int appArgc = 1;
    char appName[] = "bench_generate";
    char* appArgv[] = {appName, nullptr};
    TApplication application(appArgc, appArgv);

    Register("BM_GenerateBarcode", BM_GenerateBarcode)->Repetitions(9);
    Register("BM_ZintAlone", BM_ZintAlone)->Repetitions(9);
    const std::map<std::string, double> seconds = RunInterleaved(argc, argv);
    const auto generate = seconds.find("BM_GenerateBarcode");
    const auto zint = seconds.find("BM_ZintAlone");
    if (generate != seconds.end() && zint != seconds.end() && zint->second > 0)
        std::printf("BM_GenerateBarcode / BM_ZintAlone = %.2f (medians; goal: at most 1.3)\n",
                    generate->second / zint->second);
    return 0;
}
