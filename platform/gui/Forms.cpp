#include "Forms.h"

#include "Dialogs.h"
#include "UniqueFd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QSocketNotifier>
#include <QTranslator>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <unistd.h>

TApplication* Application = nullptr;

namespace {

const QEvent::Type PaintRequest = static_cast<QEvent::Type>(QEvent::User + 1);

} // namespace

// The form's top-level window.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form) : FForm(form) {}

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == PaintRequest) {
            FForm->FPaintPending = false;
            FForm->DoPaint();
            return true;
        }
        return QWidget::event(e);
    }
    void closeEvent(QCloseEvent* e) override
    {
        // The close button and Alt+F4 close the form as Close does; the form hides itself.
        e->ignore();
        FForm->Close();
    }

private:
    TForm* FForm;
};

// ---- TForm ----

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner)
{
    auto* w = new FormWidget(this);
    w->setAutoFillBackground(true);
    SetWidget(w);
    TControl::SetVisible(false);
}

TForm::~TForm()
{
    if (Application)
        Application->FormDestroyed(this);
    // The components go while the form is still whole.
    DestroyComponents();
}

void TForm::SetCaption(const std::string& caption)
{
    FCaption = caption;
    Widget()->setWindowTitle(QString::fromStdString(caption));
}

void TForm::SetClientSize(int width, int height)
{
    SetBounds(Left(), Top(), width, height);
    if (FBorderStyle == bsDialog)
        Widget()->setFixedSize(width, height);
}

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    FBorderStyle = style;
    QWidget* w = Widget();
    if (style == bsDialog) {
        // Fixed size, no minimise or maximise box.
        w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        w->setFixedSize(Width(), Height());
    } else {
        w->setWindowFlags(Qt::Window);
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TForm::Loaded()
{
    SortTabList();
    // Outer controls first, so that their children are placed in their final size.
    std::vector<TWinControl*> order{this};
    for (size_t i = 0; i < order.size(); ++i) {
        order[i]->AlignControls();
        for (int k = 0; k < order[i]->ControlCount(); ++k)
            if (auto* win = dynamic_cast<TWinControl*>(order[i]->Controls(k)))
                order.push_back(win);
    }
    for (TWinControl* win : order)
        win->UpdateFocusPolicy();
    ApplyTabChain();
}

void TForm::ApplyTabChain()
{
    std::vector<TWinControl*> chain;
    CollectTabOrder(chain);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        QWidget::setTabOrder(chain[i]->FocusWidget(), chain[i + 1]->FocusWidget());
}

void TForm::PlaceOnScreen()
{
    if (FPosition != poScreenCenter)
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const int x = area.x() + (area.width() - Width()) / 2;
    const int y = area.y() + (area.height() - Height()) / 2;
    Widget()->move(x, y);
}

void TForm::SetVisible(bool visible)
{
    if (visible == Visible() || FShowing)
        return;
    QWidget* w = Widget();
    if (!visible) {
        TControl::SetVisible(false);
        w->hide();
        return;
    }
    // OnShow runs with the form already Visible and before the window is on screen.
    FShowing = true;
    TControl::SetVisible(true);
    DoEvent([this] {
        if (OnShow)
            OnShow(this);
    });
    FShowing = false;
    if (!Visible())
        return;
    PlaceOnScreen();
    w->show();
    w->activateWindow();
    if (FActiveControl && FActiveControl->FocusWidget())
        FActiveControl->FocusWidget()->setFocus(Qt::ActiveWindowFocusReason);
    Invalidate();
}

void TForm::Close()
{
    if (!Visible())
        return;
    SetVisible(false);
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}

void TForm::FocusControl(TWinControl* control)
{
    // A form that is not visible or enabled cannot give the focus either.
    if (!Visible() || !Enabled())
        throw Exception("Cannot focus a disabled or invisible window");
    FActiveControl = control;
    if (QWidget* w = control->FocusWidget())
        w->setFocus(Qt::OtherFocusReason);
}

void TForm::Invalidate()
{
    if (!Visible() || FPaintPending)
        return;
    FPaintPending = true;
    QCoreApplication::postEvent(Widget(), new QEvent(PaintRequest));
    TControl::Invalidate();
}

void TForm::Repaint()
{
    DoPaint();
    TControl::Repaint();
}

void TForm::DoPaint()
{
    if (!Visible())
        return;
    DoEvent([this] {
        if (OnPaint)
            OnPaint(this);
    });
}

// ---- TApplication ----

namespace {

void UseCjkFont()
{
    // The window's texts are Chinese: prefer a CJK font over the platform's default.
    QFont font = QApplication::font();
    font.setFamilies({"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Droid Sans Fallback"});
    font.setPixelSize(12);
    QApplication::setFont(font);
}

void LoadQtTranslations(QApplication* app)
{
    // The platform's own buttons ("OK", "Yes") in the user's language when Qt has it.
    auto* translator = new QTranslator(app);
    if (translator->load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

// The write end of the pipe through which a termination signal reaches the message loop, or
// -1: a signal handler can reach nothing but such a global.
std::atomic<int> signalPipe{-1};

extern "C" void NoteTerminationSignal(int)
{
    const int saved = errno;
    const int fd = signalPipe.load();
    const char byte = 1;
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
        // A full pipe already holds a signal not yet handled.
    }
    errno = saved;
}

// While it lives, SIGTERM, SIGINT and SIGHUP call onSignal from the event loop, instead of
// killing the process where it stands. A signal that the program was started ignoring (as
// nohup does) stays ignored.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> onSignal)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        read_ = UniqueFd(ends[0]);
        write_ = UniqueFd(ends[1]);
        notifier_ = std::make_unique<QSocketNotifier>(read_.get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, onSignal] {
            char bytes[64];
            while (::read(read_.get(), bytes, sizeof bytes) > 0) {
            }
            onSignal();
        });
        signalPipe = write_.get();
        struct sigaction action = {};
        action.sa_handler = NoteTerminationSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(Signals); ++i) {
            installed_[i] = ::sigaction(Signals[i], nullptr, &previous_[i]) == 0 && previous_[i].sa_handler != SIG_IGN
                            && ::sigaction(Signals[i], &action, nullptr) == 0;
        }
    }
    ~TerminationSignals()
    {
        for (size_t i = 0; i < std::size(Signals); ++i)
            if (installed_[i])
                ::sigaction(Signals[i], &previous_[i], nullptr);
        signalPipe = -1;
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};
    UniqueFd read_, write_;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(Signals)] = {};
    bool installed_[std::size(Signals)] = {};
};

} // namespace

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr)
{
    if (!QApplication::instance())
        FQtApp.reset(new QApplication(argc, argv));
    QApplication::setQuitOnLastWindowClosed(false);
    UseCjkFont();
    LoadQtTranslations(static_cast<QApplication*>(QApplication::instance()));
    FTitle = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    if (FTitle.empty() && argc > 0)
        FTitle = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toStdString();
    Application = this;
}

TApplication::~TApplication()
{
    DestroyComponents();
    if (Application == this)
        Application = nullptr;
    FQtApp.reset();
}

void TApplication::Run()
{
    FTerminated = false;
    const TerminationSignals endOnSignal([this] { EndOnSignal(); });
    if (FMainForm)
        FMainForm->Show();
    if (FTerminated || !FMainForm)
        return;
    QEventLoop loop;
    FLoop = &loop;
    loop.exec();
    FLoop = nullptr;
}

void TApplication::Terminate()
{
    FTerminated = true;
    if (FLoop)
        FLoop->quit();
}

// The modal loops of the open boxes and dialogs end first, then the handler that opened them
// and with it the message loop; the boxes it opens meanwhile are not shown (Dialogs).
void TApplication::EndOnSignal()
{
    if (FMainForm)
        FMainForm->Close();
    Terminate();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
}

void TApplication::ProcessMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const Exception* E)
{
    MessageBoxA(Handle(), ExceptionDisplayText(E->Message), FTitle, MB_OK | MB_ICONSTOP);
}

void TApplication::FormDestroyed(TForm* form)
{
    if (FMainForm == form)
        FMainForm = nullptr;
}
