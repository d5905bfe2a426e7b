#ifndef WINDOWLOOKKIT_H
#define WINDOWLOOKKIT_H

// What the window-look tests share: the program as main() starts it on a
// laptop's screen against an emulated meter, and the contrast of what it
// draws, judged as a reader's eye takes it (relative luminance, ratio of the
// lighter to the darker plus 0.05 each).

#include "app/appconfig.h"
#include "app/mainwindow.h"
#include "app/programrun.h"
#include "mainwindowtestkit.h"
#include "meteremulator.h"
#include "metercommands.h"
#include "panels/controlwidget.h"
#include "preferencestestkit.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QtTest>

#include <cmath>
#include <memory>

namespace WindowLook {

inline double luminance(const QColor &c)
{
    const auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double contrast(double a, double b)
{
    return (qMax(a, b) + 0.05) / (qMin(a, b) + 0.05);
}

inline double contrast(const QColor &a, const QColor &b)
{
    return contrast(luminance(a), luminance(b));
}

// The lowest contrast of a text against the backgrounds behind it, from the
// region drawn with the text (`with`) and without it (`without`): the pixels
// that differ are the text's, the second picture holds what lies behind
// them. Each background colour is judged on its own, against the text's
// strongest pixel over it. -1 when no pixel of the text was drawn.
inline double textContrast(const QImage &with, const QImage &without, QString *detail)
{
    struct Behind
    {
        int pixels = 0;
        double luminanceSum = 0;
        QList<double> textLuminances;
    };
    QMap<int, Behind> behind; // by the background's luminance, in steps of a quarter
    const QImage a = with.convertToFormat(QImage::Format_RGB32);
    const QImage b = without.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size())
        return -1;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int diff = qAbs(qRed(pa[x]) - qRed(pb[x])) + qAbs(qGreen(pa[x]) - qGreen(pb[x]))
                             + qAbs(qBlue(pa[x]) - qBlue(pb[x]));
            if (diff < 24)
                continue;
            const double bg = luminance(QColor(pb[x]));
            Behind &group = behind[int(std::floor(std::log(bg + 0.05) / std::log(1.25)))];
            ++group.pixels;
            group.luminanceSum += bg;
            group.textLuminances.append(luminance(QColor(pa[x])));
        }
    }
    if (behind.isEmpty())
        return -1;
    double worst = 1e9;
    for (auto it = behind.cbegin(); it != behind.cend(); ++it) {
        // A few edge pixels over a colour the text barely touches say
        // nothing of how it reads there.
        if (it->pixels < 12 && behind.size() > 1)
            continue;
        const double bg = it->luminanceSum / it->pixels;
        double best = 0;
        for (double t : it->textLuminances)
            best = qMax(best, contrast(t, bg));
        if (best < worst) {
            worst = best;
            *detail = QStringLiteral("%1:1 over a background of luminance %2 (%3 pixels)")
                          .arg(best, 0, 'f', 2)
                          .arg(bg, 0, 'f', 3)
                          .arg(it->pixels);
        }
    }
    return worst;
}

// Each fault on its own line of the test's output (a failure's message is
// cut short); true when there is none.
inline bool noFaults(const QStringList &faults)
{
    // The program's own log takes what goes through qWarning.
    for (const QString &fault : faults)
        QTest::qWarn(qPrintable(fault));
    return faults.isEmpty();
}

// `area` of w as its window draws it.
inline QImage drawnArea(QWidget *w, const QRect &area)
{
    QWidget *top = w->window();
    return top->grab(QRect(w->mapTo(top, area.topLeft()), area.size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

inline EmulatorConfig meterConfig(const QString &profile)
{
    EmulatorConfig config;
    config.profile = profile;
    return config;
}

// The program and its meter, on a screen of the most common laptop size.
class LaptopRun
{
public:
    static constexpr int Width = 1366;
    static constexpr int Height = 768;

    LaptopRun() : m_folder(std::make_unique<WorkingFolder>()) { m_boxes.start(); }
    ~LaptopRun()
    {
        // Watched while the program ends too, which may ask as well.
        if (m_run)
            m_run->end();
        m_run.reset();
        m_boxes.stop();
        m_emulator.reset();
        m_folder.reset();
        // Outside any check of the test's own: it fails the test that met
        // the box, with the box's text, whatever the test went on to check.
        if (!m_boxes.texts().isEmpty())
            QTest::qFail(qPrintable(m_boxes.failure()), __FILE__, __LINE__);
    }

    // Connected once the control panel shows.
    bool start(const EmulatorConfig &config)
    {
        return m_folder->entered() && startProgram(config, &m_emulator, &m_run);
    }

    // The meter on the emulator, then the program on the laptop's screen,
    // connected once the control panel shows (the status may already have
    // moved on from "Ready" to a download's).
    static bool startProgram(const EmulatorConfig &config, std::unique_ptr<MeterEmulator> *emulator,
                             std::unique_ptr<ProgramRun> *run)
    {
        *emulator = std::make_unique<MeterEmulator>(config);
        QString error;
        if (!(*emulator)->start(&error)) {
            qWarning() << "emulator did not start:" << error;
            return false;
        }
        *run = std::make_unique<ProgramRun>();
        MainWindow *w = (*run)->window();
        w->appConfig()->appProperties()->suppressExitWarning = true;
        w->setGeometry(0, 0, Width, Height);
        (*run)->start();
        w->showNormal();
        w->setGeometry(0, 0, Width, Height);
        return QTest::qWaitFor(
            [w] {
                auto *panel = w->findChild<ControlWidget *>();
                return panel && panel->isVisible();
            },
            20000);
    }

    // The first directory and its download run are over: the list is live,
    // or there is none to show.
    bool downloadRunOver() const
    {
        auto *tree = window()->findChild<QWidget *>(QStringLiteral("datasetTree"));
        return tree && (!tree->isVisible() || tree->isEnabled());
    }

    MainWindow *window() const { return m_run ? m_run->window() : nullptr; }
    MeterEmulator *emulator() const { return m_emulator.get(); }
    QString folder() const { return m_folder->path(); }

private:
    UnansweredBoxes m_boxes;
    std::unique_ptr<WorkingFolder> m_folder;
    std::unique_ptr<MeterEmulator> m_emulator;
    std::unique_ptr<ProgramRun> m_run;
};

} // namespace WindowLook

#endif // WINDOWLOOKKIT_H
