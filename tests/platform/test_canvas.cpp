// The image box's canvas: a device context over the box's own bitmap, its brush fill, and
// the box showing what was drawn in the real window.
#include "FormDescription.h"
#include "GuiTest.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

struct ImageBox : ::testing::Test {
    TForm form{nullptr};
    TImage* image = nullptr;

    void SetUp() override
    {
        form.BeginLoading();
        Make(image, &form, &form, "Image").Bounds(10, 20, 30, 16);
        form.EndLoading();
        form.SetClientSize(100, 80);
    }
    // What the box shows on screen.
    QImage Shown()
    {
        Application->ProcessMessages();
        return image->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

COLORREF PixelOf(TBitmap* bmp, int x, int y)
{
    const uint8_t* p = bmp->Bits() + y * bmp->Stride() + 3 * x;
    return RGB(p[2], p[1], p[0]);
}

TEST_F(ImageBox, TheHandleIsOneContextOverTheBoxsOwnPixels)
{
    TCanvas* canvas = image->Canvas();
    HDC dc = canvas->Handle();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(canvas->Handle(), dc);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 30);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 16);

    const RECT r{3, 2, 5, 4};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &r, red);
    DeleteObject(red);
    TBitmap* bmp = canvas->Bitmap();
    EXPECT_EQ(PixelOf(bmp, 3, 2), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(bmp, 4, 3), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(bmp, 5, 3), RGB(255, 255, 255));
    EXPECT_EQ(PixelOf(bmp, 2, 2), RGB(255, 255, 255));
}

TEST_F(ImageBox, FillRectUsesTheBrushColourAndStaysOnTheBitmap)
{
    TCanvas* canvas = image->Canvas();
    canvas->Brush()->SetColor(RGB(0, 0, 255));
    canvas->Pen()->SetColor(RGB(0, 255, 0));
    canvas->FillRect(RECT{-5, -5, 2, 100});
    TBitmap* bmp = canvas->Bitmap();
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(PixelOf(bmp, 0, y), RGB(0, 0, 255)) << y;
        EXPECT_EQ(PixelOf(bmp, 1, y), RGB(0, 0, 255)) << y;
        EXPECT_EQ(PixelOf(bmp, 2, y), RGB(255, 255, 255)) << y;
    }
}

TEST_F(ImageBox, DrawingThroughTheHandleShowsInTheWindow)
{
    form.Show();
    // The first request makes the white bitmap the box shows.
    HDC dc = image->Canvas()->Handle();
    ASSERT_EQ(Shown().pixel(5, 5), qRgb(255, 255, 255));

    Application->ProcessMessages();
    PaintCounter painted(image->Widget());
    Application->ProcessMessages();
    ASSERT_EQ(painted.count, 0);

    // Straight to the pixels, as the image library draws.
    dc = image->Canvas()->Handle();
    HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
    const RECT r{4, 4, 8, 6};
    FillRect(dc, &r, green);
    DeleteObject(green);

    // The window repaints the box by itself (grab() below would paint it anyway).
    Application->ProcessMessages();
    EXPECT_GT(painted.count, 0);
    const QImage shown = Shown();
    ASSERT_EQ(shown.width(), 30);
    EXPECT_EQ(shown.pixel(4, 4), qRgb(0, 200, 0));
    EXPECT_EQ(shown.pixel(7, 5), qRgb(0, 200, 0));
    EXPECT_EQ(shown.pixel(8, 5), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(4, 6), qRgb(255, 255, 255));
}

TEST_F(ImageBox, ANewSizeGivesANewContextOverTheNewPixels)
{
    TCanvas* canvas = image->Canvas();
    HDC old = canvas->Handle();
    TBitmap* bmp = canvas->Bitmap();
    bmp->SetSize(50, 40);
    // The old context lay over pixels that are gone: it no longer works.
    EXPECT_EQ(GetDeviceCaps(old, HORZRES), 0);
    HDC dc = canvas->Handle();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 50);
    canvas->Brush()->SetColor(clBlack);
    canvas->FillRect(RECT{45, 35, 50, 40});
    EXPECT_EQ(PixelOf(bmp, 49, 39), RGB(0, 0, 0));
    EXPECT_EQ(PixelOf(bmp, 44, 34), RGB(255, 255, 255));
}

TEST_F(ImageBox, TheContextGoesWithTheBox)
{
    HDC dc = image->Canvas()->Handle();
    ASSERT_NE(GetDeviceCaps(dc, HORZRES), 0);
    delete image;
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 0);
}

TEST(Canvas, WithoutASurfaceThereIsNoContextAndFillingDoesNothing)
{
    TCanvas page;
    EXPECT_EQ(page.Handle(), nullptr);
    page.FillRect(RECT{0, 0, 10, 10});

    TBitmap empty;
    EXPECT_EQ(empty.Canvas()->Handle(), nullptr);
}

} // namespace
